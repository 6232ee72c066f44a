/*
 * Turns settings into fixed job options and runs a batch of files on worker threads. Each worker
 * pulls the next item from the shared BatchItems, waits for an engine slot, converts, reports the
 * outcome and takes the file's flag out of the CancelRegistry. The item list, the registry and the
 * list of open batches each have their own mutex, so parts can be added and files cancelled while
 * workers run. A flag must be enrolled before its item is handed over, because run_item uses it at
 * once.
 */
#include "convert/batch.h"

#include <exception>
#include <thread>

#include "base/text.h"
#include "convert/existing_outputs.h"
#include "convert/side_files.h"
#include "convert/split.h"
#include "convert/texts.h"
#include "convert/unfinished.h"
#include "events/events.h"
#include "events/payloads.h"
#include "platform/files.h"
#include "runtime/engine_slots.h"
#include "storage/queue.h"

namespace tf {

std::uint32_t nearest_bitrate(const OutputFormat& format, std::uint32_t wanted) {
  if (format.bitrates.empty()) return 0;
  auto distance = [&](std::uint32_t b) { return b > wanted ? b - wanted : wanted - b; };
  std::uint32_t best = format.bitrates.front();
  // The strict comparison keeps the earlier entry on a tie: with 128 before 192 and 160 wanted,
  // both are 32 away and 128 stays. The tie goes to the lower bitrate as long as the list ascends.
  for (std::uint32_t b : format.bitrates)
    if (distance(b) < distance(best)) best = b;
  return best;
}

std::optional<std::filesystem::path> output_folder(const Settings& s) {
  if (s.save_mode == "same" || text::trim(s.folder).empty()) return std::nullopt;
  return platform::path_from_text(s.folder);
}

Result<JobOptions> job_options(const Settings& s) {
  const OutputFormat* format = find_format(s.format);
  if (!format) return fail(tr(kUnknownFormat));
  JobOptions o;
  o.folder = output_folder(s);
  o.keep_folders = s.keep_folders;
  o.format = format;
  // A setting of 0 gives 1 and 20 gives 8. The clamp works on 64 bits before the narrowing cast,
  // so a huge value cannot wrap to a small one.
  o.parallel = static_cast<unsigned>(std::clamp<std::uint64_t>(s.parallel, 1, 8));
  o.bitrate = nearest_bitrate(*format, s.bitrate);
  o.sample_rate = s.sample_rate;
  o.channels = s.channels;
  o.keep_tags = s.keep_tags;
  // A target this version does not offer (a file from another one) leaves the level alone.
  o.loudness = valid_loudness_target(s.loudness) ? static_cast<int>(s.loudness) : 0;
  o.existing = existing_rule(s.existing);
  o.after = after_rule(s.after);
  o.side_files = s.side_files;
  o.keep_lossy = s.keep_lossy;
  return o;
}

std::shared_ptr<platform::CancelFlag> CancelRegistry::enroll(std::uint64_t id) {
  auto flag = std::make_shared<platform::CancelFlag>();
  std::lock_guard lock(mutex_);
  flags_.emplace(id, flag);
  return flag;
}

// The id alone is not enough when one file is in two batches: comparing the flag's address drops
// this registration and leaves the other cancellable. Taking out the last entry wakes wait_empty.
void CancelRegistry::remove(std::uint64_t id, const platform::CancelFlag* flag) {
  std::lock_guard lock(mutex_);
  auto [begin, end] = flags_.equal_range(id);
  for (auto it = begin; it != end; ++it)
    if (it->second.get() == flag) {
      flags_.erase(it);
      if (flags_.empty()) emptied_.notify_all();
      return;
    }
}

void CancelRegistry::cancel(const std::vector<std::uint64_t>& ids) {
  std::lock_guard lock(mutex_);
  for (std::uint64_t id : ids) {
    auto [begin, end] = flags_.equal_range(id);
    for (auto it = begin; it != end; ++it) it->second->set();
  }
}

void CancelRegistry::cancel_all() {
  std::lock_guard lock(mutex_);
  for (auto& [id, flag] : flags_) flag->set();
}

bool CancelRegistry::wait_empty(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return emptied_.wait_until(lock, deadline, [this] { return flags_.empty(); });
}

namespace {

Json done_event(std::uint64_t id, const JobResult& r) {
  payload::DoneDetails details;
  if (r.outcome == Outcome::up_to_date) details.outcome = "up_to_date";
  if (r.outcome == Outcome::copied) details.outcome = "copied";
  if (r.source == SourceAfter::trashed) details.source = "trashed";
  // Two whole sentences at most: how the sound was converted, then what became of the source.
  details.note = r.note;
  if (r.source == SourceAfter::stayed) {
    details.source = "stayed";
    details.note += (details.note.empty() ? "" : " ") + tr(kSourceStayedNote);
  }
  details.side_files = r.side_files;
  Json done =
      payload::done_with(payload::done(id, r.out, r.size, r.secs,
                                       r.loudness ? plan_summary(*r.loudness) : Json(nullptr)),
                         details);
  if (r.parts != 0) done["parts"] = r.parts;  // a file split into tracks: the outputs it made
  return done;
}

void run_item(const BatchServices& services, const Item& item, const JobOptions& options,
              std::shared_ptr<platform::CancelFlag>& flag) {
  // Waits for an engine with the item's flag at hand. No slot becomes a kCancelled result below,
  // so a file that never started is reported the same way as one stopped midway.
  std::optional<EngineSlots::Slot> slot = services.engine_slots.acquire(flag.get());
  Result<JobResult> r = [&]() -> Result<JobResult> {
    if (!slot) return fail(std::string(kCancelled));
    try {
      return may_split(item) ? convert_split(item, options, *flag, services.jobs)
                             : convert_one(item, options, *flag, services.jobs);
    } catch (const std::exception& e) {
      // An unexpected fault ends this file with an error instead of leaving its row waiting.
      return fail(tr(kConversionFailedBecause, {{"reason", e.what()}}));
    }
  }();
  if (services.listener) services.listener->outcome(item, r);
  if (r && services.queue) services.queue->mark_done(item.id);
  if (r)
    services.jobs.events.emit_logged(done_event(item.id, *r));
  else if (r.error() == kCancelled)
    services.jobs.events.emit_logged(payload::cancelled(item.id));
  else
    services.jobs.events.emit_logged(payload::error(item.id, r.error(), r.details()));
  // The slot goes back before the registration is removed, so once wait_empty finds the registry
  // empty, the files that left it here have sent their events and released their engines.
  slot.reset();
  services.cancels.remove(item.id, flag.get());
  flag.reset();  // closes its eventfd: a long batch holds descriptors only for running jobs
}

}  // namespace

BatchItems::BatchItems(std::vector<Item> items, std::vector<Flag> flags, bool more,
                       std::chrono::milliseconds part_wait)
    : more_(more), part_wait_(part_wait) {
  (void)append(std::move(items), std::move(flags), more);
}

bool BatchItems::append(std::vector<Item> items, std::vector<Flag> flags, bool more) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // The constructor's own call finds nothing held yet and skips this check. The deadline is
  // compared here too, so a late part is refused even when all workers were busy and none timed
  // out.
  if (count_ != 0 || !waiting_.empty()) {  // a part after the first
    if (!more_ || now > part_by_) {
      more_ = false;
      return false;
    }
  }
  for (std::size_t i = 0; i < items.size(); ++i)
    waiting_.emplace_back(std::move(items[i]), std::move(flags[i]));
  count_ += items.size();
  more_ = more;
  // Each accepted part restarts the wait: with 60000 ms, a part arriving after 50 s gives the next
  // one until 110 s.
  part_by_ = now + part_wait_;
  changed_.notify_all();
  return true;
}

void BatchItems::close() {
  std::lock_guard lock(mutex_);
  more_ = false;
  changed_.notify_all();
}

bool BatchItems::expects_more() {
  std::lock_guard lock(mutex_);
  return more_;
}

std::size_t BatchItems::size() {
  std::lock_guard lock(mutex_);
  return count_;
}

std::optional<std::pair<Item, BatchItems::Flag>> BatchItems::next() {
  std::unique_lock lock(mutex_);
  while (waiting_.empty() && more_) {
    // The clock is compared with part_by_ again because append may have moved the deadline while
    // this worker was waking from the old one; the loop then keeps waiting. Otherwise the first
    // worker to time out ends the batch for the others as well.
    if (changed_.wait_until(lock, part_by_) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= part_by_) {
      more_ = false;  // the next part did not come in time: the batch is complete
      changed_.notify_all();
    }
  }
  if (waiting_.empty()) return std::nullopt;
  std::pair<Item, Flag> item = std::move(waiting_.front());
  waiting_.pop_front();
  return item;
}

std::uint64_t OpenBatches::open(std::shared_ptr<BatchItems> batch) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  open_.emplace(id, std::move(batch));
  return id;
}

// The caller shares ownership, so the batch stays usable even if remove drops it from the map
// meanwhile.
std::shared_ptr<BatchItems> OpenBatches::find(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  return it != open_.end() ? it->second : nullptr;
}

void OpenBatches::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  open_.erase(id);
}

void OpenBatches::close_all() {
  std::lock_guard lock(mutex_);
  for (auto& [id, batch] : open_) batch->close();
}

void run_batch(const BatchServices& services, std::vector<Item> items, JobOptions options,
               std::vector<std::shared_ptr<platform::CancelFlag>> flags) {
  BatchItems all(std::move(items), std::move(flags));
  run_batch(services, all, std::move(options));
}

void run_batch(const BatchServices& given, BatchItems& items, JobOptions options) {
  // The album pictures this batch has looked at, so each folder's are looked at once.
  SideFiles side_files(given.jobs.unfinished);
  WrittenOutputs written;
  // The copy lets this run attach its own side-file and output records without changing the
  // caller's services. Both records live in this call's frame, and the joins below keep them alive
  // until the last worker is done.
  BatchServices services = given;
  services.jobs.side_files = &side_files;
  services.jobs.written = &written;
  auto worker = [&] {
    while (std::optional<std::pair<Item, BatchItems::Flag>> next = items.next())
      run_item(services, next->first, options, next->second);
  };
  const std::size_t count = items.expects_more()
                                ? options.parallel
                                : std::min<std::size_t>(options.parallel, items.size());
  std::vector<std::thread> threads;
  // Counting starts at 1 because the calling thread is a worker too: parallel 4 with 2 items
  // starts one extra thread, and an empty batch starts none.
  for (std::size_t t = 1; t < count; ++t) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer workers than asked; the items still all run
    }
  }
  worker();
  for (std::thread& t : threads) t.join();
  if (services.announce_end) services.jobs.events.emit_logged(payload::batch_done());
}

}  // namespace tf
