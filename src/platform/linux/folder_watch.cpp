#include "platform/folder_watch.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/files.h"

namespace tf::platform {

namespace {

// How often a folder that is missing, or was replaced by another of its name, is looked for:
// a file monitor follows the folder it was made on, not its name.
constexpr guint kRootCheckMs = 2000;

bool hidden_name(const std::string& name) {
  return !name.empty() && name[0] == '.';
}

}  // namespace

// Everything but the constructor's hand-over lives on the watch's thread: the roots, their
// monitors and every signal of theirs (monitors deliver to the thread-default context of the
// thread that made them, which is the watch's own).
struct FolderWatch::Impl {
  struct Root;
  struct Dir {
    Impl* impl = nullptr;
    Root* root = nullptr;
    std::string path;  // bytes
    int depth = 0;
    GFileMonitor* monitor = nullptr;
  };
  struct Root {
    std::filesystem::path given;
    bool subfolders = false;
    std::optional<FileId> id;                          // the folder followed now; nullopt: missing
    std::map<std::string, std::unique_ptr<Dir>> dirs;  // path bytes -> its monitor
  };

  FolderChangeSink sink;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::map<std::string, std::unique_ptr<Root>> roots;  // path bytes of the given root

  void report(FolderChange::Kind kind, const Root& root, const std::filesystem::path& path) {
    sink(FolderChange{kind, root.given, path});
  }

  static void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event,
                         gpointer data) {
    auto* dir = static_cast<Dir*>(data);
    dir->impl->changed(*dir, file, other, event);
  }

  void changed(Dir& dir, GFile* file, GFile* other, GFileMonitorEvent event) {
    GFile* target = event == G_FILE_MONITOR_EVENT_RENAMED ? other : file;
    Root& root = *dir.root;
    const int depth = dir.depth;
    if (event == G_FILE_MONITOR_EVENT_RENAMED || event == G_FILE_MONITOR_EVENT_DELETED ||
        event == G_FILE_MONITOR_EVENT_MOVED_OUT) {
      if (char* gone = g_file_get_path(file)) {
        drop_tree(root, gone);  // `dir` may be gone after this
        g_free(gone);
      }
    }
    switch (event) {
      case G_FILE_MONITOR_EVENT_CREATED:
      case G_FILE_MONITOR_EVENT_CHANGED:
      case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
      case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
      case G_FILE_MONITOR_EVENT_MOVED_IN:
      case G_FILE_MONITOR_EVENT_RENAMED:
        break;
      default:
        return;
    }
    if (!target) return;
    char* raw = g_file_get_path(target);
    if (!raw) return;
    const std::string path = raw;
    g_free(raw);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      // A folder moved in brings its files with it, and nothing announces them one by one.
      if (!root.subfolders || depth >= kWatchDepthLimit) return;
      if (root.dirs.count(path)) return;
      if (hidden_name(std::filesystem::path(path).filename().string())) return;
      follow_tree(root, path, depth + 1);
      report(FolderChange::Kind::rescan, root, root.given);
    } else if (S_ISREG(st.st_mode)) {
      report(FolderChange::Kind::arrived, root, std::filesystem::path(path));
    }
  }

  void follow(Root& root, const std::string& path, int depth) {
    if (root.dirs.size() >= kWatchFolderLimit || root.dirs.count(path)) return;
    GFile* file = g_file_new_for_path(path.c_str());
    GFileMonitor* monitor =
        g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(file);
    if (!monitor) return;
    auto dir = std::make_unique<Dir>();
    dir->impl = this;
    dir->root = &root;
    dir->path = path;
    dir->depth = depth;
    dir->monitor = monitor;
    g_signal_connect(monitor, "changed", G_CALLBACK(on_changed), dir.get());
    root.dirs.emplace(path, std::move(dir));
  }

  // `path` and, with subfolders, the folders below it (no links, no hidden folders).
  void follow_tree(Root& root, const std::string& path, int depth) {
    follow(root, path, depth);
    if (!root.subfolders || depth >= kWatchDepthLimit) return;
    std::error_code ec;
    std::filesystem::directory_iterator it(path, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (root.dirs.size() >= kWatchFolderLimit) return;
      std::error_code type_ec;
      if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
      if (hidden_name(it->path().filename().string())) continue;
      follow_tree(root, it->path().string(), depth + 1);
    }
  }

  static void unfollow(Dir& dir) {
    g_signal_handlers_disconnect_by_data(dir.monitor, &dir);
    g_file_monitor_cancel(dir.monitor);
    g_object_unref(dir.monitor);
  }

  // Stops following `path` and every folder below it.
  void drop_tree(Root& root, const std::string& path) {
    for (auto it = root.dirs.begin(); it != root.dirs.end();) {
      const std::string& p = it->first;
      const bool under =
          p == path ||
          (p.size() > path.size() && p.compare(0, path.size(), path) == 0 && p[path.size()] == '/');
      if (under && p != platform::path_text(root.given)) {
        unfollow(*it->second);
        it = root.dirs.erase(it);
      } else {
        ++it;
      }
    }
  }

  void drop_all(Root& root) {
    for (auto& [path, dir] : root.dirs) unfollow(*dir);
    root.dirs.clear();
  }

  // Takes up a root that came (back) and lets go of one that went.
  void check(Root& root) {
    std::optional<FileId> now;
    std::error_code ec;
    if (std::filesystem::is_directory(root.given, ec)) now = file_id(root.given);
    if (now == root.id) return;
    drop_all(root);
    root.id = now;
    if (now) {
      follow_tree(root, root.given.string(), 0);
      report(FolderChange::Kind::rescan, root, root.given);
    }
  }

  static gboolean on_check(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    for (auto& [key, root] : impl->roots) impl->check(*root);
    return G_SOURCE_CONTINUE;
  }

  void add(const std::filesystem::path& given, bool subfolders) {
    remove(given);
    auto root = std::make_unique<Root>();
    root->given = given;
    root->subfolders = subfolders;
    Root& r = *root;
    roots.emplace(given.string(), std::move(root));
    check(r);
  }

  void remove(const std::filesystem::path& given) {
    auto it = roots.find(given.string());
    if (it == roots.end()) return;
    drop_all(*it->second);
    roots.erase(it);
  }

  // Runs `fn` on the watch's thread.
  void post(std::function<void(Impl&)> fn) {
    if (!context) return;
    struct Call {
      Impl* impl;
      std::function<void(Impl&)> fn;
    };
    auto* call = new Call{this, std::move(fn)};
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          c->fn(*c->impl);
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
  }

  void run() {
    g_main_context_push_thread_default(context);
    GSource* timer = g_timeout_source_new(kRootCheckMs);
    g_source_set_callback(timer, on_check, this, nullptr);
    g_source_attach(timer, context);
    g_main_loop_run(loop);
    g_source_destroy(timer);
    g_source_unref(timer);
    for (auto& [key, root] : roots) drop_all(*root);
    roots.clear();
    // Calls posted after the end are dropped with the context.
    g_main_context_pop_thread_default(context);
  }
};

FolderWatch::FolderWatch(FolderChangeSink sink) : impl_(std::make_unique<Impl>()) {
  impl_->sink = std::move(sink);
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  try {
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  } catch (const std::system_error&) {
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
    impl_->loop = nullptr;
    impl_->context = nullptr;
  }
}

FolderWatch::~FolderWatch() {
  if (!impl_->thread.joinable()) return;
  // Quit from inside the loop, so a quit sent before the loop runs is not lost.
  impl_->post([](Impl& impl) { g_main_loop_quit(impl.loop); });
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

bool FolderWatch::ok() const {
  return impl_->thread.joinable();
}

void FolderWatch::add(const std::filesystem::path& root, bool subfolders) {
  impl_->post([root, subfolders](Impl& impl) { impl.add(root, subfolders); });
}

void FolderWatch::remove(const std::filesystem::path& root) {
  impl_->post([root](Impl& impl) { impl.remove(root); });
}

}  // namespace tf::platform
