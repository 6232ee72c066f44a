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

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/files.h"

namespace tf {

class HistoryStore;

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
  void write();  // with mutex_ held

  std::mutex mutex_;
  const std::filesystem::path folder_;
  std::optional<platform::FileLock> lock_;
  std::map<std::string, platform::FileId> entries_;  // path bytes -> file identity
};

}  // namespace tf
