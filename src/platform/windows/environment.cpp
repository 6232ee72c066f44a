/*
 * Looks up an environment variable and returns it as UTF-8, or nothing when the lookup fails or
 * the value has an unpaired surrogate.
 */
#include "platform/environment.h"

#include "platform/windows/wide.h"

namespace tf::platform {

namespace {

bool valid_utf16(std::wstring_view w) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    const wchar_t c = w[i];
    if (c >= 0xd800 && c <= 0xdbff) {
      if (i + 1 >= w.size() || w[i + 1] < 0xdc00 || w[i + 1] > 0xdfff) return false;
      // Skips the low half, which the next pass would otherwise reject as unpaired.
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
