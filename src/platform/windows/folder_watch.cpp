/*
 * Watches folders for new and changed files and reports them to one sink. Adding a root starts a
 * thread that opens the folder, waits for change records and turns them into `arrived` for a file
 * or `rescan` when the root must be listed again; removing the root signals its stop event and
 * joins the thread. The sink runs on these threads, so calls for different roots can overlap. It
 * must not remove the root it is being called for, since that thread would then join itself.
 */
#include "platform/folder_watch.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/windows/wide.h"

namespace tf::platform {

using windows::Handle;

namespace {

// How long a root that cannot be opened (missing, on a share that went) waits before the next
// try.
constexpr DWORD kReopenMs = 2000;
// ReadDirectoryChangesW refuses a larger buffer for a folder on a network share.
constexpr DWORD kBufferBytes = 64 * 1024;

}  // namespace

// One thread per root, each waiting on its folder's change records and on the stop event.
// ReadDirectoryChangesW follows the whole tree itself when asked; a record list that did not
// fit the buffer comes back empty, which is an overflow.
struct FolderWatch::Impl {
  // Shared with its thread through a plain pointer, so it must live at a fixed address until that
  // thread is joined. The fields other than `thread` are set before the thread starts and not
  // changed afterwards.
  struct Root {
    std::filesystem::path given;
    bool subfolders = false;
    Handle stop;
    std::thread thread;
  };

  FolderChangeSink sink;
  // Guards the map alone; the watching threads never take it.
  std::mutex mutex;
  std::map<std::wstring, std::unique_ptr<Root>> roots;  // guarded by mutex
  std::atomic<bool> working{true};

  void watch_root(Root& root) {
    // Made of DWORDs because the records must start on a DWORD boundary, which a byte buffer would
    // not promise.
    std::vector<DWORD> buffer(kBufferBytes / sizeof(DWORD));
    Handle changed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!changed) return;
    bool first = true;  // the caller lists the folder itself when it adds it
    for (;;) {
      Handle folder(CreateFileW(root.given.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                                nullptr));
      if (!folder) {
        first = false;
        if (WaitForSingleObject(root.stop.get(), kReopenMs) == WAIT_OBJECT_0) return;
        continue;
      }
      // Changes made while the folder was not open left no records, so after any failed try or
      // lost handle the whole root has to be listed again.
      if (!first) sink({FolderChange::Kind::rescan, root.given, root.given});
      first = false;
      for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = changed.get();
        ResetEvent(changed.get());
        const DWORD filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                             FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
        if (!ReadDirectoryChangesW(folder.get(), buffer.data(), kBufferBytes,
                                   root.subfolders ? TRUE : FALSE, filter, nullptr, &overlapped,
                                   nullptr))
          break;
        HANDLE waits[2] = {root.stop.get(), changed.get()};
        const DWORD got = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        // Stop was signalled, or the wait failed. The system may still write into `buffer` and
        // `overlapped`, which are locals here, so the read is cancelled and its end awaited before
        // they go away.
        if (got != WAIT_OBJECT_0 + 1) {
          CancelIoEx(folder.get(), &overlapped);
          DWORD ignored = 0;
          GetOverlappedResult(folder.get(), &overlapped, &ignored, TRUE);
          return;
        }
        DWORD bytes = 0;
        if (!GetOverlappedResult(folder.get(), &overlapped, &bytes, FALSE)) break;
        if (bytes == 0) {
          sink({FolderChange::Kind::rescan, root.given, root.given});
          continue;
        }
        const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
        for (DWORD offset = 0;;) {
          const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
          // Removals and the old name of a rename are skipped; a rename is reported under its new
          // name only.
          if (info->Action == FILE_ACTION_ADDED || info->Action == FILE_ACTION_MODIFIED ||
              info->Action == FILE_ACTION_RENAMED_NEW_NAME) {
            // The length is in bytes and the name has no terminating null: 10 bytes are 5
            // characters.
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            const std::filesystem::path path = root.given / name;
            std::error_code ec;
            // A folder moved in with its content may give one record for itself and none for the
            // files inside, so the root is rescanned.
            if (std::filesystem::is_directory(path, ec))
              sink({FolderChange::Kind::rescan, root.given, root.given});
            else
              sink({FolderChange::Kind::arrived, root.given, path});
          }
          if (info->NextEntryOffset == 0) break;
          // The offset counts from the current record, not from the start of the buffer.
          offset += info->NextEntryOffset;
          if (offset >= bytes) break;
        }
      }
      // The folder went (or the share failed): look for it again.
      if (WaitForSingleObject(root.stop.get(), kReopenMs) == WAIT_OBJECT_0) return;
    }
  }

  // Takes ownership so that the Root outlives its thread. The event is manual-reset and stays
  // signalled, so a thread busy in the sink still sees it at its next wait.
  void end(std::unique_ptr<Root> root) {
    SetEvent(root->stop.get());
    if (root->thread.joinable()) root->thread.join();
  }
};

FolderWatch::FolderWatch(FolderChangeSink sink) : impl_(std::make_unique<Impl>()) {
  impl_->sink = std::move(sink);
}

FolderWatch::~FolderWatch() {
  std::map<std::wstring, std::unique_ptr<Impl::Root>> roots;
  {
    std::lock_guard lock(impl_->mutex);
    // Emptied under the lock but joined outside it, since a join lasts as long as a sink call in
    // progress.
    roots.swap(impl_->roots);
  }
  for (auto& [key, root] : roots) impl_->end(std::move(root));
}

bool FolderWatch::ok() const {
  return impl_->working;
}

void FolderWatch::add(const std::filesystem::path& root, bool subfolders) {
  // A root added twice is replaced, so the new `subfolders` value takes effect and the old thread
  // has ended before the new one starts.
  remove(root);
  auto r = std::make_unique<Impl::Root>();
  r->given = root;
  r->subfolders = subfolders;
  r->stop = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!r->stop) return;
  Impl::Root* raw = r.get();
  try {
    r->thread = std::thread([impl = impl_.get(), raw] { impl->watch_root(*raw); });
  } catch (const std::system_error&) {
    // Never set back to true: once a thread could not be started, ok() stays false for this
    // object.
    impl_->working = false;
    return;
  }
  std::lock_guard lock(impl_->mutex);
  impl_->roots.emplace(root.native(), std::move(r));
}

void FolderWatch::remove(const std::filesystem::path& root) {
  std::unique_ptr<Impl::Root> gone;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->roots.find(root.native());
    if (it == impl_->roots.end()) return;
    gone = std::move(it->second);
    impl_->roots.erase(it);
  }
  impl_->end(std::move(gone));
}

}  // namespace tf::platform
