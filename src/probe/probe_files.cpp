// probe_files: the whole probe command, from the given paths (walked, or listed rows read again)
// to records with ids, the files read a few at a time beside each other; answered whole or
// streamed as the files are read (probe_files.h).

#include "probe/probe_files.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "probe/file_paths.h"
#include "probe/probe.h"
#include "probe/texts.h"
#include "runtime/engine_slots.h"

namespace tf {

namespace fs = std::filesystem;

namespace {

// Files the walk may be ahead of the reads: the walk waits beyond this, so a library's paths
// are never all held twice.
constexpr std::size_t kWaitingFiles = 4096;
// How often a waiting reader looks at the stop flag and tells its progress.
constexpr std::chrono::milliseconds kLookEvery{50};

// The record of a file the engine is not run on.
Json unread_record(const fs::path& path, const char* error) {
  return {{"path", text::utf8_lossy(platform::path_text(path))},
          {"name", text::utf8_lossy(platform::path_text(path.filename()))},
          {"ext", ""},
          {"size", 0},
          {"error", tr(error)}};
}

// Every given path as one file, in order, with the folder `folder_of` gives for it.
ExpandedPaths as_listed(const std::vector<std::string>& paths, const ListedFolderFn& folder_of,
                        std::size_t limit) {
  ExpandedPaths listed;
  for (const std::string& p : paths) {
    if (p.empty()) continue;
    if (listed.files.size() == limit)
      ++listed.left_out;
    else {
      listed.files.push_back(platform::path_from_text(p));
      listed.folders.push_back(folder_of ? platform::path_from_text(folder_of(p)) : fs::path());
    }
  }
  return listed;
}

// A text the page was given for a name that is not UTF-8 stands for that name's bytes. A text
// given again adds nothing: all the names under it came in with its first mention.
std::vector<std::string> handed_back(const std::vector<std::string>& paths, const FilePaths& kept) {
  std::vector<std::string> real;
  std::unordered_set<std::string> looked_up;
  for (const std::string& p : paths) {
    std::vector<std::string> handed = kept.handed_in(p);
    if (handed.empty()) {
      real.push_back(p);
    } else if (looked_up.insert(p).second) {
      real.insert(real.end(), handed.begin(), handed.end());
    }
  }
  return real;
}

struct Found {
  fs::path file, folder;
};

// One file's read, on a thread of its own.
struct Read {
  Found found;
  Json record;
  bool done = false;  // guarded by Reading::mutex_
  std::thread thread;
};

using ReadFn = std::function<void(Found& found, Json& record)>;

// The files between the walk and the reads, and the reads under way: a window of kProbeWindow
// consecutive files (file k + 6 starts once file k and all before it are done). Each read also
// holds one of the program's engine slots, taken before its thread is made, so a hundred calls
// at once run at most that many engines and probe threads.
class Reading {
 public:
  Reading(const EngineLocation& engine, EngineSlots& slots, const ProbeStreamOptions& options)
      : engine_(engine), slots_(slots), options_(options) {}
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  ~Reading() {
    for (auto& read : window_)  // a running thread is never destroyed, whatever happens
      if (read->thread.joinable()) read->thread.join();
  }

  // The walk's side. Waits while the reads are far behind; false once they stopped.
  bool push(const fs::path& file, const fs::path& folder) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [this] { return waiting_.size() < kWaitingFiles || ending_; });
    if (ending_) return false;
    waiting_.push_back({file, folder});
    ++progress_.total;
    changed_.notify_all();
    return true;
  }
  // The walk is over, with these counts (its files, when it kept them, are read in order).
  void walked(ExpandedPaths&& walk) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < walk.files.size(); ++i)
      waiting_.push_back({std::move(walk.files[i]), std::move(walk.folders[i])});
    progress_.total += walk.files.size();
    progress_.left_out = walk.left_out;
    progress_.left_out_at_least = walk.left_out_at_least;
    progress_.too_deep = walk.too_deep;
    progress_.too_deep_at_least = walk.too_deep_at_least;
    progress_.walking = false;
    changed_.notify_all();
  }
  void expect_walk() { progress_.walking = true; }

  // Reads until every file found is read or the stop flag is set; each record goes to `read`
  // in order, on this thread.
  ProbeSummary run(const ProbeProgressFn& progress, const ReadFn& read) {
    auto tell = [&](std::unique_lock<std::mutex>& lock) {
      if (!progress) return;
      const ProbeProgress now = progress_;
      lock.unlock();
      progress(now);
      lock.lock();
    };
    bool stopped = false;
    std::unique_lock lock(mutex_);
    tell(lock);
    for (;;) {
      changed_.wait_for(lock, kLookEvery, [this] {
        return stop_seen() || (!window_.empty() && window_.front()->done) ||
               (window_.size() < kProbeWindow && !waiting_.empty()) || over();
      });
      if (stop_seen()) {
        stopped = true;
        break;
      }
      bool moved = false;
      while (!window_.empty() && window_.front()->done) {
        std::unique_ptr<Read> r = std::move(window_.front());
        window_.pop_front();
        lock.unlock();
        if (r->thread.joinable()) r->thread.join();
        read(r->found, r->record);
        lock.lock();
        ++progress_.done;
        tell(lock);
        moved = true;
      }
      if (window_.size() < kProbeWindow && !waiting_.empty()) {
        auto r = std::make_unique<Read>(Read{std::move(waiting_.front()), {}, false, {}});
        waiting_.pop_front();
        space_.notify_all();
        lock.unlock();
        const bool started = start(*r);
        lock.lock();
        if (!started) {
          stopped = true;  // no engine slot came before the stop
          break;
        }
        window_.push_back(std::move(r));
        continue;
      }
      if (over()) break;
      if (!moved) tell(lock);
    }
    ending_ = true;
    space_.notify_all();
    lock.unlock();
    // The reads under way when the stop came end (each within the time limit) and their
    // records are dropped: what was handed on is all that is kept.
    for (auto& r : window_)
      if (r->thread.joinable()) r->thread.join();
    window_.clear();
    lock.lock();
    if (!stopped) tell(lock);
    return {progress_, stopped};
  }

  // Ends the walk's waiting in push (the walk's thread is joined by the caller).
  void end() {
    std::lock_guard lock(mutex_);
    ending_ = true;
    space_.notify_all();
  }

 private:
  bool stop_seen() const { return options_.stop && options_.stop->is_set(); }
  bool over() const { return !progress_.walking && waiting_.empty() && window_.empty(); }

  Json record_of(const fs::path& file) const {
    try {
      if (!options_.listed) return probe_file(file, engine_, options_.time_limit, options_.covers);
      std::error_code ec;
      const fs::file_status status = fs::status(file, ec);
      if (!fs::exists(status)) return unread_record(file, kSourceGoneMessage);
      if (!fs::is_regular_file(status)) return unread_record(file, kProbeFailedMessage);
      return probe_file(file, engine_, options_.time_limit, options_.covers);
    } catch (const std::exception&) {
      return unread_record(file, kProbeFailedMessage);
    }
  }

  // Starts reading `r` once an engine slot is free; false when the stop came first.
  bool start(Read& r) {
    std::optional<EngineSlots::Slot> slot = slots_.acquire(options_.stop);
    if (!slot) return false;
    auto finished = [this, &r](Json record) {
      std::lock_guard lock(mutex_);
      r.record = std::move(record);
      r.done = true;
      changed_.notify_all();
    };
    try {
      r.thread = std::thread(
          [this, &r, finished, slot = std::move(*slot)] { finished(record_of(r.found.file)); });
    } catch (const std::system_error&) {
      // No thread to be had (a thread or process limit): this file is read here instead.
      std::optional<EngineSlots::Slot> here = slots_.acquire(options_.stop);
      finished(record_of(r.found.file));
    }
    return true;
  }

  const EngineLocation& engine_;
  EngineSlots& slots_;
  const ProbeStreamOptions& options_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a file found, a read done, the walk over
  std::condition_variable space_;    // room in `waiting_`, or the reads ended
  std::deque<Found> waiting_;
  std::deque<std::unique_ptr<Read>> window_;  // touched only by run's thread
  ProbeProgress progress_;
  bool ending_ = false;
};

// Walks (or lists) what `paths` name into `reading`: on a thread of its own when `overlap`
// and one can be made (returned, to be joined), else here, before the reads.
std::optional<std::thread> feed(Reading& reading, const std::vector<std::string>& paths,
                                const ProbeStreamOptions& options, bool overlap) {
  if (options.listed) {
    reading.walked(as_listed(paths, options.listed_folder, options.limit));
    return std::nullopt;
  }
  if (overlap) {
    reading.expect_walk();
    try {
      return std::thread([&reading, paths, &options] {
        FoundFileFn hand_on = [&reading](const fs::path& file, const fs::path& folder) {
          return reading.push(file, folder);
        };
        ExpandedPaths counts = ExpandedPaths{};
        try {
          counts =
              walk_paths(paths, hand_on, options.limit, options.look_limit, options.output_folder);
        } catch (const std::exception&) {
          // Out of memory in the walk: what was found is read, nothing more.
        }
        reading.walked(std::move(counts));
      });
    } catch (const std::system_error&) {
      // No thread for the walk: it is done first.
    }
  }
  reading.walked(expand_paths(paths, options.limit, options.look_limit, options.output_folder));
  return std::nullopt;
}

}  // namespace

Json probe_files(const std::vector<std::string>& paths, const EngineLocation& engine,
                 EngineSlots& slots, FilePaths& kept, std::chrono::milliseconds time_limit,
                 const ProbeProgressFn& progress, const std::optional<fs::path>& output_folder,
                 bool listed, const ListedFolderFn& listed_folder, CoverMemo* covers) {
  const ProbeStreamOptions options{.time_limit = time_limit,
                                   .output_folder = output_folder,
                                   .listed = listed,
                                   .listed_folder = listed_folder,
                                   .covers = covers};
  Reading reading(engine, slots, options);
  (void)feed(reading, handed_back(paths, kept), options, /*overlap=*/false);
  std::vector<Found> files;
  std::vector<Json> records;
  (void)reading.run(progress, [&](Found& found, Json& record) {
    files.push_back(std::move(found));
    records.push_back(std::move(record));
  });

  // Ids are drawn once every file is read, so one call's ids are consecutive.
  std::uint64_t id = kept.take_ids(records.size());
  Json out = Json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string bytes = platform::path_text(files[i].file);
    kept.remember(id, bytes);
    const std::string folder = platform::path_text(files[i].folder);
    kept.remember_folder(id, bytes, folder);
    records[i]["folder"] = text::utf8_lossy(folder);
    records[i]["id"] = id++;
    out.push_back(std::move(records[i]));
  }
  return out;
}

std::shared_ptr<platform::CancelFlag> ProbeStops::enroll(std::uint64_t ticket) {
  auto flag = std::make_shared<platform::CancelFlag>();
  std::lock_guard lock(mutex_);
  if (auto it = std::find(early_.begin(), early_.end(), ticket); it != early_.end()) {
    early_.erase(it);
    flag->set();
  }
  running_.emplace(ticket, flag);
  return flag;
}

void ProbeStops::remove(std::uint64_t ticket, const platform::CancelFlag* flag) {
  std::lock_guard lock(mutex_);
  auto [begin, end] = running_.equal_range(ticket);
  for (auto it = begin; it != end; ++it)
    if (it->second.get() == flag) {
      running_.erase(it);
      return;
    }
}

void ProbeStops::stop(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  auto [begin, end] = running_.equal_range(ticket);
  if (begin == end) {
    if (std::find(early_.begin(), early_.end(), ticket) != early_.end()) return;
    early_.push_back(ticket);
    if (early_.size() > kEarlyStops) early_.pop_front();
    return;
  }
  for (auto it = begin; it != end; ++it) it->second->set();
}

void ProbeStops::stop_all() {
  std::lock_guard lock(mutex_);
  for (auto& [ticket, flag] : running_) flag->set();
}

ProbeSummary probe_files_streamed(const std::vector<std::string>& paths,
                                  const EngineLocation& engine, EngineSlots& slots, FilePaths& kept,
                                  const ProbeStreamOptions& options,
                                  const ProbeProgressFn& progress, const ProbeRecordFn& record) {
  Reading reading(engine, slots, options);
  std::optional<std::thread> walk = feed(reading, handed_back(paths, kept), options, true);
  struct JoinWalk {  // the walk's thread ends once the reading has ended, whatever happens
    Reading& reading;
    std::optional<std::thread>& walk;
    ~JoinWalk() {
      if (!walk) return;
      reading.end();
      walk->join();
    }
  } join_walk{reading, walk};
  std::uint64_t id = kept.take_ids(options.limit);
  return reading.run(progress, [&](Found& found, Json& rec) {
    const std::string bytes = platform::path_text(found.file);
    kept.remember(id, bytes);
    const std::string folder = platform::path_text(found.folder);
    kept.remember_folder(id, bytes, folder);
    rec["folder"] = text::utf8_lossy(folder);
    rec["id"] = id++;
    record(std::move(rec));
  });
}

}  // namespace tf
