/*
 * Reads what Windows holds about the running process and its user, and hands it on as narrow
 * strings: one environment variable, the preferred UI languages and the command line's arguments.
 * The system answers in UTF-16, so results pass through windows::narrow on the way out. A failed
 * query shows as no value or an empty list, never as an error.
 */
#include "platform/environment.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "platform/windows/wide.h"

namespace tf::platform {

namespace {

// A high surrogate must be followed at once by a low one: d83d dc4d passes, while d83d or dc4d
// alone fails. Windows does not enforce this in variables, so env_value checks before it narrows.
bool valid_utf16(std::wstring_view w) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    const wchar_t c = w[i];
    if (c >= 0xd800 && c <= 0xdbff) {
      if (i + 1 >= w.size() || w[i + 1] < 0xdc00 || w[i + 1] > 0xdfff) return false;
      ++i;
    } else if (c >= 0xdc00 && c <= 0xdfff) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> env_value(const char* name) {
  std::optional<std::wstring> v = windows::env_wide(windows::widen(name).c_str());
  if (!v || !valid_utf16(*v)) return std::nullopt;
  return windows::narrow(*v);
}

}  // namespace tf::platform

namespace tf::platform {

std::vector<std::string> ui_languages() {
  // A list of names, each ended by a NUL, the list ended by one more.
  ULONG count = 0;
  ULONG length = 0;
  // Without a buffer the call only reports the length needed, closing NULs included; the second
  // call below fills a buffer of that size.
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &length) || length == 0 ||
      length > 4096)
    return {};
  std::wstring buffer(length, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &length)) return {};
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < buffer.size() && buffer[start] != L'\0') {
    std::size_t end = buffer.find(L'\0', start);
    if (end == std::wstring::npos) end = buffer.size();
    out.push_back(windows::narrow(std::wstring_view(buffer).substr(start, end - start)));
    start = end + 1;
  }
  if (out.empty()) {
    // Older systems: the user's one default UI language.
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    if (LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                         LOCALE_NAME_MAX_LENGTH, 0) > 0)
      out.push_back(windows::narrow(name));
  }
  return out;
}

std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return {};
  std::vector<std::string> out;
  // Index 0 is the program's own name, so `tool a b` gives just a and b.
  for (int i = 1; i < count; ++i) out.push_back(windows::narrow(wide[i]));
  LocalFree(wide);
  return out;
}

}  // namespace tf::platform
