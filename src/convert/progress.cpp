#include "convert/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/text.h"
#include "events/events.h"
#include "events/payloads.h"

namespace tf {

namespace {

using namespace std::chrono_literals;

constexpr auto kProgressGap = 250ms;  // at most four progress events a second
// The engine's progress lines are a key and a short value; a longer line is not one of them
// and is skipped whole rather than gathered, however long it runs.
constexpr std::size_t kLongestLine = 4096;

// Microseconds as the engine writes them; nullopt for "N/A" or anything else not a number.
std::optional<double> parse_micros(std::string_view s) {
  std::string t(text::trim(s));
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

void ProgressReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view part = bytes.substr(0, nl);
    if (!overlong_ && part.size() > kLongestLine - buffer_.size()) {
      overlong_ = true;
      buffer_.clear();
    }
    if (!overlong_) buffer_.append(part);
    if (nl == std::string_view::npos) return;
    if (!overlong_) line(buffer_);
    buffer_.clear();
    overlong_ = false;
    bytes.remove_prefix(nl + 1);
  }
}

void ProgressReader::line(std::string_view l) {
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (l.starts_with("speed=")) {
    speed_ = text::utf8_lossy(text::trim(l.substr(6)));
  } else if (l.starts_with("out_time_us=") || l.starts_with("out_time_ms=")) {
    const std::optional<double> parsed = parse_micros(l.substr(12));
    const double micros = parsed.value_or(0);
    if (parsed) end_ = micros / 1e6;
    auto now = std::chrono::steady_clock::now();
    if (item_.duration > 0 && (!last_ || now - *last_ > kProgressGap)) {
      last_ = now;
      double pct = std::clamp(micros / 1e6 * 100 / item_.duration, 0.0, 99.5);
      events_.emit_logged(payload::progress(item_.id, pct, speed_, phase_));
    }
  }
}

}  // namespace tf
