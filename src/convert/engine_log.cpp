#include "convert/engine_log.h"

#include <algorithm>

#include "probe/probe.h"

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
    if (errors_head_.size() < kErrorPart) {
      errors_head_ += m.text;
      return;
    }
    errors_tail_ += m.text;
    // Dropped in large steps, so a long run of errors costs linear time.
    if (errors_tail_.size() > 2 * kErrorPart)
      errors_tail_.erase(0, errors_tail_.size() - kErrorPart);
    return;
  }
  const std::size_t room = kReportBytes - std::min(kReportBytes, description_.size());
  description_.append(m.text, 0, std::min(room, m.text.size()));
}

std::string EngineLog::errors() const {
  std::string_view tail = errors_tail_;
  if (tail.size() > kErrorPart) tail.remove_prefix(tail.size() - kErrorPart);
  return errors_head_ + std::string(tail);
}

}  // namespace tf
