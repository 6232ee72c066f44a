/*
 * Parses the history text into JSON values and marks each object entry with whether its file
 * exists now, keeping the order of parse_history.
 */
#include "support/history_listing.h"

#include <filesystem>
#include <system_error>

#include "base/json.h"
#include "storage/history.h"

namespace tf::test {

std::string listing_by_value(std::string_view file_text) {
  Json list = Json::array();
  for (Json& entry : parse_history(file_text)) {
    if (!entry.is_object()) continue;
    bool exists = false;
    if (auto file = entry.find("file"); file != entry.end() && file->is_string()) {
      std::error_code ec;  // a link counts by what it leads to
      // With an error_code, a failed lookup gives false instead of throwing.
      exists = std::filesystem::exists(file->get<std::string>(), ec);
    }
    entry["exists"] = exists;
    list.push_back(std::move(entry));
  }
  return compact_json(list);
}

}  // namespace tf::test
