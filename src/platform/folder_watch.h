#pragma once
// Notifications of what arrives in folders: the operating system's own (inotify through GIO's
// file monitors on Linux, ReadDirectoryChangesW on Windows), delivered on a thread of the
// watch's own. No notification is a promise: a caller that must not miss a file also lists
// its folders now and then, and at once when a rescan is reported.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

namespace tf::platform {

// The deepest subfolder a watch with subfolders follows, counted from its folder, and the most
// folders one watch follows (a tree beyond is left to the caller's rescans).
inline constexpr int kWatchDepthLimit = 8;
inline constexpr std::size_t kWatchFolderLimit = 4096;

struct FolderChange {
  enum class Kind {
    // `path` was created, written to, or moved or renamed into the folder.
    arrived,
    // Notifications may have been lost under `root` (an overflow, the folder itself went or
    // came back, a subfolder appeared): the caller lists it again. `path` is `root`.
    rescan,
  };
  Kind kind = Kind::arrived;
  std::filesystem::path root;  // the folder as it was given to add()
  std::filesystem::path path;
};

// Called on the watch's thread; must return quickly and must not call back into the watch.
using FolderChangeSink = std::function<void(const FolderChange&)>;

class FolderWatch {
 public:
  // Starts the watch's thread. With no thread to be had, or no notifications on this system,
  // nothing is ever reported (ok() says so) and the caller's rescans do the work.
  explicit FolderWatch(FolderChangeSink sink);
  // Stops the thread; the sink is not called once it has returned.
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool ok() const;
  // Follows `root`, and its subfolders (kWatchDepthLimit levels, links not followed) when
  // `subfolders` is set; a second add of the same root replaces the first. A root that is
  // missing, or that goes and is made again, is taken up when it is there, with a rescan.
  // Safe from any thread; the work happens on the watch's thread.
  void add(const std::filesystem::path& root, bool subfolders);
  // Stops following `root`; an unknown root is ignored. Safe from any thread.
  void remove(const std::filesystem::path& root);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tf::platform
