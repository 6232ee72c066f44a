#pragma once
// The record of outputs in progress, so that a run killed during a conversion (SIGKILL, power
// loss) does not leave half-written files behind for good.
//
// Each process keeps its own record, "unfinished-PID.json" in the data folder, next to
// "unfinished-PID.lock", which it holds locked (a process record lock) for as long as it runs. An
// output is entered (path bytes, device, inode) after its name was claimed on disk and before its
// engine starts, and cleared when its job ends, whatever the outcome. At start, every record whose
// lock is free belongs to a run that has ended: each file it names is deleted when it is still
// the same file (device and inode) and the history does not list it, then the record goes.
//
// The record is a journal: each entry and each clearing is one JSON line appended and flushed
// (`{"path","dev","ino"}`, then `{"done": path}`), so a long batch creates no file per output
// (a new file per change made the file system's inode search the batch's largest cost). Once
// the journal outgrows kUnfinishedFoldBytes it is written anew with only the open entries. A
// line cut short by a kill is ignored; a record of an earlier version (one JSON array) is read too.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files.h"

namespace tf {

class HistoryStore;

inline constexpr std::size_t kUnfinishedFoldBytes = 64 * 1024;

// The entries a record leaves open (path bytes -> the file's identity when it was entered): a
// journal's lines in order, or an earlier version's array. Lines that are not entries are
// skipped.
std::map<std::string, platform::FileId> read_unfinished_record(std::string_view text);

class UnfinishedOutputs {
 public:
  // Records live in `folder` (the data folder), created when first needed.
  explicit UnfinishedOutputs(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~UnfinishedOutputs();
  UnfinishedOutputs(const UnfinishedOutputs&) = delete;
  UnfinishedOutputs& operator=(const UnfinishedOutputs&) = delete;

  // Enters an existing output file; false when it cannot be looked at (nothing is entered).
  bool add(const std::filesystem::path& output);
  void remove(const std::filesystem::path& output);

  // Deletes what ended runs left unfinished (see above) and their records. Returns the
  // number of files deleted; a file `history` lists is kept. Records of running programs are
  // left alone.
  std::size_t clean_up_ended_runs(HistoryStore& history);

 private:
  std::filesystem::path folder() const;
  // With mutex_ held: `line` appended to the journal (the journal made anew with the open
  // entries when missing or grown past kUnfinishedFoldBytes).
  void append(const std::string& line);
  bool fold(const std::filesystem::path& record);

  std::mutex mutex_;
  const std::filesystem::path folder_;
  std::optional<platform::FileLock> lock_;
  std::map<std::string, platform::FileId> entries_;  // path bytes -> file identity
  platform::File journal_;                           // the record, open to append
  std::size_t journal_bytes_ = 0;
};

}  // namespace tf
