#include "platform/desktop_open.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <thread>

namespace tf::platform {

namespace {

namespace fs = std::filesystem;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

// GFile resolves a relative path against the working folder and escapes what a URI must.
std::string file_uri(const std::string& path) {
  GPtr<GFile> file(g_file_new_for_path(path.c_str()));
  std::unique_ptr<char, GFree> uri(g_file_get_uri(file.get()));
  return uri ? std::string(uri.get()) : std::string();
}

void launch_default(const std::string& uri) {
  if (uri.empty()) return;
  // Failure ignored: there is nobody to tell, and the caller has already answered.
  (void)g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

// Asks the file manager to show the item selected in its folder. False when no file manager
// answers on the session bus.
bool show_item(const std::string& path) {
  GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", file_uri(path).c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

fs::path containing_folder(const fs::path& file) {
  fs::path parent = file.parent_path();
  return parent.empty() ? file : parent;
}

void open_path_now(const std::string& path, bool select, bool play) {
  std::error_code ec;
  const fs::path p(path);
  const bool is_file = fs::is_regular_file(p, ec);
  if (play && is_file) return launch_default(file_uri(path));
  if (select && fs::exists(p, ec)) {
    if (show_item(path)) return;
    return launch_default(file_uri(containing_folder(p).string()));
  }
  launch_default(file_uri(is_file ? containing_folder(p).string() : path));
}

}  // namespace

void open_path(const std::string& path, bool select, bool play) {
  std::thread([path, select, play] { open_path_now(path, select, play); }).detach();
}

void open_url(const std::string& url) {
  if (url.size() < 8 || url.compare(0, 8, "https://") != 0) return;
  std::thread([url] { launch_default(url); }).detach();
}

}  // namespace tf::platform
