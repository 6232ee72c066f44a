/*
 * Turns a stream of bytes into bounded lines and takes the level mark off a line. LineSplitter
 * carries an unfinished line from one feed to the next, so pieces must come in stream order, with
 * finish after the last; split_level keeps no state and expects one whole line.
 */
#include "probe/engine_text.h"

#include <array>
#include <utility>

namespace tf {

void LineSplitter::feed(std::string_view piece, const OnLine& on_line) {
  while (!piece.empty()) {
    const std::size_t nl = piece.find('\n');
    const std::string_view part = piece.substr(0, nl);
    if (!cut_) {
      // Cannot wrap, as line_ never outgrows the bound. With a bound of 8 and "abcdef" held,
      // "ghij\n" adds "gh" and sets cut_.
      const std::size_t room = max_line_ - line_.size();
      line_.append(part.substr(0, room));
      cut_ = part.size() > room;
    }
    if (nl == std::string_view::npos) return;
    // Checked on the joined line, since "\r" and "\n" may arrive in different pieces.
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    // The view is into line_, cleared next: a receiver that keeps the text must copy it.
    on_line(line_);
    line_.clear();
    cut_ = false;
    piece.remove_prefix(nl + 1);
  }
}

void LineSplitter::finish(const OnLine& on_line) {
  if (!line_.empty()) on_line(line_);
  line_.clear();
  cut_ = false;
}

MarkedLine split_level(std::string_view line) {
  static constexpr std::array<std::pair<std::string_view, LogLevel>, 8> kLevels = {{
      {"trace", LogLevel::trace},
      {"debug", LogLevel::debug},
      {"verbose", LogLevel::verbose},
      {"info", LogLevel::info},
      {"warning", LogLevel::warning},
      {"error", LogLevel::error},
      {"fatal", LogLevel::fatal},
      {"panic", LogLevel::panic},
  }};
  // The mark is the first bracketed group that names a level; the groups before it name the
  // context ("[mp3 @ 0x55d0c0]"). Three groups at most: two contexts and the level.
  std::size_t at = 0;
  for (int group = 0; group < 3 && at < line.size() && line[at] == '['; ++group) {
    const std::size_t close = line.find("] ", at);
    if (close == std::string_view::npos) break;
    const std::string_view name = line.substr(at + 1, close - at - 1);
    for (const auto& [word, level] : kLevels)
      if (name == word)
        return {level, std::string(line.substr(0, at)) + std::string(line.substr(close + 2))};
    at = close + 2;
  }
  return {LogLevel::unmarked, std::string(line)};
}

}  // namespace tf
