/*
 * Keeps a record of files already seen, with the state each had, and of folders whose first
 * listing is done, and carries both across runs in a JSON file. Loading replaces the record; later
 * changes happen under mutex_ and set dirty_, and a save writes only when that flag is set. Files
 * are keyed by platform::path_key and numbered in order of entry, so that the oldest gives way
 * when the limit is passed.
 */
#include "watch/memory.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/hex.h"
#include "base/json_text.h"
#include "base/paths.h"
#include "base/text.h"
#include "storage/data_dir.h"

namespace tf {

namespace {

// A name's position is its Seen value: load() turns the position into the enum and text_locked()
// indexes with it. The order here must therefore match the enum.
constexpr std::array<std::string_view, 5> kSeenNames = {"present", "done", "failed", "stopped",
                                                        "output"};

// The unsigned test comes first so that a value above the signed 64-bit range is accepted without
// being read as a signed number.
bool is_unsigned(const Json& n) {
  return n.is_number_unsigned() || (n.is_number_integer() && n.get<std::int64_t>() >= 0);
}

// A path as the file keeps it: "path" when its bytes are UTF-8, else "path_hex".
void put_path(Json& into, const std::string& bytes) {
  if (text::is_utf8(bytes))
    into["path"] = bytes;
  else
    into["path_hex"] = to_hex(bytes);
}

std::optional<std::filesystem::path> get_path(const Json& v) {
  std::string bytes;
  auto text = v.find("path");
  auto hex = v.find("path_hex");
  // Exactly one of the two keys must be there; both or neither makes the entry unusable.
  if ((text == v.end()) == (hex == v.end())) return std::nullopt;
  if (text != v.end()) {
    if (!text->is_string()) return std::nullopt;
    bytes = text->get<std::string>();
  } else {
    if (!hex->is_string()) return std::nullopt;
    std::optional<std::string> b = from_hex(hex->get_ref<const std::string&>());
    if (!b) return std::nullopt;
    bytes = std::move(*b);
  }
  // The limit applies to the decoded bytes, so it is the same for either form of the path.
  if (bytes.empty() || bytes.size() > 4096 || bytes.find('\0') != std::string::npos)
    return std::nullopt;
  std::filesystem::path path = platform::path_from_text(bytes);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::uint64_t> get_unsigned(const Json& v, const char* name) {
  auto it = v.find(name);
  if (it == v.end() || !is_unsigned(*it)) return std::nullopt;
  return it->get<std::uint64_t>();
}

// The subfolders flag is part of the match: a folder listed without subfolders counts as not yet
// listed once they are switched on.
bool same_root(const WatchRoot& a, const WatchRoot& b) {
  return platform::path_key(a.folder) == platform::path_key(b.folder) &&
         a.subfolders == b.subfolders;
}

}  // namespace

// Clears the old record before looking at the content, so a missing or unreadable file leaves an
// empty memory. Within a valid document, a faulty entry is skipped alone and the rest are kept.
void WatchMemory::load() {
  std::optional<std::string> content = read_text_file(file_, kMaxMemoryFileBytes);
  std::lock_guard lock(mutex_);
  entries_.clear();
  folders_.clear();
  dirty_ = false;
  if (!content) return;
  JsonText parsed = parse_json_text(*content);
  if (parsed.fault != JsonFault::none || !parsed.value.is_object()) return;
  const Json& doc = parsed.value;
  if (auto folders = doc.find("folders"); folders != doc.end() && folders->is_array()) {
    for (const Json& f : *folders) {
      if (!f.is_object()) continue;
      std::optional<std::filesystem::path> path = get_path(f);
      auto sub = f.find("subfolders");
      if (!path || sub == f.end() || !sub->is_boolean()) continue;
      folders_.push_back({*path, sub->get<bool>()});
    }
  }
  auto files = doc.find("files");
  if (files == doc.end() || !files->is_array()) return;
  for (const Json& f : *files) {
    if (!f.is_object()) continue;
    std::optional<std::filesystem::path> path = get_path(f);
    auto size = get_unsigned(f, "size");
    auto device = get_unsigned(f, "device");
    auto inode = get_unsigned(f, "inode");
    auto modified = f.find("modified");
    auto seen = f.find("seen");
    // "modified" may be negative, unlike the other numbers, because a file clock's epoch can lie
    // after the time of the write.
    if (!path || !size || !device || !inode || modified == f.end() ||
        !modified->is_number_integer() || seen == f.end() || !seen->is_string())
      continue;
    auto name = std::find(kSeenNames.begin(), kSeenNames.end(), seen->get<std::string>());
    if (name == kSeenNames.end()) continue;
    FileState state{*size, modified->get<std::int64_t>(), {*device, *inode}};
    enter(*path, state, static_cast<Seen>(name - kSeenNames.begin()));
  }
  // enter() has set the flag for each loaded file, though nothing differs yet that a save would
  // need to write.
  dirty_ = false;
}

// The caller holds mutex_. Entering a known path again replaces its entry and gives it a new
// number, making it the youngest. A call adds at most one entry, so removing one is enough to
// return to the limit.
void WatchMemory::enter(const std::filesystem::path& path, const FileState& state, Seen seen) {
  entries_[platform::path_key(path)] = {platform::path_text(path), state, seen, next_order_++};
  dirty_ = true;
  if (entries_.size() <= kMemoryFileLimit) return;
  auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                 [](auto& a, auto& b) { return a.second.order < b.second.order; });
  entries_.erase(oldest);
}

// A path alone isn't enough: a file whose size, time or identity has changed since it was entered
// counts as unknown.
bool WatchMemory::known(const std::filesystem::path& path, const FileState& now) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(platform::path_key(path));
  return it != entries_.end() && it->second.state == now;
}

void WatchMemory::remember(const std::filesystem::path& path, const FileState& state, Seen seen) {
  std::lock_guard lock(mutex_);
  enter(path, state, seen);
}

bool WatchMemory::listed(const WatchRoot& root) const {
  std::lock_guard lock(mutex_);
  return std::any_of(folders_.begin(), folders_.end(),
                     [&](const WatchRoot& f) { return same_root(f, root); });
}

void WatchMemory::mark_listed(const WatchRoot& root,
                              const std::vector<std::filesystem::path>& files) {
  // States are read before the lock is taken, so slow disk access doesn't hold up other callers.
  // Files gone by now are left out.
  std::vector<std::pair<std::filesystem::path, FileState>> states;
  for (const auto& file : files)
    if (auto state = file_state(file)) states.emplace_back(file, *state);
  std::lock_guard lock(mutex_);
  for (const auto& [file, state] : states)
    if (!entries_.count(platform::path_key(file))) enter(file, state, Seen::present);
  if (std::none_of(folders_.begin(), folders_.end(),
                   [&](const WatchRoot& f) { return same_root(f, root); }))
    folders_.push_back(root);
  dirty_ = true;
}

// Matches the folder by path alone, dropping its record with and without subfolders. The map's
// keys are compared with the folder's key, so both sides have the same form.
void WatchMemory::forget(const WatchRoot& root) {
  std::lock_guard lock(mutex_);
  const std::string key = platform::path_key(root.folder);
  std::erase_if(folders_, [&](const WatchRoot& f) { return platform::path_key(f.folder) == key; });
  const std::filesystem::path folder = platform::path_from_text(key);
  std::erase_if(entries_, [&](const auto& e) {
    return path_within(folder, platform::path_from_text(e.first));
  });
  dirty_ = true;
}

// The caller holds mutex_, which also keeps the entry pointers below valid.
std::string WatchMemory::text_locked() const {
  Json folders = Json::array();
  for (const WatchRoot& f : folders_) {
    Json j = Json::object();
    put_path(j, platform::path_text(f.folder));
    j["subfolders"] = f.subfolders;
    folders.push_back(std::move(j));
  }
  std::vector<const Entry*> order;
  order.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) order.push_back(&entry);
  // The numbers aren't written, only their order: entries numbered 4 and 9 are written in that
  // sequence, and load() numbers them afresh with the same one as the older.
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->order < b->order; });
  Json files = Json::array();
  for (const Entry* e : order) {
    Json j = Json::object();
    put_path(j, e->path);
    j["size"] = e->state.size;
    j["modified"] = e->state.modified;
    j["device"] = e->state.id.device;
    j["inode"] = e->state.id.inode;
    j["seen"] = std::string(kSeenNames[static_cast<std::size_t>(e->seen)]);
    files.push_back(std::move(j));
  }
  return compact_json(Json{{"files", std::move(files)}, {"folders", std::move(folders)}});
}

std::string WatchMemory::text() const {
  std::lock_guard lock(mutex_);
  return text_locked();
}

void WatchMemory::save() {
  // Held through the write, so two saves can't finish in the wrong order and leave older text in
  // the file. mutex_ is taken only briefly inside it, leaving the memory usable during the write.
  std::lock_guard writing(save_mutex_);
  std::string content;
  {
    std::lock_guard lock(mutex_);
    if (!dirty_) return;
    // Cleared before the write: a change made while the file is being written sets it again and is
    // picked up by the next save.
    dirty_ = false;
    content = text_locked();
  }
  make_folder_of(file_);
  if (!replace_file(file_, content)) {
    std::lock_guard lock(mutex_);
    dirty_ = true;  // tried again at the next save
  }
}

}  // namespace tf
