// history.json as every history operation reads it, then the reads that listing and removing
// make of each entry, and the whole list written back.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "storage/history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<tf::Json> items = tf::parse_history(text);
  for (tf::Json& e : items) {
    if (!e.is_object()) continue;
    auto it = e.find("file");
    if (it != e.end() && it->is_string()) (void)it->get_ref<const std::string&>().size();
    e["exists"] = false;
  }
  // Written back entry by entry as every write does (invalid UTF-8 replaced).
  for (const tf::Json& e : items) (void)e.dump(-1, ' ', false, tf::Json::error_handler_t::replace);
  return 0;
}
