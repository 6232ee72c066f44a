/*
 * Turns files that appear in watched folders into conversions. The thread in run gathers
 * notifications, settings changes and periodic listings into settling_; settled picks the files
 * that have stayed unchanged, take probes them and queues them in pending_, and start_batch hands
 * the queue to a task whose results return through outcome. Callers, the folder watch and batch
 * workers share state with that thread under mutex_, while settling_, roots_, output_ and lock_
 * belong to the thread alone. No folder is watched before run holds the lock file, and memory_ is
 * loaded only then.
 */
#include "watch/service.h"

#include <algorithm>

#include "base/paths.h"
#include "base/text.h"
#include "convert/job.h"
#include "convert/texts.h"
#include "engine/location.h"
#include "events/events.h"
#include "events/payloads.h"
#include "formats/catalogue.h"
#include "probe/probe.h"
#include "runtime/tasks.h"
#include "storage/settings.h"

namespace tf {

namespace {

using Clock = std::chrono::steady_clock;

// More notifications than this waiting for the service's thread: the rest are left to a
// listing of every folder.
constexpr std::size_t kMaxChanges = 100000;

// Order counts: {A, B} against {B, A} is false, which costs apply_settings a pass that adds and
// removes nothing but lists the folders again.
bool same_roots(const std::vector<WatchRoot>& a, const std::vector<WatchRoot>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](auto& x, auto& y) {
    return platform::path_key(x.folder) == platform::path_key(y.folder) &&
           x.subfolders == y.subfolders;
  });
}

// The folder a file came in through, as an added folder's files have it: the watched folder's
// own name and the subfolders down to the file.
std::string came_through(const WatchRoot& root, const std::filesystem::path& file) {
  // Worked out on the text of the paths, without the disk: for root /data/in, the file
  // /data/in/a/x.wav gives "a" and so "in/a", while /data/in/x.wav gives "." and so plain "in".
  const std::filesystem::path inside = file.parent_path().lexically_relative(root.folder);
  std::filesystem::path folder = root.folder.filename();
  if (!inside.empty() && inside != ".") folder /= inside;
  return platform::path_text(folder);
}

// The folders the settings name, as the service takes them.
std::vector<WatchRoot> wanted_roots(const Settings& settings) {
  std::vector<WatchRoot> wanted;
  for (const WatchedFolder& w : settings.watch) {
    // A relative path is left out, as its meaning would hang on the working directory.
    std::filesystem::path folder = platform::path_from_text(w.path).lexically_normal();
    if (folder.is_absolute()) wanted.push_back({folder, w.subfolders});
  }
  return wanted;
}

}  // namespace

WatchTimes WatchTimes::with_settle(std::chrono::milliseconds settle) {
  WatchTimes t;
  // A settle time of 0 becomes 1 ms. The listing interval is ten times the settle time within
  // bounds: 5 ms gives 200 ms, 100 ms gives 1 s, and 10 s is held to kRescanInterval.
  t.settle = std::max(settle, std::chrono::milliseconds(1));
  t.rescan = std::min(kRescanInterval, std::max(t.settle * 10, std::chrono::milliseconds(200)));
  return t;
}

// memory_ takes its path from services_, not from the parameter already moved from, so services_
// must stay declared before it.
WatchService::WatchService(WatchServices services, WatchTimes times)
    : services_(std::move(services)),
      times_(times),
      memory_(services_.data_folder / "watched.json") {}

WatchService::~WatchService() {
  stop(true);
  // stop(true) leaves the thread in thread_, and destroying a std::thread that is still joinable
  // would terminate the program.
  if (thread_.joinable()) thread_.join();
}

void WatchService::start() {
  std::lock_guard lock(mutex_);
  if (on_) return;
  if (thread_.joinable()) thread_.join();  // a stopped run's thread, ended already
  on_ = true;
  stop_ = false;
  // A new run begins with no folders, so its first turn has to read the settings even when they
  // did not change.
  settings_dirty_ = true;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    on_ = false;
  }
}

// The thread is moved out under mutex_ but joined after the lock is released: run needs mutex_ to
// finish, so joining inside the block would deadlock.
void WatchService::stop(bool ending) {
  std::thread ended;
  {
    std::lock_guard lock(mutex_);
    // Set even when the service is already off, because conversions from an earlier run may still
    // end, and outcome must then know that the program is closing.
    if (ending) ending_ = true;
    if (!on_) return;
    on_ = false;
    stop_ = true;
    // At the program's end a probe under way is not waited for: the process ends anyway.
    if (!ending) ended = std::move(thread_);
  }
  wake_.notify_all();
  if (ended.joinable()) ended.join();
  // run leaves its loop without publishing, so the stopped state is sent from here.
  if (!ending) services_.events.emit_event(status());
}

// Waits for on_ to go false, not for the thread: after stop(true) the thread may still be
// finishing a probe when this returns.
void WatchService::wait_stopped() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return !on_; });
}

// Only raises a flag; the service's thread reads the settings itself, so several calls before its
// next turn end in one pass.
void WatchService::settings_changed() {
  {
    std::lock_guard lock(mutex_);
    settings_dirty_ = true;
  }
  wake_.notify_all();
}

// Callable from any thread, so it reads roots_shown_ and settling_count_, the copies kept under
// mutex_, and not roots_ and settling_. The second argument is false while another process holds
// the lock file.
Json WatchService::status() const {
  std::lock_guard lock(mutex_);
  Json folders = Json::array();
  for (const WatchRoot& r : roots_shown_)
    folders.push_back(
        {{"path", text::utf8_lossy(platform::path_text(r.folder))}, {"subfolders", r.subfolders}});
  return payload::watch_status(on_, on_ && owner_, std::move(folders),
                               settling_count_ + pending_.size() + in_flight_.size());
}

void WatchService::publish() {
  Json now = status();
  if (last_status_ && *last_status_ == now) return;
  last_status_ = now;
  services_.events.emit_event(now);
}

// The pointer leads into roots_ and is good until apply_settings replaces the list. Null means a
// late notification from a folder no longer watched.
const WatchRoot* WatchService::root_of(const std::filesystem::path& given) const {
  const std::string key = platform::path_key(given);
  for (const WatchRoot& r : roots_)
    if (platform::path_key(r.folder) == key) return &r;
  return nullptr;
}

// Brings the folder watch, settling_ and memory_ in line with the settings. A folder whose
// subfolders flag changed counts as dropped and then as new: its memory is forgotten and what is
// in it now is marked as there before, so old files in its subfolders are not taken as arrivals.
void WatchService::apply_settings(Clock::time_point now) {
  const Settings settings = services_.settings.copy();
  std::optional<std::filesystem::path> output = output_folder(settings);
  if (output) output = output->lexically_normal();
  const std::vector<WatchRoot> wanted = wanted_roots(settings);
  // A new output folder alone is reason to go on, since files settling now were judged against the
  // old one.
  const bool output_moved = output != output_;
  output_ = output;
  if (same_roots(wanted, roots_) && !output_moved) return;

  // Folders that are no longer watched, or watched otherwise: their files settling now are
  // let go (those taken already finish).
  for (const WatchRoot& old : roots_) {
    const bool kept = std::any_of(wanted.begin(), wanted.end(),
                                  [&](const WatchRoot& w) { return same_roots({w}, {old}); });
    if (kept) continue;
    watch_->remove(old.folder);
    std::erase_if(settling_, [&](const auto& s) {
      return platform::path_key(s.second.root.folder) == platform::path_key(old.folder);
    });
    memory_.forget(old);
  }
  for (const WatchRoot& w : wanted) {
    const bool had = std::any_of(roots_.begin(), roots_.end(),
                                 [&](const WatchRoot& old) { return same_roots({w}, {old}); });
    if (had) continue;
    watch_->add(w.folder, w.subfolders);
  }
  roots_ = wanted;
  {
    std::lock_guard lock(mutex_);
    roots_shown_ = roots_;
  }
  for (const WatchRoot& w : roots_) {
    if (!memory_.listed(w)) {
      // What is there when the watching begins is not an arrival.
      memory_.mark_listed(w, list_arrivals(w, output_));
    } else {
      // Watched before: what came while nobody watched is found now.
      list_again(w, now);
    }
  }
  // A file settling inside the new output folder is an output now.
  std::erase_if(settling_, [&](const auto& s) {
    return !is_arrival_name(s.second.root, s.second.path, output_);
  });
}

// Enters a file in settling_ or restarts its wait. A listing meets every remembered file again, so
// those are turned away here; a notified file is let in whatever memory_ says, as it may be about
// to change, and settled asks memory_ once it is quiet.
void WatchService::consider(const WatchRoot& root, const std::filesystem::path& path,
                            Clock::time_point now, bool listed) {
  if (!is_arrival_name(root, path, output_)) return;
  const std::string key = platform::path_key(path);
  auto it = settling_.find(key);
  if (it != settling_.end()) {
    it->second.since = now;  // it changed: it settles from now on
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // A change made during the conversion is not lost: outcome remembers the state the file was
    // taken in, so a later listing finds it different and enters it.
    if (taken_.count(key)) return;
  }
  if (settling_.size() >= kMaxSettling) return;  // a later listing finds it
  std::optional<FileState> state = file_state(path);
  if (!state) return;
  if (listed && memory_.known(path, *state)) return;
  settling_.emplace(key, Settling{path, root, state, now});
}

void WatchService::list_again(const WatchRoot& root, Clock::time_point now) {
  // Files settling already are passed over, because consider would restart their wait. With a
  // settle time of 120 s and a listing every 60 s they would otherwise never be done.
  for (const std::filesystem::path& file : list_arrivals(root, output_))
    if (!settling_.count(platform::path_key(file))) consider(root, file, now, true);
}

// Removes and returns the files whose state has held for the settle time. With 5 s, a file
// unchanged for 4.9 s stays and one unchanged for 5 s is tested further; a different size or write
// time starts the wait again.
std::vector<WatchService::Settling> WatchService::settled(Clock::time_point now) {
  std::vector<Settling> done;
  for (auto it = settling_.begin(); it != settling_.end();) {
    Settling& s = it->second;
    std::optional<FileState> state = file_state(s.path);
    if (!state) {
      it = settling_.erase(it);  // gone (moved on, deleted)
      continue;
    }
    if (state != s.state) {
      s.state = state;
      s.since = now;
    } else if (now - s.since >= times_.settle) {
      if (memory_.known(s.path, *state)) {
        it = settling_.erase(it);
        continue;
      }
      // Being written by a conversion of ours, or held shut by the program writing it.
      if (services_.batch.jobs.output_names.reserved(s.path) ||
          !platform::opens_for_reading(s.path)) {
        // Waits a whole settle time more before the next try.
        s.since = now;
      } else {
        // The entry is moved out before the erase, after which s refers to nothing.
        done.push_back(std::move(s));
        it = settling_.erase(it);
        continue;
      }
    }
    ++it;
  }
  return done;
}

void WatchService::take(std::vector<Settling> files) {
  std::vector<std::string> paths;
  // Points into files, which must therefore keep its elements in place until the probe is over.
  std::map<std::string, const Settling*> by_text;
  for (const Settling& s : files) {
    paths.push_back(platform::path_text(s.path));
    by_text[paths.back()] = &s;
  }
  auto folder_of = [&](const std::string& path) {
    auto it = by_text.find(path);
    return it == by_text.end() ? std::string() : came_through(it->second->root, it->second->path);
  };
  // Runs without mutex_, as a probe can be slow and status must stay available. Record i is taken
  // to answer files[i].
  Json records = probe_files(paths, services_.engine, services_.engine_slots, services_.file_paths,
                             kProbeTimeLimit, {}, output_, true, folder_of, services_.covers);
  if (!records.is_array()) return;
  std::vector<Item> items;
  for (std::size_t i = 0; i < records.size() && i < files.size(); ++i) {
    Json& rec = records[i];
    const Settling& s = files[i];
    rec["watched"] = true;
    if (rec.contains("error") || rec.contains("pending") || !rec["id"].is_number_unsigned()) {
      // Not a file that can be converted as it is: not tried again until it changes.
      if (!rec.contains("pending")) memory_.remember(s.path, *s.state, Seen::failed);
      continue;
    }
    Item item;
    item.id = rec["id"].get<std::uint64_t>();
    item.path = platform::path_text(s.path);
    const Json& duration = rec["duration"];
    item.duration = duration.is_number() ? duration.get<double>() : 0;
    item.folder = platform::path_from_text(came_through(s.root, s.path));
    items.push_back(std::move(item));
  }
  {
    // The state kept for outcome is the one the file settled with, not one read later, so an edit
    // made since then still counts as a change.
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < records.size() && i < files.size(); ++i) {
      if (records[i].contains("error") || records[i].contains("pending")) continue;
      const std::uint64_t id = records[i]["id"].get<std::uint64_t>();
      in_flight_[id] = {files[i].path, *files[i].state};
      taken_.insert(platform::path_key(files[i].path));
    }
    for (Item& item : items) pending_.push_back(std::move(item));
  }
  // Files that failed the probe are shown too, with their reason.
  services_.events.emit_logged(payload::watch_files(std::move(records)));
}

void WatchService::start_batch() {
  std::vector<Item> items;
  {
    std::lock_guard lock(mutex_);
    // One batch at a time: files probed meanwhile gather in pending_ and go together once the
    // running batch has ended.
    if (batch_running_ || pending_.empty()) return;
    items.swap(pending_);
    batch_running_ = true;
  }
  // The settings of this moment, as a convert request would take them.
  Result<JobOptions> options = job_options(services_.settings.copy());
  if (options && !format_offered(*options->format, services_.engine.encoders()))
    options = fail(tr(kUnknownFormat));
  if (!options) {
    // Passing each file through outcome clears it from in_flight_ and taken_ and remembers it as
    // failed. outcome locks mutex_ itself, so it is called without it.
    for (const Item& item : items) {
      Result<JobResult> failed = fail(options.error());
      outcome(item, failed);
      services_.events.emit_logged(payload::error(item.id, options.error()));
    }
    std::lock_guard lock(mutex_);
    batch_running_ = false;
    return;
  }
  std::vector<std::shared_ptr<platform::CancelFlag>> flags;
  for (const Item& item : items) flags.push_back(services_.batch.cancels.enroll(item.id));
  // The lambda below takes items and flags away even when spawn refuses it, so enrolled and kept
  // hold what is needed to undo the start.
  std::vector<std::pair<std::uint64_t, const platform::CancelFlag*>> enrolled;
  for (std::size_t i = 0; i < items.size(); ++i) enrolled.emplace_back(items[i].id, flags[i].get());
  BatchServices batch = services_.batch;
  batch.listener = this;
  batch.announce_end = false;
  std::vector<Item> kept = items;
  const bool started =
      services_.tasks.spawn([this, batch, items = std::move(items), options = std::move(*options),
                             flags = std::move(flags)]() mutable {
        run_batch(batch, std::move(items), std::move(options), std::move(flags));
        {
          std::lock_guard lock(mutex_);
          batch_running_ = false;
        }
        // Wakes run, whose wait ends when no batch is running and pending_ has files.
        wake_.notify_all();
      });
  if (!started) {
    for (auto [id, flag] : enrolled) services_.batch.cancels.remove(id, flag);
    std::lock_guard lock(mutex_);
    batch_running_ = false;
    pending_.insert(pending_.begin(), kept.begin(), kept.end());  // tried again at the next turn
  }
}

// Ends one file's journey, called from the batch or from start_batch. Success, failure and a
// user's stop are each remembered; a stop caused by the program's end is not, so the next start
// finds the file again.
void WatchService::outcome(const Item& item, const Result<JobResult>& result) {
  std::optional<Taken> taken;
  bool ending;
  bool output_watched = false;
  {
    std::lock_guard lock(mutex_);
    if (result) {
      // An output inside a watched folder must never come back as a source; one elsewhere
      // needs no memory.
      const std::filesystem::path out = platform::path_from_text(result->out).lexically_normal();
      for (const WatchRoot& r : roots_shown_)
        output_watched = output_watched || path_within(r.folder, out);
    }
    auto it = in_flight_.find(item.id);
    if (it == in_flight_.end()) return;
    taken = std::move(it->second);
    in_flight_.erase(it);
    // A listing may enter the file again before it is remembered below; settled then finds it in
    // memory_ and drops it.
    taken_.erase(platform::path_key(taken->path));
    ending = ending_;
  }
  if (result) {
    memory_.remember(taken->path, taken->state, Seen::done);
    const std::filesystem::path out = platform::path_from_text(result->out);
    if (std::optional<FileState> made = output_watched ? file_state(out) : std::nullopt)
      memory_.remember(out, *made, Seen::output);
  } else if (result.error() != kCancelled) {
    memory_.remember(taken->path, taken->state, Seen::failed);
  } else if (!ending) {
    memory_.remember(taken->path, taken->state, Seen::stopped);
  }
  // Written now: the service's thread may have ended already (the program's end).
  memory_.save();
  wake_.notify_all();
}

void WatchService::run() {
  watch_ = std::make_unique<platform::FolderWatch>([this](const platform::FolderChange& c) {
    {
      std::lock_guard lock(mutex_);
      // At the limit one rescan with an empty root is added, and while it is last in the queue
      // further changes are dropped, since listing every folder covers them.
      if (changes_.size() < kMaxChanges) {
        changes_.push_back(c);
      } else if (changes_.back().kind != platform::FolderChange::Kind::rescan ||
                 !changes_.back().root.empty()) {
        changes_.push_back({platform::FolderChange::Kind::rescan, {}, {}});  // every folder
      }
    }
    wake_.notify_all();
  });
  // Left over from an earlier run. With roots_ empty, apply_settings adds every folder to the new
  // watch.
  roots_.clear();
  settling_.clear();
  Clock::time_point next_listing = Clock::now() + times_.rescan;
  Clock::time_point next_lock_try = Clock::now();
  // A quarter of the settle time within bounds: 5000 ms gives 1250, held to 1000; 40 ms gives 10,
  // raised to 20.
  const std::chrono::milliseconds poll =
      std::clamp(times_.settle / 4, std::chrono::milliseconds(20), std::chrono::milliseconds(1000));

  for (;;) {
    std::vector<platform::FolderChange> changes;
    bool settings_dirty = false;
    {
      std::unique_lock lock(mutex_);
      if (stop_) break;
      changes.swap(changes_);
      settings_dirty = settings_dirty_;
      settings_dirty_ = false;
    }
    const Clock::time_point now = Clock::now();
    if (!lock_ && now >= next_lock_try) {
      // One process at a time watches; another takes over when this one ends.
      std::error_code ec;
      std::filesystem::create_directories(services_.data_folder, ec);
      lock_ = platform::FileLock::try_take(services_.data_folder / "watch.lock", true);
      next_lock_try = now + times_.rescan;
      if (lock_) {
        // What the process that watched before remembered, read once the lock is ours.
        memory_.load();
        std::lock_guard lock(mutex_);
        owner_ = true;
        // Earlier turns without the lock have used up the flag, so it is raised here for the
        // folders to be added in this same turn.
        settings_dirty = true;
      }
    }
    if (!lock_ && settings_dirty) {
      // Another process watches them: the status still names the folders.
      std::vector<WatchRoot> shown = wanted_roots(services_.settings.copy());
      std::lock_guard lock(mutex_);
      roots_shown_ = std::move(shown);
    }
    if (lock_) {
      if (settings_dirty) apply_settings(now);
      bool list_all = now >= next_listing;
      std::set<std::string> relist;
      for (const platform::FolderChange& c : changes) {
        if (c.kind == platform::FolderChange::Kind::rescan) {
          if (c.root.empty())
            list_all = true;
          else
            relist.insert(platform::path_key(c.root));
          continue;
        }
        if (const WatchRoot* root = root_of(c.root)) consider(*root, c.path, now, false);
      }
      if (list_all) next_listing = now + times_.rescan;
      for (const WatchRoot& r : roots_)
        if (list_all || relist.count(platform::path_key(r.folder))) list_again(r, now);
      std::vector<Settling> ready = settled(now);
      if (!ready.empty() && !services_.engine.present()) {
        // Nothing reads them before an engine is there; they wait, as they are.
        for (Settling& s : ready) {
          // The key is made before s is moved from. since is kept, so the file is ready again at
          // the next look.
          const std::string key = platform::path_key(s.path);
          settling_.emplace(key, std::move(s));
        }
        ready.clear();
      }
      for (std::size_t at = 0; at < ready.size(); at += kProbeFileLimit) {
        const std::size_t end = std::min(ready.size(), at + kProbeFileLimit);
        take({std::make_move_iterator(ready.begin() + at),
              std::make_move_iterator(ready.begin() + end)});
      }
      start_batch();
    }
    memory_.save();
    {
      std::lock_guard lock(mutex_);
      settling_count_ = settling_.size();
    }
    publish();

    std::unique_lock lock(mutex_);
    // Nothing reports that a file has stopped changing, so while files settle the thread looks
    // again after each poll.
    const Clock::time_point wake_at =
        !settling_.empty() ? Clock::now() + poll
                           : std::min(next_listing, lock_ ? next_listing : next_lock_try);
    // The condition is tested under mutex_ before sleeping, so a change queued during this turn is
    // not slept through.
    wake_.wait_until(lock, wake_at, [&] {
      return stop_ || settings_dirty_ || !changes_.empty() ||
             (!batch_running_ && !pending_.empty());
    });
  }

  watch_.reset();  // no more notifications
  bool ending;
  {
    std::lock_guard lock(mutex_);
    ending = ending_;
  }
  // Files taken already are under way: they convert, unless the program is ending.
  if (!ending) start_batch();
  // Saved before the lock file is let go, because the process that takes over loads the memory as
  // soon as it has the lock.
  memory_.save();
  lock_.reset();
  std::lock_guard lock(mutex_);
  owner_ = false;
  // Files still settling were not remembered, so a later start lists them as arrivals.
  settling_count_ = 0;
}

}  // namespace tf
