#pragma once
// The remembered file queue: queue.json in the data folder, the Convert page's rows that are
// not converted yet, in queue order, so that they come back at the next start.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace tf {

struct QueueRecord;

// As many rows as one list argument may hold, and as a whole replacement (save_queue) keeps.
inline constexpr std::size_t kQueueRowLimit = 10000;
// As many rows as the queue holds: a library of 100,000 files.
inline constexpr std::size_t kQueueLimit = 100000;
// A whole replacement never takes the file past this: rows that would take it further are not
// remembered. An earlier version's file (a bare array) that is larger was not written by it and
// counts as damaged (so as an empty queue).
inline constexpr std::size_t kMaxQueueFileBytes = 16 * 1024 * 1024;
// The rows the queue holds, as the file writes them, never take more than this (about 650
// bytes a row at kQueueLimit): rows that would are not remembered.
inline constexpr std::size_t kMaxQueueBytes = 64 * 1024 * 1024;
// A rows file or a journal larger than this was not written by us: damaged.
inline constexpr std::size_t kMaxQueueStoreFileBytes = kMaxQueueBytes + 1024 * 1024;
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
  std::optional<bool> split = std::nullopt;

  bool operator==(const QueueRow&) const = default;
};

std::string_view queue_status_name(QueueStatus status);
// The page's statuses: "ready", "wait" and "work" are ready, "cancelled" and "error" are
// themselves; nullopt for "done" (not remembered) and anything else.
std::optional<QueueStatus> queue_status_from_page(std::string_view status);

// The rows of a queue.json text; nullopt when the text is damaged in any way: not one JSON array
// of at most kQueueRowLimit objects (an earlier version's file) nor the object the store writes
// now (storage/queue_file.h) with at most kQueueLimit rows, keys rising (nesting within
// kMaxJsonDepth), or a row without a
// non-empty `path` (UTF-8 text) or `path_hex` (the bytes of any other name), or with a `track`
// that is not an unsigned number, a `status` that is not text, an `error` that is not text, a
// `folder` or `folder_hex` (written as the path is; both optional, as rows of earlier versions
// have neither) that is not a relative folder of named parts (no "." or ".." part, no empty
// one), or a path, folder or error beyond their limits. A row whose status is another text than
// "ready", "cancelled" or "error" is left out alone. Members it does not know are ignored.
// Pure; never throws.
std::optional<std::vector<QueueRow>> parse_queue(std::string_view text);
// An earlier version's text for `rows` (a bare array, compact JSON; ids are not written).
std::string queue_text(const std::vector<QueueRow>& rows);

// Changes to the queue (queue_change), applied in this order: all rows go, the rows of the
// files `remove` names go, the rows of `set`'s files take their new track, status and error,
// `add`'s rows are appended in order. Rows are the page's (their `id` the file's).
struct QueueChange {
  bool clear = false;
  std::vector<std::uint64_t> remove;
  std::vector<QueueRow> set;
  std::vector<QueueRow> add;
};

// The queue store (App::queue). Its rows live in memory; a writer thread of its own writes each
// change as one line appended to a journal beside the file (queue.changes), and now and then,
// when the journal has grown as large as the rows file, folds everything into a new rows file
// (replace_file) and starts a new journal: a change costs the writer its own line, not the whole
// queue. Changes that come while the writer writes go out together. No caller ever waits for a
// disk but mark_done. The files are read once, on first use, bounded and without blocking on
// what they name; anything unreadable or damaged is an empty queue, and so is a link (we never
// write one); a journal's last line cut short by a crash is left out. A failed write is not
// reported: the rows file is removed (its journal may lack a row converted since), the rows go
// on in memory and the next change writes them all. All members are safe from any thread.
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
  // Applies `change` (see QueueChange). Rows of files this run converted are neither added nor
  // set; a set for a file the queue does not hold is passed over, and so is an add for one it
  // holds already; rows past kQueueLimit or kMaxQueueBytes are not remembered. Returns at
  // once; the writer writes it.
  void change(QueueChange change);
  // Waits until the newest rows are written (or their write failed), or until `deadline`.
  bool flush(std::chrono::steady_clock::time_point deadline);

 private:
  // A row as the store holds it, with its text in the files.
  struct Held {
    QueueRow row;
    std::string text;
  };

  // With mutex_ held: the files' rows, read on first use.
  void load();
  // With mutex_ held: the rows of `journal` applied; false when they do not fit the rows.
  bool apply(const QueueRecord& record);
  // With mutex_ held: each row's change, applied as the journal's lines are.
  void insert(std::uint64_t key, QueueRow row, std::string text);
  void erase(std::map<std::uint64_t, Held>::iterator at);
  // With mutex_ held: the key of file `id`'s row, or 0.
  std::uint64_t key_of(std::uint64_t id) const;
  // With mutex_ held: the row is cleaned and bounded as the files hold it.
  static void clean(QueueRow& row);
  // With mutex_ held: a change of the rows, `line` in the journal, is there to write.
  void changed(std::unique_lock<std::mutex>& lock, std::string line);
  void write_loop();
  // Writes what is pending (taken under the lock; the lock is released for the write).
  void write_version(std::unique_lock<std::mutex>& lock);
  // Without the lock, on the writer: writes the rows file and a new journal.
  bool fold(const std::string& generation, const std::string& text);

  const std::filesystem::path file_;
  const std::filesystem::path journal_;
  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable written_;
  bool loaded_ = false;
  std::map<std::uint64_t, Held> rows_;                     // by key, which rises in queue order
  std::unordered_map<std::uint64_t, std::uint64_t> keys_;  // file id -> key
  std::uint64_t next_key_ = 1;
  std::size_t bytes_ = 0;              // the rows' texts
  std::uint64_t version_ = 0;          // the rows' version, one more at each change
  std::uint64_t written_version_ = 0;  // the newest version written (or tried)
  std::string pending_;                // the journal's lines not written yet
  bool fold_next_ = true;              // the next write writes the rows file (and a new journal)
  std::size_t file_bytes_ = 0;         // the rows file's size as last written
  std::size_t journal_bytes_ = 0;      // the journal's size as far as we wrote it
  platform::File journal_out_;         // the journal, open to append (writer only)
  bool writing_ = false;               // a write is under way (without the lock)
  bool stopping_ = false;
  // Ids of the files this run converted, the newest kDoneIdLimit of them.
  static constexpr std::size_t kDoneIdLimit = 2 * kQueueLimit;
  std::unordered_set<std::uint64_t> done_;
  std::deque<std::uint64_t> done_order_;
  std::thread writer_;  // started by the first change
};

}  // namespace tf
