/*
 * Picks the base folders for settings, the engine, finished output and downloaded updates.
 * Candidates are tried in a fixed order, with environment variables ahead of the known folders for
 * application data but behind the Music known folder. Paths are only computed: nothing here
 * creates a folder or checks that it exists. The last resort is a path relative to the current
 * directory, so the Result functions always give a value.
 */
#include "platform/folders.h"

#include <windows.h>
// after windows.h, which they need
#include <shlobj.h>

#include <optional>

#include "platform/windows/wide.h"

namespace tf::platform {

namespace {

namespace fs = std::filesystem;

// A relative value counts as unset, since its meaning would shift with the current directory:
// APPDATA=data is ignored, D:\data is used.
std::optional<fs::path> absolute_env(const wchar_t* name) {
  auto v = windows::env_wide(name);
  if (!v || v->empty()) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::optional<fs::path> out;
  // KF_FLAG_DONT_VERIFY returns the path even when the folder does not exist yet.
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path && *path)
    out = fs::path(path);
  // The caller must free the string whether or not the call succeeded; a null pointer is allowed.
  CoTaskMemFree(path);
  return out;
}

// %APPDATA%, else the roaming application data known folder.
std::optional<fs::path> roaming() {
  if (auto p = absolute_env(L"APPDATA")) return p;
  return known_folder(FOLDERID_RoamingAppData);
}

// %LOCALAPPDATA%, else the local application data known folder.
std::optional<fs::path> local() {
  if (auto p = absolute_env(L"LOCALAPPDATA")) return p;
  return known_folder(FOLDERID_LocalAppData);
}

// The user's temporary folder: GetTempPath2W where the system has it (it keeps a service's
// files out of the shared folder), else GetTempPathW.
std::optional<fs::path> temporary_folder() {
  using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  // Looked up at run time, because linking to it directly would keep the program from starting on
  // a system without it.
  auto get = reinterpret_cast<GetTempPath2>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = get ? get(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
  // Success gives the length without the null, at most 260 here. A larger number is the size a
  // longer path would need, and the buffer then holds no usable path.
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  fs::path p(std::wstring(buffer, n));
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

fs::path roaming_or_here() {
  return roaming().value_or(fs::path("."));
}

}  // namespace

Result<fs::path> config_base() {
  return roaming_or_here();
}

Result<fs::path> engine_base() {
  if (auto p = local()) return *p;
  return roaming_or_here() / "Tonefold";
}

Result<fs::path> default_output_folder() {
  // The known folder comes first because it follows a Music folder the user has moved, say to
  // D:\Music, which the profile path would miss.
  if (auto music = known_folder(FOLDERID_Music)) return *music / "Tonefold";
  if (auto home = absolute_env(L"USERPROFILE")) return *home / "Music" / "Tonefold";
  return fs::path("Music") / "Tonefold";
}

Result<fs::path> update_cache_dir() {
  if (auto temp = temporary_folder()) return *temp / "Tonefold" / "updates";
  if (auto p = local()) return *p / "Tonefold" / "updates";
  return roaming_or_here() / "Tonefold" / "updates";
}

std::string installer_file_name(const std::string& version) {
  return "Tonefold-setup-" + version + ".exe";
}

std::optional<std::filesystem::path> reader_program() {
  return std::nullopt;
}

}  // namespace tf::platform
