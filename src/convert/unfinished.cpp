#include "convert/unfinished.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "base/json.h"
#include "base/json_text.h"
#include "engine/text.h"
#include "storage/data_dir.h"
#include "storage/history.h"

namespace tf {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "unfinished-";

// Path bytes as hex: a path need not be valid UTF-8, JSON text must be.
std::string to_hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::optional<std::string> from_hex(const std::string& hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// Takes the lock of an ended run's record; -1 when its owner still runs (or on an error).
int lock_if_free(const fs::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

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
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_dev != e["dev"].get<std::uint64_t>() || st.st_ino != e["ino"].get<std::uint64_t>())
      continue;
    if (in_history.count(text::utf8_lossy(*path))) continue;
    if (::unlink(path->c_str()) == 0) ++deleted;
  }
  return deleted;
}

}  // namespace

UnfinishedOutputs::~UnfinishedOutputs() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

fs::path UnfinishedOutputs::folder() {
  if (folder_.empty()) folder_ = data_dir();
  return folder_;
}

bool UnfinishedOutputs::add(const fs::path& output) {
  struct stat st {};
  if (::lstat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::lock_guard lock(mutex_);
  entries_[output.native()] = {st.st_dev, st.st_ino};
  write();
  return true;
}

void UnfinishedOutputs::remove(const fs::path& output) {
  std::lock_guard lock(mutex_);
  if (entries_.erase(output.native())) write();
}

void UnfinishedOutputs::write() {
  const fs::path dir = folder();
  const std::string base = std::string(kPrefix) + std::to_string(::getpid());
  if (lock_fd_ < 0) {
    // Held until the process ends: while it is locked, no other run touches our record.
    lock_fd_ =
        ::open((dir / (base + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ >= 0 && ::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock_fd_);
      lock_fd_ = -1;
    }
    if (lock_fd_ < 0) return;  // without the lock a record could be taken for an ended run's
  }
  std::vector<Json> items;
  for (const auto& [path, id] : entries_)
    items.push_back({{"path", to_hex(path)},
                     {"dev", static_cast<std::uint64_t>(id.first)},
                     {"ino", static_cast<std::uint64_t>(id.second)}});
  write_json_file(dir / (base + ".json"), items);
}

std::size_t UnfinishedOutputs::clean_up_ended_runs() {
  const fs::path dir = folder();
  std::vector<fs::path> locks;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.starts_with(kPrefix) && name.ends_with(".lock")) locks.push_back(it->path());
  }
  std::size_t deleted = 0;
  std::optional<std::set<std::string>> in_history;
  for (const fs::path& lock_file : locks) {
    int fd = lock_if_free(lock_file);
    if (fd < 0) continue;
    fs::path record = lock_file;
    record.replace_extension(".json");
    if (fs::exists(record, ec)) {
      if (!in_history) {
        in_history.emplace();
        for (const Json& e : history_list())
          if (e.is_object() && e.contains("file") && e["file"].is_string())
            in_history->insert(e["file"].get<std::string>());
      }
      deleted += delete_listed(record, *in_history);
    }
    fs::remove(record, ec);
    remove_stale_temporaries(dir, {record});  // a write of the record cut short by the kill
    fs::remove(lock_file, ec);  // still locked by us, so no ended run's lock is taken twice
    ::close(fd);
  }
  return deleted;
}

}  // namespace tf
