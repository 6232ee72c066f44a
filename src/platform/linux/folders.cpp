#include "platform/folders.h"

#include <glib.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tf::platform {

namespace {

namespace fs = std::filesystem;

// Raw bytes are fine for paths; only an absolute value counts for the XDG variables, as the
// base directory specification asks (a relative one is to be ignored).
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

// An empty HOME is treated like a missing one: "$HOME/.config" would otherwise become
// "/.config" at the root of the file system.
std::optional<fs::path> home() {
  const char* v = std::getenv("HOME");
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

}  // namespace

fs::path config_base() {
  if (auto p = absolute_env("XDG_CONFIG_HOME")) return *p;
  if (auto h = home()) return *h / ".config";
  return ".";
}

fs::path engine_base() {
  if (auto p = absolute_env("XDG_DATA_HOME")) return *p;
  if (auto h = home()) return *h / ".local" / "share";
  return config_base() / "Tonefold";
}

fs::path default_output_folder() {
  auto h = home();
  if (!h) return fs::path("Music") / "Tonefold";
  // GLib reads user-dirs.dirs once per process and caches it; that is also when we want it.
  const char* music = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
  if (music && *music) return fs::path(music) / "Tonefold";
  return *h / "Music" / "Tonefold";
}

fs::path update_cache_dir() {
  if (auto p = absolute_env("XDG_CACHE_HOME")) return *p / "Tonefold" / "updates";
  if (auto h = home()) return *h / ".cache" / "Tonefold" / "updates";
  // No home at all: keep the installers inside our own data folder rather than anywhere shared.
  return config_base() / "Tonefold" / "updates";
}

std::string installer_file_name(const std::string& version) {
  return "Tonefold-setup-" + version + ".run";
}

}  // namespace tf::platform
