#include "storage/history.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/json_text.h"
#include "storage/data_dir.h"

namespace tf {

namespace {

namespace fs = std::filesystem;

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

// Missing or unreadable: an empty history. The file is left as it is; the next write
// replaces it.
std::vector<Json> HistoryStore::load() const {
  auto text = read_text_file(file_, kMaxHistoryFileBytes);
  if (!text) return {};
  return parse_history(*text);
}

void HistoryStore::add(const std::string& src, const std::string& file, const std::string& format,
                 std::uint32_t bitrate, std::uint64_t size) {
  std::lock_guard lock(mutex_);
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
  make_folder_of(file_);
  write_json_file(file_, items);
}

Json HistoryStore::list() {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (Json& e : load()) {
    // A bare value cannot carry `exists`, and the page expects entries: it is kept in the file
    // but not listed.
    if (!e.is_object()) continue;
    bool exists = false;
    auto it = e.find("file");
    if (it != e.end() && it->is_string()) {
      std::error_code ec;
      exists = fs::exists(fs::path(it->get_ref<const std::string&>()), ec);
    }
    e["exists"] = exists;
    list.push_back(std::move(e));
  }
  return list;
}

void HistoryStore::remove(const std::string& file) {
  std::lock_guard lock(mutex_);
  std::vector<Json> items = load();
  remove_file_entries(items, file);
  make_folder_of(file_);
  write_json_file(file_, items);
}

void HistoryStore::clear() {
  std::lock_guard lock(mutex_);
  make_folder_of(file_);
  write_json_file(file_, {});
}

std::set<std::string> HistoryStore::files() {
  std::lock_guard lock(mutex_);
  std::set<std::string> files;
  for (const Json& e : load()) {
    if (!e.is_object()) continue;
    auto it = e.find("file");
    if (it != e.end() && it->is_string()) files.insert(it->get<std::string>());
  }
  return files;
}

}  // namespace tf
