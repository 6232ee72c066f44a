/*
 * Splits the engine's output into lines and sends each, by its own level mark or the last one
 * seen, to the error text or the capped description.
 */
#include "convert/engine_log.h"

#include <algorithm>

namespace tf {

void EngineLog::feed(std::string_view piece) {
  lines_.feed(piece, [this](std::string_view l) { line(l); });
}

void EngineLog::finish() {
  lines_.finish([this](std::string_view l) { line(l); });
}

void EngineLog::line(std::string_view l) {
  MarkedLine m = split_level(l);
  if (m.level == LogLevel::unmarked)
    m.level = level_;
  else
    level_ = m.level;
  m.text += '\n';
  if (m.level == LogLevel::unmarked || m.level >= LogLevel::error) {
    errors_.append(m.text);
    return;
  }
  // The inner min keeps the subtraction from wrapping; with 10 bytes of room, a 25-byte line
  // leaves its first 10.
  const std::size_t room =
      platform::kCaptureLimit - std::min(platform::kCaptureLimit, description_.size());
  description_.append(m.text, 0, std::min(room, m.text.size()));
}

}  // namespace tf
