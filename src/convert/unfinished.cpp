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

// Deletes every file of one record that is still the same file and not in the history.
std::size_t delete_listed(const fs::path& record, const std::set<std::string>& in_history) {
  std::optional<std::string> text = read_text_file(record, 1 << 20);  // ours are a few entries
  if (!text) return 0;
  Json list = parse_json_text(*text).value;
  if (!list.is_array()) return 0;
  std::size_t deleted = 0;
  for (const Json& e : list) {
    if (!e.is_object() || !e.contains("path") || !e["path"].is_string() || !e.contains("dev") ||
        !e["dev"].is_number_unsigned() || !e.contains("ino") || !e["ino"].is_number_unsigned())
      continue;
    std::optional<std::string> path = from_hex(e["path"].get<std::string>());
    if (!path || path->empty()) continue;
    std::optional<platform::FileId> id = platform::regular_file_id(*path);
    if (!id ||
        *id != platform::FileId{e["dev"].get<std::uint64_t>(), e["ino"].get<std::uint64_t>()})
      continue;
    if (in_history.count(text::utf8_lossy(*path))) continue;
    if (platform::remove_file(*path)) ++deleted;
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
  entries_[platform::path_text(output)] = *id;
  write();
  return true;
}

void UnfinishedOutputs::remove(const fs::path& output) {
  std::lock_guard lock(mutex_);
  if (entries_.erase(platform::path_text(output))) write();
}

void UnfinishedOutputs::write() {
  const fs::path dir = folder();
  const std::string base = std::string(kPrefix) + std::to_string(platform::process_id());
  if (!lock_) {
    // Held until the process ends: while it is locked, no other run touches our record.
    lock_ = platform::FileLock::try_take(dir / (base + ".lock"), /*create=*/true);
    if (!lock_) return;  // without the lock a record could be taken for an ended run's
  }
  std::vector<Json> items;
  // Path bytes as hex: a path need not be valid UTF-8, JSON text must be.
  for (const auto& [path, id] : entries_)
    items.push_back({{"path", to_hex(path)}, {"dev", id.device}, {"ino", id.inode}});
  write_json_file(dir / (base + ".json"), items);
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
