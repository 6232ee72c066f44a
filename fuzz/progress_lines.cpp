// The engine's progress stream ("-progress pipe:1"), fed to the job's reader in pieces split
// where the input says, with a known duration so that progress events are built and sent.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "convert/progress.h"
#include "events/events.h"

namespace {

// Every event is serialised as a front end would, which fails on text that is not UTF-8.
class DumpingSink : public tf::EventSink {
 public:
  void deliver(const tf::Json& payload) override { (void)payload.dump(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte chooses the piece size, the second the duration.
  std::size_t piece = 1 + data[0] % 64;
  tf::Item item{.id = 1, .path = "/in.wav", .track = 0, .duration = data[1] % 8 * 0.5};
  tf::EventChannel events(std::make_shared<DumpingSink>());
  tf::ProgressReader reader(item, events);
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  while (!rest.empty()) {
    std::size_t n = std::min(piece, rest.size());
    reader.feed(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  return 0;
}
