#include "convert/unfinished.h"

#include <set>
#include <vector>

#include "base/hex.h"
#include "base/json.h"
#include "base/json_text.h"
#include "base/text.h"
#include "platform/files.h"
#include "storage/data_dir.h"
#include "storage/history.h"

namespace tf {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "unfinished-";

// A record read at start: a journal is folded at kUnfinishedFoldBytes, so far less than this.
constexpr std::size_t kMaxRecordBytes = 16 * 1024 * 1024;

std::string entry_line(const std::string& path, const platform::FileId& id) {
  // Path bytes as hex: a path need not be valid UTF-8, JSON text must be.
  return compact_json(Json{{"path", to_hex(path)}, {"dev", id.device}, {"ino", id.inode}}) + "\n";
}

// An entry of the record: its path bytes and the file's identity then; nullopt for anything else.
std::optional<std::pair<std::string, platform::FileId>> read_entry(const Json& e) {
  if (!e.is_object() || !e.contains("path") || !e["path"].is_string() || !e.contains("dev") ||
      !e["dev"].is_number_unsigned() || !e.contains("ino") || !e["ino"].is_number_unsigned())
    return std::nullopt;
  std::optional<std::string> path = from_hex(e["path"].get<std::string>());
  if (!path || path->empty()) return std::nullopt;
  return std::pair{*path,
                   platform::FileId{e["dev"].get<std::uint64_t>(), e["ino"].get<std::uint64_t>()}};
}

}  // namespace

std::map<std::string, platform::FileId> read_unfinished_record(std::string_view text) {
  std::map<std::string, platform::FileId> open;
  if (text.starts_with("[")) {  // an earlier version's record: the open entries as one array
    Json list = parse_json_text(text).value;
    if (list.is_array())
      for (const Json& e : list)
        if (auto entry = read_entry(e)) open.insert_or_assign(entry->first, entry->second);
    return open;
  }
  for (std::string_view line : text::lines(text)) {
    if (line.empty()) continue;
    Json e = parse_json_text(line).value;  // a line cut short by a kill does not parse
    if (auto entry = read_entry(e)) {
      open.insert_or_assign(entry->first, entry->second);
    } else if (e.is_object() && e.contains("done") && e["done"].is_string()) {
      if (std::optional<std::string> path = from_hex(e["done"].get<std::string>()))
        open.erase(*path);
    }
  }
  return open;
}

namespace {

// Deletes every file of one record that is still the same file and not in the history.
std::size_t delete_listed(const fs::path& record, const std::set<std::string>& in_history) {
  std::optional<std::string> text = read_text_file(record, kMaxRecordBytes);
  if (!text) return 0;
  std::size_t deleted = 0;
  for (const auto& [path, was] : read_unfinished_record(*text)) {
    std::optional<platform::FileId> id = platform::regular_file_id(path);
    if (!id || *id != was) continue;
    if (in_history.count(text::utf8_lossy(path))) continue;
    if (platform::remove_file(path)) ++deleted;
  }
  return deleted;
}

}  // namespace

UnfinishedOutputs::~UnfinishedOutputs() = default;

fs::path UnfinishedOutputs::folder() const {
  std::error_code ec;
  fs::create_directories(folder_, ec);  // failure ignored: the lock cannot be taken then
  return folder_;
}

bool UnfinishedOutputs::add(const fs::path& output) {
  std::optional<platform::FileId> id = platform::regular_file_id(output);
  if (!id) return false;
  std::lock_guard lock(mutex_);
  const std::string path = platform::path_text(output);
  entries_[path] = *id;
  append(entry_line(path, *id));
  return true;
}

void UnfinishedOutputs::remove(const fs::path& output) {
  std::lock_guard lock(mutex_);
  const std::string path = platform::path_text(output);
  if (entries_.erase(path)) append(compact_json(Json{{"done", to_hex(path)}}) + "\n");
}

bool UnfinishedOutputs::fold(const fs::path& record) {
  journal_.close();
  std::string text;
  for (const auto& [path, id] : entries_) text += entry_line(path, id);
  if (!replace_file(record, text)) return false;
  journal_ = platform::open_for_append(record);
  journal_bytes_ = text.size();
  return journal_.is_open();
}

void UnfinishedOutputs::append(const std::string& line) {
  const fs::path dir = folder();
  const std::string base = std::string(kPrefix) + std::to_string(platform::process_id());
  if (!lock_) {
    // Held until the process ends: while it is locked, no other run touches our record.
    lock_ = platform::FileLock::try_take(dir / (base + ".lock"), /*create=*/true);
    if (!lock_) return;  // without the lock a record could be taken for an ended run's
  }
  const fs::path record = dir / (base + ".json");
  // The entry just changed is already in entries_, so a record made anew holds it.
  if (!journal_.is_open() || journal_bytes_ + line.size() > kUnfinishedFoldBytes) {
    fold(record);
    return;
  }
  if (journal_.write_all(line) && journal_.sync()) {
    journal_bytes_ += line.size();
    return;
  }
  fold(record);  // a failed append leaves a line that may be cut: write the record whole
}

std::size_t UnfinishedOutputs::clean_up_ended_runs(HistoryStore& history) {
  const fs::path dir = folder();
  const std::string own = std::string(kPrefix) + std::to_string(platform::process_id()) + ".lock";
  bool holding_own = false;
  {
    std::lock_guard lock(mutex_);
    holding_own = lock_.has_value();
  }
  std::vector<fs::path> locks;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_text(it->path().filename());
    // Our own lock is never looked at: a second holder in this process would end it. (Before
    // we hold it, a lock under our name is an ended run's whose process id came round again.)
    if (name.starts_with(kPrefix) && name.ends_with(".lock") && (name != own || !holding_own))
      locks.push_back(it->path());
  }
  std::size_t deleted = 0;
  std::optional<std::set<std::string>> in_history;
  for (const fs::path& lock_file : locks) {
    // Taken only when the run that held it has ended.
    std::optional<platform::FileLock> ended = platform::FileLock::try_take(lock_file, false);
    if (!ended) continue;
    fs::path record = lock_file;
    record.replace_extension(".json");
    if (fs::exists(record, ec)) {
      if (!in_history) in_history = history.files();
      deleted += delete_listed(record, *in_history);
    }
    fs::remove(record, ec);
    remove_stale_temporaries(dir, {record});  // a write of the record cut short by the kill
    fs::remove(lock_file, ec);  // still locked by us, so no ended run's lock is taken twice
  }
  return deleted;
}

}  // namespace tf
