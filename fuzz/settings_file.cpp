// settings.json as read at start; a file that reads must write back to the same record, and
// any JSON may come as a patch from the page.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "storage/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const tf::Settings defaults = tf::Settings::defaults("/home/user/Music/Tonefold");
  if (auto s = tf::parse_settings(text, defaults)) {
    auto again = tf::parse_settings(tf::settings_file_text(*s), defaults);
    if (!again || !(*again == *s)) std::abort();  // what we write, we read back the same
  }
  tf::Json patch = tf::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  tf::Settings s;
  tf::apply_patch(s, patch);
  (void)tf::settings_file_text(s);
  return 0;
}
