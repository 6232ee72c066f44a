#pragma once
// The batch runner: options fixed from the settings, the app's cancel registry, and a
// batch that runs its items' jobs at most `parallel` at a time, in request order.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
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

// How long a batch that takes more parts waits for the next one before it goes on as complete.
inline constexpr std::chrono::milliseconds kPartWait{60000};

// The items of one batch in request order, each with its registered cancel flag: given at
// once, or in parts while the batch runs (convert with `more`, then convert_more). Safe from
// any thread.
class BatchItems {
 public:
  using Flag = std::shared_ptr<platform::CancelFlag>;
  // `flags[i]` is items[i]'s flag. With `more`, further parts may come, each within
  // `part_wait` of the one before; past that the batch is complete with what it holds.
  BatchItems(std::vector<Item> items, std::vector<Flag> flags, bool more = false,
             std::chrono::milliseconds part_wait = kPartWait);
  // The next part, appended in order; `more`: yet another will come. False, and nothing taken,
  // when the batch takes no more (its last part came, its wait ran out, or it was closed).
  bool append(std::vector<Item> items, std::vector<Flag> flags, bool more);
  // No part comes any more (the program's end, a convert_more with `more` false): the batch
  // ends with what it holds.
  void close();
  bool expects_more();
  std::size_t size();  // the items held now, taken or not
  // For the workers: the next item and its flag, in order, waiting while a part may still come;
  // nullopt once there is none and none will come.
  std::optional<std::pair<Item, Flag>> next();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<Item, Flag>> waiting_;
  std::size_t count_ = 0;
  bool more_;
  std::chrono::milliseconds part_wait_;
  std::chrono::steady_clock::time_point part_by_;  // when the next part is due at the latest
};

// The batches that take more parts, by the number `convert` answered for each.
class OpenBatches {
 public:
  std::uint64_t open(std::shared_ptr<BatchItems> batch);
  std::shared_ptr<BatchItems> find(std::uint64_t id);  // nullptr once it ended
  void remove(std::uint64_t id);
  void close_all();  // for the program's end

 private:
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<BatchItems>> open_;
};

// Runs a batch on the calling thread (a background task): min(parallel, items) worker
// threads (`parallel` when more parts may come) take the items strictly in request order;
// each worker takes one of the engine slots before it starts an item's engine (a file
// cancelled while waiting for one ends at once, without an engine). Each item ends with
// exactly one of "done", "error" or "cancelled", and "batch_done" follows the last one of
// the last part, always.
void run_batch(const BatchServices& services, BatchItems& items, JobOptions options);
// The same for items given at once; `flags[i]` is items[i]'s registered flag.
void run_batch(const BatchServices& services, std::vector<Item> items, JobOptions options,
               std::vector<std::shared_ptr<platform::CancelFlag>> flags);

}  // namespace tf
