#pragma once
// The remembered file queue: queue.json in the data folder, the Convert page's rows that are
// not converted yet, in queue order, so that they come back at the next start.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tf {

// As many rows as one list argument may hold.
inline constexpr std::size_t kQueueRowLimit = 10000;
// The file never grows past this: rows that would take it further are not remembered. A larger
// file was not written by us and counts as damaged (so as an empty queue).
inline constexpr std::size_t kMaxQueueFileBytes = 16 * 1024 * 1024;
// A row's path and folder (bytes) and error text beyond these were not written by us.
inline constexpr std::size_t kMaxQueuePathBytes = 64 * 1024;
inline constexpr std::size_t kMaxQueueErrorBytes = 4096;

// How a remembered row comes back. A row that was waiting or converting comes back ready; a
// converted one is not remembered at all (it is in the history).
enum class QueueStatus { ready, cancelled, error };

struct QueueRow {
  std::string path;  // the file's real bytes, not necessarily UTF-8
  std::uint64_t track = 0;
  QueueStatus status = QueueStatus::ready;
  std::string error;     // why it failed, for QueueStatus::error
  std::uint64_t id = 0;  // its file id in this run; 0 for rows read from the file
  // The folder it came in through (relative bytes, as FilePaths::folder_of gives them: the
  // added folder's own name and the subfolders down to the file); empty for a file added itself.
  std::string folder;
  // A file with parts (a CUE image, chapters): whether it is split into tracks; absent: as
  // the probe proposes.
  std::optional<bool> split;

  bool operator==(const QueueRow&) const = default;
};

std::string_view queue_status_name(QueueStatus status);
// The page's statuses: "ready", "wait" and "work" are ready, "cancelled" and "error" are
// themselves; nullopt for "done" (not remembered) and anything else.
std::optional<QueueStatus> queue_status_from_page(std::string_view status);

// The rows of a queue.json text; nullopt when the text is damaged in any way: not one JSON array
// of at most kQueueRowLimit objects (nesting within kMaxJsonDepth), or a row without a
// non-empty `path` (UTF-8 text) or `path_hex` (the bytes of any other name), or with a `track`
// that is not an unsigned number, a `status` that is not text, an `error` that is not text, a
// `folder` or `folder_hex` (written as the path is; both optional, as rows of earlier versions
// have neither) that is not a relative folder of named parts (no "." or ".." part, no empty
// one), or a path, folder or error beyond their limits. A row whose status is another text than
// "ready", "cancelled" or "error" is left out alone. Members it does not know are ignored.
// Pure; never throws.
std::optional<std::vector<QueueRow>> parse_queue(std::string_view text);
// The file's text for `rows` (compact JSON; ids are not written).
std::string queue_text(const std::vector<QueueRow>& rows);

// The queue store (App::queue). Its rows live in memory; a writer thread of its own writes them
// to the file through replace_file, always the newest rows, skipping versions that were
// overtaken and writes that would not change the file, so no caller ever waits for a disk but
// mark_done. The file is read once, on first use, bounded and without blocking on what it names;
// anything unreadable or damaged is an empty queue, and so is a link (we never write one). A failed
// write is not reported: the old file is removed (it may hold a row converted since), the rows go
// on in memory and the next change tries again. All members are safe from any thread.
class QueueStore {
 public:
  // `file`: queue.json in the data folder. Its folder is made again by a write when it went.
  explicit QueueStore(std::filesystem::path file);
  // Writes what is pending, then ends the writer.
  ~QueueStore();
  QueueStore(const QueueStore&) = delete;
  QueueStore& operator=(const QueueStore&) = delete;

  // The remembered rows, in queue order.
  std::vector<QueueRow> rows();
  // The page's queue as it is now, in its order. Rows of files this run has already converted
  // (mark_done) are dropped, whichever moment the page took its picture at; rows past
  // kQueueRowLimit or past the file's size limit are not remembered, nor is a folder the file
  // could not hold (the row stays, without it). Returns at once; the
  // writer writes it.
  void replace(std::vector<QueueRow> rows);
  // File `id` was converted: its row goes, and no later replace brings it back. When the queue
  // held it, waits (up to `wait`) until the file no longer holds it either, so that a file whose
  // "done" was sent is never converted twice after a crash. Called by the batch's workers.
  void mark_done(std::uint64_t id, std::chrono::milliseconds wait = std::chrono::seconds(2));
  // The remembered rows were read again (probe_files with `listed`) and their files took these
  // ids in this run: the real bytes of each file's path and its id, in the rows' order. Each
  // row takes its file's id, so that converting it (mark_done) takes it out of the file at
  // once, not only at the page's next replace.
  void tie_ids(const std::vector<std::pair<std::string, std::uint64_t>>& files);
  // Waits until the newest rows are written (or their write failed), or until `deadline`.
  bool flush(std::chrono::steady_clock::time_point deadline);

 private:
  // With mutex_ held: the file's rows, read on first use.
  void load();
  // With mutex_ held: a new version of the rows is there to write.
  void changed(std::unique_lock<std::mutex>& lock);
  void write_loop();
  // Writes `version` of the rows, taken under the lock; the lock is released for the write.
  void write_version(std::unique_lock<std::mutex>& lock);

  const std::filesystem::path file_;
  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable written_;
  bool loaded_ = false;
  std::vector<QueueRow> rows_;
  std::uint64_t version_ = 0;          // the rows' version, one more at each change
  std::uint64_t written_version_ = 0;  // the newest version written (or tried)
  std::string file_text_;              // the text the file holds as far as we know
  bool writing_ = false;               // a write is under way (without the lock)
  bool stopping_ = false;
  // Ids of the files this run converted, the newest kDoneIdLimit of them.
  static constexpr std::size_t kDoneIdLimit = 1 << 16;
  std::unordered_set<std::uint64_t> done_;
  std::deque<std::uint64_t> done_order_;
  std::thread writer_;  // started by the first change
};

}  // namespace tf
