#pragma once
// The watch service: files that arrive in the watched folders of the settings are converted by
// themselves, each once. A file is taken when it is complete (its size and time of last write
// unchanged for the settle time, it can be opened for reading, the probe reads it), converted
// with the settings of that moment in a batch of the service's own, and remembered (see
// memory.h) so that no restart converts it again. Outputs, partial files and temporary names
// are never taken (arrivals.h).
//
// One thread of its own judges the files; the platform's folder watch reports arrivals on
// another; probes run on the service's thread, conversions as tasks. Only one process at a
// time watches (a lock file in the data folder): another one waits for it to end. Every member
// function is safe from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "convert/batch.h"
#include "platform/files.h"
#include "platform/folder_watch.h"
#include "watch/arrivals.h"
#include "watch/memory.h"

namespace tf {

class CoverMemo;
class EngineLocation;
class EngineSlots;
class EventChannel;
class FilePaths;
class SharedSettings;
class TaskTracker;

// How long a file's size and time of last write must stay as they are before it counts as
// complete, and how often every watched folder is listed again (for file systems that send
// no notifications, and for notifications lost to an overflow).
inline constexpr std::chrono::milliseconds kSettleTime{5000};
inline constexpr std::chrono::milliseconds kRescanInterval{60000};
// The most files waiting to settle at once; more wait for a later listing.
inline constexpr std::size_t kMaxSettling = 20000;

struct WatchTimes {
  std::chrono::milliseconds settle = kSettleTime;
  std::chrono::milliseconds rescan = kRescanInterval;
  // The times of a run whose settle time was shortened (TFD_WATCH_SETTLE_MS, for tests): the
  // folders are listed again ten times as often as files settle, at most kRescanInterval apart.
  static WatchTimes with_settle(std::chrono::milliseconds settle);
};

// What the service works with, all owned by the app.
struct WatchServices {
  SharedSettings& settings;
  const EventChannel& events;
  const EngineLocation& engine;
  EngineSlots& engine_slots;
  FilePaths& file_paths;
  CoverMemo* covers;
  BatchServices batch;  // its listener and announce_end are the service's own
  TaskTracker& tasks;
  std::filesystem::path data_folder;  // watched.json and watch.lock
};

class WatchService : private OutcomeListener {
 public:
  WatchService(WatchServices services, WatchTimes times);
  ~WatchService();  // stop(true)
  WatchService(const WatchService&) = delete;
  WatchService& operator=(const WatchService&) = delete;

  // Starts watching the folders of the settings; nothing when it watches already.
  void start();
  // Stops taking files and waits for the service's thread: no file is taken and no batch
  // starts after it returns, files taken already convert. With `ending` (the program's end,
  // App::end_conversions, which then stops the conversions) it does not wait for a probe
  // under way, starts nothing more, and a file stopped then is taken again at the next start.
  void stop(bool ending = false);
  // Blocks until the watching is stopped (at once when it is not on).
  void wait_stopped();
  // The settings were saved: the watched folders are looked at again.
  void settings_changed();
  // The "watch" event's payload for now (events/payloads.h).
  Json status() const;

 private:
  struct Settling {
    std::filesystem::path path;
    WatchRoot root;
    std::optional<FileState> state;
    std::chrono::steady_clock::time_point since;
  };
  struct Taken {
    std::filesystem::path path;
    FileState state;
  };

  void run();
  void apply_settings(std::chrono::steady_clock::time_point now);
  const WatchRoot* root_of(const std::filesystem::path& given) const;
  void consider(const WatchRoot& root, const std::filesystem::path& path,
                std::chrono::steady_clock::time_point now, bool listed);
  void list_again(const WatchRoot& root, std::chrono::steady_clock::time_point now);
  std::vector<Settling> settled(std::chrono::steady_clock::time_point now);
  void take(std::vector<Settling> files);
  void start_batch();
  void outcome(const Item& item, const Result<JobResult>& result) override;
  void publish();

  WatchServices services_;
  const WatchTimes times_;
  WatchMemory memory_;

  // Between the service's thread and the callers, the folder watch and the batch workers.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool on_ = false;
  bool stop_ = false;
  bool ending_ = false;
  bool owner_ = false;
  bool settings_dirty_ = true;
  bool batch_running_ = false;
  std::vector<platform::FolderChange> changes_;
  std::map<std::uint64_t, Taken> in_flight_;  // file id -> the source as it was taken
  std::set<std::string> taken_;               // path_key of files taken and not ended
  std::vector<Item> pending_;                 // probed, waiting for the next batch
  std::size_t settling_count_ = 0;
  std::vector<WatchRoot> roots_shown_;
  std::thread thread_;

  // The service's thread alone.
  std::optional<platform::FileLock> lock_;
  std::unique_ptr<platform::FolderWatch> watch_;
  std::vector<WatchRoot> roots_;
  std::optional<std::filesystem::path> output_;
  std::map<std::string, Settling> settling_;  // path_key -> file
  std::optional<Json> last_status_;
};

}  // namespace tf
