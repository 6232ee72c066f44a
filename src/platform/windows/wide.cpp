/*
 * Converts text between UTF-8 and UTF-16, and fetches system error messages and environment
 * variables through the wide calls. Both widening functions go through to_wide, differing in the
 * flags they pass and in whether a failure becomes an empty string or nullopt. Each conversion
 * first asks for the length, then fills a string of that size.
 */
#include "platform/windows/wide.h"

#include <climits>
#include <vector>

namespace tf::platform::windows {

namespace {

std::optional<std::wstring> to_wide(std::string_view utf8, DWORD flags) {
  // The system call fails on a zero length, so without this widen_exact would report empty text as
  // invalid.
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int in = static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), in, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, flags, utf8.data(), in, out.data(), n) != n) return std::nullopt;
  return out;
}

}  // namespace

std::wstring widen(std::string_view utf8) {
  return to_wide(utf8, 0).value_or(std::wstring());
}

std::optional<std::wstring> widen_exact(std::string_view utf8) {
  return to_wide(utf8, MB_ERR_INVALID_CHARS);
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int in = static_cast<int>(wide.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  if (message.empty()) return "system error " + std::to_string(code);
  return narrow(message);
}

std::optional<std::wstring> env_wide(const wchar_t* name) {
  std::vector<wchar_t> buf(256);
  for (;;) {
    // An empty value also returns 0, so the last error is cleared first; a stale code could
    // otherwise make it look unset.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    // On success n excludes the terminator, but for a short buffer it includes it: 300 characters
    // give 301 first, then 300 after the resize.
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(n);
  }
}

}  // namespace tf::platform::windows
