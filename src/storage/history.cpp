#include "storage/history.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/json_text.h"
#include "platform/files.h"
#include "storage/data_dir.h"

namespace tf {

namespace {

namespace fs = std::filesystem;

// Held from before each read until after the write, so that two jobs finishing at once both
// land in the file.
std::mutex history_mutex;

fs::path history_path() {
  return data_dir() / "history.json";
}

// Missing or unreadable: an empty history. The file is left as it is; the next write
// replaces it.
std::vector<Json> load() {
  auto text = read_text_file(history_path(), kMaxHistoryFileBytes);
  if (!text) return {};
  return parse_history(*text);
}

bool has_file(const Json& entry, const std::string& file) {
  if (!entry.is_object()) return false;
  auto it = entry.find("file");
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == file;
}

void remove_file_entries(std::vector<Json>& items, const std::string& file) {
  std::erase_if(items, [&](const Json& e) { return has_file(e, file); });
}

// The last component of the path; "" when it has none (a bare "/" or a path ending in "..").
std::string last_part(const std::string& file) {
  std::string_view p = file;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name == ".." || name == "/") return "";
  return std::string(name);
}

}  // namespace

std::vector<Json> parse_history(std::string_view text) {
  JsonText doc = parse_json_text(text);
  if (doc.fault != JsonFault::none || !doc.value.is_array()) return {};
  std::vector<Json> items;
  items.reserve(doc.value.size());
  for (Json& e : doc.value) items.push_back(std::move(e));
  return items;
}

void history_add(const std::string& src, const std::string& file, const std::string& format,
                 std::uint32_t bitrate, std::uint64_t size) {
  std::lock_guard lock(history_mutex);
  std::vector<Json> items = load();
  remove_file_entries(items, file);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  Json entry = {{"name", last_part(file)},
                {"file", file},
                {"src", src},
                {"format", format},
                {"bitrate", bitrate},
                {"size", size},
                {"at", static_cast<std::int64_t>(now.count())}};
  items.insert(items.begin(), std::move(entry));
  if (items.size() > kHistoryLimit) items.resize(kHistoryLimit);
  write_json_file(history_path(), items);
}

Json history_list() {
  std::lock_guard lock(history_mutex);
  Json list = Json::array();
  for (Json& e : load()) {
    // A bare value cannot carry `exists`, and the page expects entries: it is kept in the file
    // but not listed.
    if (!e.is_object()) continue;
    bool exists = false;
    auto it = e.find("file");
    if (it != e.end() && it->is_string()) {
      std::error_code ec;
      exists = fs::exists(platform::path_from_text(it->get_ref<const std::string&>()), ec);
    }
    e["exists"] = exists;
    list.push_back(std::move(e));
  }
  return list;
}

void history_remove(const std::string& file) {
  std::lock_guard lock(history_mutex);
  std::vector<Json> items = load();
  remove_file_entries(items, file);
  write_json_file(history_path(), items);
}

void history_clear() {
  std::lock_guard lock(history_mutex);
  write_json_file(history_path(), {});
}

}  // namespace tf
