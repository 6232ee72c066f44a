#pragma once
// The batch runner: options fixed from the settings, the app's cancel registry, and a
// batch that runs its items' jobs at most `parallel` at a time, in request order.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "convert/job.h"
#include "platform/process.h"
#include "storage/settings.h"

namespace tf {

class EngineSlots;
class EventChannel;
class QueueStore;
class UnfinishedOutputs;

// The format's bitrate nearest to `wanted` (ties to the lower); 0 when it has none.
std::uint32_t nearest_bitrate(const OutputFormat& format, std::uint32_t wanted);

// Where the settings save converted files: nullopt for "next to each source" (or no folder).
std::optional<std::filesystem::path> output_folder(const Settings& settings);

// The batch options from a copy of the settings; fails with kUnknownFormat (convert/texts.h)
// when the format setting names no catalogue entry.
Result<JobOptions> job_options(const Settings& settings);

// File id -> cancel flags of the files registered now. A flag is registered before `convert`
// answers and removed once its file has reported its outcome. Two registrations of one id
// (the same file in two batches) are both kept: `cancel` reaches each. All members are safe
// from any thread; the lock is held only for one insert, one removal or one cancel pass.
class CancelRegistry {
 public:
  std::shared_ptr<platform::CancelFlag> enroll(std::uint64_t id);
  void remove(std::uint64_t id, const platform::CancelFlag* flag);
  void cancel(const std::vector<std::uint64_t>& ids);  // unknown ids are ignored
  // Sets every registered flag (for the program's end).
  void cancel_all();
  // Waits until no file is registered, or until `deadline`; true when none is left.
  bool wait_empty(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable emptied_;
  std::unordered_multimap<std::uint64_t, std::shared_ptr<platform::CancelFlag>> flags_;
};

// Told each item's outcome on its worker's thread, before the item's event is sent
// (kCancelled for a file stopped before or while it ran).
class OutcomeListener {
 public:
  virtual void outcome(const Item& item, const Result<JobResult>& result) = 0;

 protected:
  ~OutcomeListener() = default;
};

// What a batch works with, all owned by the app and safe from any thread.
struct BatchServices {
  JobServices jobs;
  EngineSlots& engine_slots;
  CancelRegistry& cancels;
  // With it, a converted file's row leaves the remembered queue before its "done" is sent.
  QueueStore* queue = nullptr;
  OutcomeListener* listener = nullptr;
  // "batch_done" after the last item; a batch the page did not start may leave it out.
  bool announce_end = true;
};

// Runs a batch on the calling thread (a background task): min(parallel, items) worker
// threads take the items strictly in request order; each worker takes one of the engine
// slots before it starts an item's engine (a file cancelled while waiting for one ends at
// once, without an engine). Each item ends with exactly one of
// "done", "error" or "cancelled", and "batch_done" follows the last one, always.
// `flags[i]` is items[i]'s registered flag.
void run_batch(const BatchServices& services, std::vector<Item> items, JobOptions options,
               std::vector<std::shared_ptr<platform::CancelFlag>> flags);

}  // namespace tf
