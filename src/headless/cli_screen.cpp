#include "headless/cli_screen.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "headless/texts.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace tf::headless {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRedrawEvery{250};  // at most four redraws a second
constexpr std::size_t kFallbackWidth = 80;              // a terminal that does not say

// The next code point of valid UTF-8 at `i`, moving `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  char32_t c = b(i);
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (n == 2) c &= 0x1F;
  if (n == 3) c &= 0x0F;
  if (n == 4) c &= 0x07;
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (b(i + k) & 0x3F);
  i += n;
  return c;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

// Columns of one code point. A small table rather than wcwidth(): that depends on the C
// locale the program runs in and is missing on Windows; the ranges are Unicode's East Asian
// Wide and Fullwidth blocks and the common combining marks.
std::size_t code_point_columns(char32_t c) {
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || c == 0xFE0F ||
      (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x20D0 && c <= 0x20FF))
    return 0;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
      (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
      (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD))
    return 2;
  return 1;
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

std::string percent_text(double pct) {
  return tr(kPercent, {{"percent", std::to_string(static_cast<int>(std::floor(pct)))}});
}

// The bar: `width` columns, "[=====>    ]".
std::string bar(double pct, std::size_t width) {
  if (width < 3) return {};
  const std::size_t inner = width - 2;
  const auto full = static_cast<std::size_t>(std::clamp(pct, 0.0, 100.0) / 100.0 * inner);
  std::string s = "[" + repeat("=", full);
  if (full < inner) s += ">" + repeat(" ", inner - full - 1);
  return s + "]";
}

// Left-aligned in `width` columns.
std::string pad(std::string_view s, std::size_t width) {
  std::string out = fit_columns(s, width);
  return out + std::string(width - std::min(width, columns_of(out)), ' ');
}

}  // namespace

std::string printable(std::string_view bytes) {
  const std::string text = text::utf8_lossy(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    text::append_utf8(out, is_control(c) ? char32_t{0xFFFD} : c);
  }
  return out;
}

std::size_t columns_of(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size();) n += code_point_columns(next_code_point(utf8, i));
  return n;
}

std::string fit_columns(std::string_view utf8, std::size_t columns) {
  if (columns_of(utf8) <= columns) return std::string(utf8);
  if (columns == 0) return {};
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t at = i;
    const std::size_t w = code_point_columns(next_code_point(utf8, i));
    if (used + w > columns - 1) break;  // room for the ellipsis
    used += w;
    out.append(utf8.substr(at, i - at));
  }
  return out + "…";
}

std::string clock_text(double seconds) {
  const auto s = static_cast<long long>(std::isfinite(seconds) && seconds > 0 ? seconds + 0.5 : 0);
  const long long h = s / 3600, m = s / 60 % 60, sec = s % 60;
  auto two = [](long long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  return h > 0 ? std::to_string(h) + ":" + two(m) + ":" + two(sec)
               : std::to_string(m) + ":" + two(sec);
}

Screen::Screen(int fd, bool live, bool colour) : fd_(fd), live_(live), colour_(colour) {}

Screen::~Screen() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  wake_.notify_all();
  if (drawer_.joinable()) drawer_.join();
}

void Screen::begin(std::map<std::uint64_t, File> files, std::size_t ended_before) {
  std::lock_guard lock(mutex_);
  files_ = std::move(files);
  ended_ = ended_before_ = ended_before;
  began_ = Clock::now();
  if (!live_) return;
  try {
    drawer_ = std::thread([this] { tick(); });
  } catch (const std::system_error&) {
    // No thread: the ended files' lines still come, without the live block.
  }
}

void Screen::started(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (files_.count(id)) working_[id] = Work{0, Clock::now()};
}

void Screen::progress(std::uint64_t id, double pct) {
  std::lock_guard lock(mutex_);
  auto it = working_.find(id);
  if (it != working_.end() && std::isfinite(pct)) it->second.pct = pct;
}

std::optional<std::string> Screen::name_of(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(id);
  if (it == files_.end()) return std::nullopt;
  return it->second.name;
}

void Screen::done(std::uint64_t id, std::string_view out, std::string_view note) {
  std::optional<std::string> name = name_of(id);
  if (!name) return;
  end_file(id, tr(kFileDone, {{"name", *name}, {"out", printable(out)}}), false, true, note);
}

void Screen::up_to_date(std::uint64_t id, std::string_view out, std::string_view note) {
  std::optional<std::string> name = name_of(id);
  if (!name) return;
  end_file(id, tr(kFileUpToDate, {{"name", *name}, {"out", printable(out)}}), false, false, note);
}

void Screen::failed(std::uint64_t id, std::string_view error) {
  std::optional<std::string> name = name_of(id);
  if (!name) return;
  end_file(id, tr(kFileFailed, {{"name", *name}, {"error", printable(error)}}), true, false);
}

void Screen::cancelled(std::uint64_t id) {
  std::optional<std::string> name = name_of(id);
  if (!name) return;
  end_file(id, tr(kFileCancelled, {{"name", *name}}), true, false);
}

void Screen::end_file(std::uint64_t id, std::string text, bool error, bool converted,
                      std::string_view note) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    working_.erase(id);
    ++ended_;
    ended_seconds_ += files_[id].duration;
    if (converted) done_seconds_ += files_[id].duration;
  }
  write_lines(text, error, note);
}

void Screen::line(std::string_view text, bool error) {
  write_lines(text, error, {});
}

void Screen::write_lines(std::string_view text, bool error, std::string_view note) {
  std::string out;
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  clear_block(out);
  const bool paint = colour_;
  if (paint) out += error ? "\x1b[31m" : "\x1b[32m";
  out += text;
  if (paint) out += "\x1b[0m";
  out += '\n';
  // Below the file's line and in the same write, so no other file's line comes between.
  if (!note.empty()) {
    if (paint) out += "\x1b[33m";
    out += "  " + printable(note);
    if (paint) out += "\x1b[0m";
    out += '\n';
  }
  // The block comes back at the next tick: at most four redraws a second however many files
  // end at once.
  write(std::move(out));
}

void Screen::finish(std::string_view summary) {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  wake_.notify_all();
  if (drawer_.joinable()) drawer_.join();
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  write_last(summary);
}

void Screen::stop(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  write_last(text);
  stopped_ = true;
}

void Screen::write_last(std::string_view text) {
  std::string out;
  clear_block(out);
  out += text;
  out += '\n';
  if (live_) out += "\x1b[?25h";  // the cursor back
  write(std::move(out));
}

void Screen::tick() {
  std::unique_lock lock(mutex_);
  write("\x1b[?25l");  // no cursor blinking in the bar
  while (!finishing_ && !stopped_) {
    const int columns = platform::terminal_columns(fd_);
    const std::size_t width = columns > 0 ? static_cast<std::size_t>(columns) : kFallbackWidth;
    std::string out;
    clear_block(out);
    std::string drawn = block(width);
    drawn_ = static_cast<std::size_t>(std::count(drawn.begin(), drawn.end(), '\n')) + 1;
    out += drawn;
    write(std::move(out));
    wake_.wait_for(lock, kRedrawEvery, [this] { return finishing_ || stopped_; });
  }
}

void Screen::clear_block(std::string& out) {
  if (!live_ || drawn_ == 0) return;
  // The cursor is at the end of the block's last line: back to its first, then erase below.
  out += '\r';
  if (drawn_ > 1) out += "\x1b[" + std::to_string(drawn_ - 1) + "A";
  out += "\x1b[J";
  drawn_ = 0;
}

std::string Screen::block(std::size_t width) const {
  // One column is kept free: a line that fills the last column wraps on some terminals.
  const std::size_t room = width > 1 ? width - 1 : 1;
  const Clock::time_point now = Clock::now();
  std::string out;
  double at_work_seconds = 0;
  double longest_left = 0;
  // The same columns on every line, whatever each file's numbers.
  const std::size_t pct_width = columns_of(percent_text(100)) + 1;
  const std::size_t left_width = columns_of(tr(kTimeLeft, {{"time", "00:00"}}));
  for (const auto& [id, work] : working_) {
    const File& file = files_.at(id);
    at_work_seconds += file.duration * work.pct / 100.0;
    const double elapsed = std::chrono::duration<double>(now - work.since).count();
    std::string left;
    if (work.pct >= 1) {
      const double seconds = elapsed * (100 - work.pct) / work.pct;
      longest_left = std::max(longest_left, seconds);
      left = tr(kTimeLeft, {{"time", clock_text(seconds)}});
    }
    const std::string pct = pad(percent_text(work.pct), pct_width);
    // name  [bar]  pct  left; the name goes first when the line is narrow, then the bar.
    const std::size_t tail = pct_width + 2 + left_width;
    std::size_t bar_width = std::clamp<std::size_t>(room / 4, 10, 32);
    std::size_t name_width = room > tail + bar_width + 4 ? room - tail - bar_width - 4 : 0;
    if (name_width < 8) {
      bar_width = 0;
      name_width = room > tail + 2 ? room - tail - 2 : 0;
    }
    std::string row = pad(file.name, name_width) + "  ";
    if (bar_width) row += bar(work.pct, bar_width) + "  ";
    row += pct + "  " + left;
    out += fit_columns(row, room) + "\n";
  }
  // Time left for all: the sound still to convert at the pace of the sound converted so far.
  const double total_seconds = [&] {
    double t = 0;
    for (const auto& [id, file] : files_) t += file.duration;
    return t;
  }();
  const double elapsed = std::chrono::duration<double>(now - began_).count();
  const double converted = done_seconds_ + at_work_seconds;
  const double still = total_seconds - ended_seconds_ - at_work_seconds;
  const std::string done = std::to_string(ended_),
                    total = std::to_string(files_.size() + ended_before_);
  std::string overall;
  if (converted > 0 && elapsed > 1 && still > 0) {
    // Never sooner than the file that needs longest.
    const double seconds = std::max(still * elapsed / converted, longest_left);
    overall =
        tr(kOverallLineLeft, {{"done", done}, {"total", total}, {"time", clock_text(seconds)}});
  } else {
    overall = tr(kOverallLine, {{"done", done}, {"total", total}});
  }
  out += fit_columns(overall, room);
  return out;
}

void Screen::write(std::string text) {
  (void)platform::write_all(fd_, text);  // nobody is left to tell when it fails
}

}  // namespace tf::headless
