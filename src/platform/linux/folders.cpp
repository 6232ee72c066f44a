#include "platform/folders.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/texts.h"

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

// This user's home folder in the user database; nullopt when there is no entry or it names none.
std::optional<std::string> database_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

// $HOME, else the user database's entry (an empty HOME counts as unset: "$HOME/.config" would
// otherwise become "/.config" at the root of the file system). Never a relative folder.
Result<fs::path> home() {
  const char* v = std::getenv("HOME");
  std::optional<std::string> found = v && *v ? std::optional<std::string>(v) : database_home();
  if (!found) return fail(tr(kNoHomeMessage));
  if ((*found)[0] != '/') return fail(tr(kHomeNotAbsoluteMessage, {{"folder", *found}}));
  return fs::path(*found);
}

}  // namespace

Result<fs::path> config_base() {
  if (auto p = absolute_env("XDG_CONFIG_HOME")) return *p;
  Result<fs::path> h = home();
  if (!h) return h;
  return *h / ".config";
}

Result<fs::path> engine_base() {
  if (auto p = absolute_env("XDG_DATA_HOME")) return *p;
  Result<fs::path> h = home();
  if (!h) return h;
  return *h / ".local" / "share";
}

Result<fs::path> default_output_folder() {
  Result<fs::path> h = home();
  if (!h) return h;
  // GLib reads user-dirs.dirs once per process and caches it; that is also when we want it.
  // Its "$HOME" is its own home folder, which differs from ours when HOME is empty: then its
  // answer would be about another folder.
  if (fs::path(g_get_home_dir()) == *h) {
    const char* music = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
    if (music && music[0] == '/') return fs::path(music) / "Tonefold";
  }
  return *h / "Music" / "Tonefold";
}

Result<fs::path> update_cache_dir() {
  if (auto p = absolute_env("XDG_CACHE_HOME")) return *p / "Tonefold" / "updates";
  Result<fs::path> h = home();
  if (!h) return h;
  return *h / ".cache" / "Tonefold" / "updates";
}

std::string installer_file_name(const std::string& version) {
  return "Tonefold-setup-" + version + ".run";
}

std::optional<fs::path> reader_program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const fs::path folder = self.parent_path(), above = folder.parent_path();
  for (const fs::path& p : {folder / "tonefold-reader", above / "reader" / "tonefold-reader",
                            above / "libexec" / "tonefold" / "tonefold-reader"})
    if (fs::is_regular_file(p, ec)) return p;
  return std::nullopt;
}

}  // namespace tf::platform
