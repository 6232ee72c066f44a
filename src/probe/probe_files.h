#pragma once
// The probe command in its streaming form: the walk and the reads overlap, and each record
// leaves as soon as it and every file before it are read, so the first rows of a library show
// while the rest is still being found. probe_files (probe.h) is the same reading, answered
// whole.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "probe/probe.h"

namespace tf {

struct ProbeStreamOptions {
  std::chrono::milliseconds time_limit = kProbeTimeLimit;
  std::optional<std::filesystem::path> output_folder = {};  // passed over (see expand_paths)
  // Each path one file, in order, as probe_files reads remembered rows; no walk.
  bool listed = false;
  ListedFolderFn listed_folder = {};
  CoverMemo* covers = nullptr;
  // Set to stop: no file is started once it is seen, and the records of the reads under way
  // then are dropped, so what was handed on is all that is kept.
  const platform::CancelFlag* stop = nullptr;
  std::size_t limit = kProbeFileLimit;
  std::size_t look_limit = kLeftOutLookLimit;
};

struct ProbeSummary {
  ProbeProgress last;  // `done` is the number of records handed on
  bool stopped = false;
};

// Called on the calling thread with each record, in walk (or list) order, its `id` and
// `folder` set; the ids of one call are consecutive, drawn from `kept` at the start as one block
// of `limit` (so no other call's ids come between), and each record's bytes are kept there as
// probe_files keeps them.
using ProbeRecordFn = std::function<void(Json record)>;

// Blocks until every file is read, or the stop flag is seen. `progress` is called on the
// calling thread at the start, after each record and every 50 ms while it waits (the same state
// may come more than once: callers that send it on compare). The walk runs on a thread of its
// own, handing files on through a queue of a few thousand; when that thread cannot be made the
// walk is done first, as probe_files does.
// The stop flags of the streamed reads by their callers' tickets (App::probe_stops). A stop can
// come before its read has started (the read runs as a task of its own, the stop at once): it
// is then kept for that read, for the last kEarlyStops tickets stopped so. Safe from any thread.
class ProbeStops {
 public:
  static constexpr std::size_t kEarlyStops = 64;
  // The flag of a read starting under `ticket`: already set when that ticket was stopped.
  std::shared_ptr<platform::CancelFlag> enroll(std::uint64_t ticket);
  void remove(std::uint64_t ticket, const platform::CancelFlag* flag);
  void stop(std::uint64_t ticket);
  void stop_all();  // for the program's end

 private:
  std::mutex mutex_;
  std::unordered_multimap<std::uint64_t, std::shared_ptr<platform::CancelFlag>> running_;
  std::deque<std::uint64_t> early_;  // stopped before a read took them, oldest first
};

ProbeSummary probe_files_streamed(const std::vector<std::string>& paths,
                                  const EngineLocation& engine, EngineSlots& slots, FilePaths& kept,
                                  const ProbeStreamOptions& options,
                                  const ProbeProgressFn& progress, const ProbeRecordFn& record);

}  // namespace tf
