#include "storage/history.h"

#include <chrono>
#include <optional>
#include <utility>

#include "base/json_text.h"
#include "platform/files.h"
#include "storage/data_dir.h"

namespace tf {

namespace {

namespace fs = std::filesystem;

const std::string* file_of(const Json& entry) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("file");
  if (it == entry.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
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

HistoryStore::HistoryStore(fs::path file) : file_(std::move(file)) {}

const std::vector<HistoryStore::Entry>& HistoryStore::load(const fs::path& file) {
  // Missing or unreadable: an empty history. The file is left as it is; the next write
  // replaces it.
  std::string text = read_text_file(file, kMaxHistoryFileBytes).value_or(std::string());
  if (text != cached_text_) {
    std::vector<Entry> entries;
    for (Json& value : parse_history(text)) entries.push_back(make_entry(std::move(value)));
    cached_ = std::move(entries);
    cached_text_ = std::move(text);
  }
  return cached_;
}

HistoryStore::Entry HistoryStore::make_entry(Json value) {
  Entry entry;
  if (!value.is_object()) {
    entry.text = compact_json(value);
    entry.value = std::move(value);
    return entry;
  }
  // Written member by member, exactly as compact_json writes the whole object, to learn where
  // a listing puts `exists`: the members are in byte order of their names.
  constexpr std::string_view kExists = "exists";
  std::string& text = entry.text;
  text += '{';
  bool placed = false;
  for (auto it = value.cbegin(); it != value.cend(); ++it) {
    const bool first = it == value.cbegin();
    if (!placed && it.key() > kExists) {
      entry.from = entry.to = text.size();
      entry.before = first ? "\"exists\":" : ",\"exists\":";
      entry.after = first ? "," : "";
      placed = true;
    }
    if (!first) text += ',';
    text += compact_json(Json(it.key()));
    text += ':';
    if (it.key() == kExists) {
      entry.from = text.size();
      text += compact_json(*it);
      entry.to = text.size();
      placed = true;
    } else {
      text += compact_json(*it);
    }
  }
  if (!placed) {
    entry.from = entry.to = text.size();
    entry.before = value.empty() ? "\"exists\":" : ",\"exists\":";
  }
  text += '}';
  entry.value = std::move(value);
  return entry;
}

std::vector<HistoryStore::Entry> HistoryStore::take(const fs::path& file) {
  load(file);
  std::vector<Entry> entries = std::move(cached_);
  cached_.clear();
  cached_text_.clear();  // until store() keeps what it wrote
  return entries;
}

void HistoryStore::remove_entries(std::vector<Entry>& entries, const std::string& file) {
  std::erase_if(entries, [&](const Entry& e) {
    const std::string* f = file_of(e.value);
    return f && *f == file;
  });
}

void HistoryStore::store(const fs::path& file, std::vector<Entry> entries) {
  std::size_t bytes = 2;
  for (const Entry& e : entries) bytes += e.text.size() + 1;
  std::string text;
  text.reserve(bytes);
  text += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) text += ',';
    text += entries[i].text;
  }
  text += ']';
  make_folder_of(file);
  if (replace_file(file, text)) {
    cached_text_ = std::move(text);
    cached_ = std::move(entries);
  } else {
    // The file keeps whatever it held: it is read and parsed afresh next time.
    cached_text_.clear();
    cached_.clear();
  }
}

void HistoryStore::add(const std::string& src, const std::string& file, const std::string& format,
                       std::uint32_t bitrate, std::uint64_t size, int loudness,
                       bool source_trashed) {
  std::lock_guard lock(mutex_);
  const fs::path& target = file_;
  std::vector<Entry> entries = take(target);
  remove_entries(entries, file);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  Json entry = {{"name", last_part(file)},
                {"file", file},
                {"src", src},
                {"format", format},
                {"bitrate", bitrate},
                {"size", size},
                {"at", static_cast<std::int64_t>(now.count())}};
  if (loudness != 0) entry["loudness"] = loudness;
  if (source_trashed) entry["source_trashed"] = true;
  if (entries.size() >= kHistoryLimit) entries.resize(kHistoryLimit - 1);
  entries.insert(entries.begin(), make_entry(std::move(entry)));
  store(target, std::move(entries));
}

std::string HistoryStore::list_text() {
  std::lock_guard lock(mutex_);
  const std::vector<Entry>& entries = load(file_);
  std::vector<std::string_view> files;
  for (const Entry& e : entries)
    if (const std::string* f = file_of(e.value)) files.push_back(*f);
  const std::vector<bool> exist = platform::paths_exist(files);

  // A bare value cannot carry `exists`, and the page expects entries: it is kept in the file
  // but not listed.
  std::size_t bytes = 2;
  for (const Entry& e : entries)
    if (e.value.is_object()) bytes += e.text.size() + e.before.size() + e.after.size() + 6;
  std::string list;
  list.reserve(bytes);
  list += '[';
  std::size_t next = 0;
  for (const Entry& e : entries) {
    if (!e.value.is_object()) continue;
    const bool exists = file_of(e.value) ? static_cast<bool>(exist[next++]) : false;
    if (list.size() > 1) list += ',';
    list.append(e.text, 0, e.from);
    list += e.before;
    list += exists ? "true" : "false";
    list += e.after;
    list.append(e.text, e.to);
  }
  list += ']';
  return list;
}

Json HistoryStore::list() {
  return Json::parse(list_text());
}

void HistoryStore::remove(const std::string& file) {
  std::lock_guard lock(mutex_);
  const fs::path& target = file_;
  std::vector<Entry> entries = take(target);
  remove_entries(entries, file);
  store(target, std::move(entries));
}

void HistoryStore::clear() {
  std::lock_guard lock(mutex_);
  store(file_, {});
}

std::set<std::string> HistoryStore::files() {
  std::lock_guard lock(mutex_);
  std::set<std::string> files;
  for (const Entry& e : load(file_))
    if (const std::string* f = file_of(e.value)) files.insert(*f);
  return files;
}

}  // namespace tf
