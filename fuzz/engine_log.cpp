// The conversion engine's error stream with its lines marked by level, fed to the job's reader
// in pieces split where the input says; then read as the job reads it: the description parsed
// as a report, the error text turned into a failure's message. Both stay within their bounds,
// and the message must be valid UTF-8 (it is sent as JSON).

#include "convert/engine_log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "convert/engine_errors.h"
#include "formats/catalogue.h"
#include "platform/process.h"
#include "probe/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 64;  // the first byte chooses the piece size
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  tf::EngineLog log;
  while (!rest.empty()) {
    const std::size_t n = std::min(piece, rest.size());
    log.feed(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  log.finish();
  if (log.description().size() > tf::platform::kCaptureLimit) std::abort();
  const std::string errors = log.errors();
  if (errors.size() > 2 * tf::EngineLog::kErrorPart + (64 << 10)) std::abort();
  (void)tf::parse_report(tf::text::utf8_lossy(log.description()));
  const tf::EngineFailure failure =
      tf::engine_failure(tf::text::utf8_lossy(errors), *tf::find_format("mka"), data[0] % 2);
  (void)tf::Json(failure.message).dump();
  (void)tf::Json(failure.details).dump();
  return 0;
}
