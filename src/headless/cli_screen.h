#pragma once
// What `tonefold-headless convert` shows while it runs.
//
// On a terminal: a live block at the bottom, one line per file at work (name, bar, percentage,
// time left) and an overall line (files done of total, time left), redrawn at most four times
// a second at the terminal's width as it is at that moment; a line per file that ended above
// it. Elsewhere (a file, a pipe): only the line per file that ended, and the summary.
// Every name and message is shown as text that cannot move the cursor: bytes that are not
// UTF-8 and control characters are replaced.
//
// All members are safe from any thread (events come from the batch's workers, the end
// request from its own thread); the live block is drawn by a thread of its own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tf::headless {

// `bytes` as one line of printable text: invalid UTF-8 and each control character (C0, DEL,
// C1, and the bidirectional overrides that would reorder what follows) become U+FFFD.
std::string printable(std::string_view bytes);
// How many terminal columns `utf8` takes: wide East Asian characters two, combining marks none.
std::size_t columns_of(std::string_view utf8);
// The longest start of `utf8` that fits in `columns`, with "…" at the end when it was cut.
std::string fit_columns(std::string_view utf8, std::size_t columns);
// "0:07", "12:34", "1:02:03".
std::string clock_text(double seconds);

class Screen {
 public:
  struct File {
    std::string name;  // as shown (already printable)
    double duration = 0;
  };

  // `fd`: where to write. `live`: draw the block (a terminal that takes escape sequences);
  // `colour`: colour the ended files' lines.
  Screen(int fd, bool live, bool colour);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The files of the run, by id, and how many others ended before it began (names that led
  // nowhere, files that could not be read); starts the live block.
  void begin(std::map<std::uint64_t, File> files, std::size_t ended_before);
  void started(std::uint64_t id);
  void progress(std::uint64_t id, double pct);
  // `note`: a sentence about the source, shown on a line of its own below the file's.
  void done(std::uint64_t id, std::string_view out, std::string_view note = {});
  // An earlier output that stands as it is: nothing was converted.
  void up_to_date(std::uint64_t id, std::string_view out, std::string_view note = {});
  void failed(std::uint64_t id, std::string_view error);
  void cancelled(std::uint64_t id);
  // A line of its own above the block (a file that failed before the run, a summary).
  void line(std::string_view text, bool error = false);
  // Ends the live block, leaving the last state drawn, then prints `summary`.
  void finish(std::string_view summary);
  // After an end request: from now on nothing but `text` is printed.
  void stop(std::string_view text);

 private:
  struct Work {
    double pct = 0;
    std::chrono::steady_clock::time_point since;
  };

  void tick();
  void write(std::string text);
  std::string block(std::size_t width) const;  // under mutex_
  void clear_block(std::string& out);          // under mutex_
  void write_last(std::string_view text);      // under mutex_: the block gone, `text`, the cursor
  std::optional<std::string> name_of(std::uint64_t id) const;
  // `converted`: the file was made (its sound counts for the pace).
  void end_file(std::uint64_t id, std::string text, bool error, bool converted,
                std::string_view note = {});
  void write_lines(std::string_view text, bool error, std::string_view note);

  const int fd_;
  const bool live_;
  const bool colour_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::uint64_t, File> files_;
  std::map<std::uint64_t, Work> working_;  // started, not ended, in id order
  std::size_t ended_ = 0;                  // files that ended, also before the run began
  std::size_t ended_before_ = 0;           // those that ended before it began
  double ended_seconds_ = 0;               // durations of the files that ended
  double done_seconds_ = 0;                // of those that were converted
  std::chrono::steady_clock::time_point began_;
  std::size_t drawn_ = 0;  // lines of the block on the screen now
  bool stopped_ = false;
  bool finishing_ = false;
  std::thread drawer_;
};

}  // namespace tf::headless
