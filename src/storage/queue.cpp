#include "storage/queue.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/hex.h"
#include "base/json.h"
#include "base/json_text.h"
#include "base/text.h"
#include "platform/files.h"
#include "storage/data_dir.h"

namespace tf {

namespace {

constexpr std::string_view kStatusNames[] = {"ready", "cancelled", "error"};

bool is_unsigned(const Json& n) {
  return n.is_number_unsigned() || (n.is_number_integer() && n.get<std::int64_t>() >= 0);
}

// A path the file may hold: not empty, no NUL byte (no file has one in its name), bounded.
bool usable_path(std::string_view path) {
  return !path.empty() && path.size() <= kMaxQueuePathBytes &&
         path.find('\0') == std::string_view::npos;
}

// A folder the file may hold: relative, each part a name (not empty, "." or ".."), no NUL
// byte, bounded. It names a place inside the output folder, never one outside it.
bool usable_folder(std::string_view folder) {
  if (!usable_path(folder)) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(folder.find('/', start), folder.size());
    const std::string_view part = folder.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == folder.size()) return true;
    start = end + 1;
  }
}

// Reads into `out` the bytes of member `name` (UTF-8 text) or of `name`_hex (any bytes): absent
// when the row has neither, bad when it has both or the one it has is not what it should be.
enum class Bytes { absent, bad, read };
Bytes read_bytes(const Json& v, const std::string& name, std::string& out) {
  auto text = v.find(name);
  auto hex = v.find(name + "_hex");
  if (text == v.end() && hex == v.end()) return Bytes::absent;
  if (text != v.end() && hex != v.end()) return Bytes::bad;
  if (text != v.end()) {
    if (!text->is_string()) return Bytes::bad;
    out = text->get<std::string>();
    return Bytes::read;
  }
  if (!hex->is_string()) return Bytes::bad;
  std::optional<std::string> bytes = from_hex(hex->get_ref<const std::string&>());
  if (!bytes) return Bytes::bad;
  out = std::move(*bytes);
  return Bytes::read;
}

// Names that are valid UTF-8 stay readable; any other is kept byte for byte as hex.
void write_bytes(Json& v, const std::string& name, const std::string& bytes) {
  if (text::is_utf8(bytes))
    v[name] = bytes;
  else
    v[name + "_hex"] = to_hex(bytes);
}

// How a row of the file reads: a row, damage (the whole file counts as damaged), or a row with
// a status this version does not know (a later version's, or a hand's), which goes alone.
enum class RowRead { row, damaged, unknown_status };

RowRead parse_row(const Json& v, QueueRow& row) {
  if (!v.is_object()) return RowRead::damaged;
  if (read_bytes(v, "path", row.path) != Bytes::read || !usable_path(row.path))
    return RowRead::damaged;
  // Rows of earlier versions have no folder: their files were added as they are.
  const Bytes folder = read_bytes(v, "folder", row.folder);
  if (folder == Bytes::bad || (folder == Bytes::read && !usable_folder(row.folder)))
    return RowRead::damaged;
  if (auto track = v.find("track"); track != v.end()) {
    if (!is_unsigned(*track)) return RowRead::damaged;
    row.track = track->get<std::uint64_t>();
  }
  if (auto split = v.find("split"); split != v.end()) {
    if (!split->is_boolean()) return RowRead::damaged;
    row.split = split->get<bool>();
  }
  auto status = v.find("status");
  if (status == v.end() || !status->is_string()) return RowRead::damaged;
  auto name = std::find(std::begin(kStatusNames), std::end(kStatusNames),
                        status->get_ref<const std::string&>());
  if (name == std::end(kStatusNames)) return RowRead::unknown_status;
  row.status = static_cast<QueueStatus>(name - std::begin(kStatusNames));
  if (auto error = v.find("error"); error != v.end()) {
    if (!error->is_string() || error->get_ref<const std::string&>().size() > kMaxQueueErrorBytes)
      return RowRead::damaged;
    if (row.status == QueueStatus::error) row.error = error->get<std::string>();
  }
  return RowRead::row;
}

Json row_json(const QueueRow& row) {
  Json v = Json::object();
  write_bytes(v, "path", row.path);
  if (!row.folder.empty()) write_bytes(v, "folder", row.folder);
  v["track"] = row.track;
  if (row.split) v["split"] = *row.split;
  v["status"] = queue_status_name(row.status);
  if (row.status == QueueStatus::error && !row.error.empty()) v["error"] = row.error;
  return v;
}

// `text` cut to at most `max` bytes, at a character's start when it is UTF-8.
std::string cut_text(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::string_view queue_status_name(QueueStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

std::optional<QueueStatus> queue_status_from_page(std::string_view status) {
  if (status == "ready" || status == "wait" || status == "work") return QueueStatus::ready;
  if (status == "cancelled") return QueueStatus::cancelled;
  if (status == "error") return QueueStatus::error;
  return std::nullopt;
}

std::optional<std::vector<QueueRow>> parse_queue(std::string_view text) {
  if (text.size() > kMaxQueueFileBytes) return std::nullopt;
  JsonText doc = parse_json_text(text);
  if (doc.fault != JsonFault::none || !doc.value.is_array() || doc.value.size() > kQueueRowLimit)
    return std::nullopt;
  std::vector<QueueRow> rows;
  rows.reserve(doc.value.size());
  for (const Json& v : doc.value) {
    QueueRow row;
    const RowRead read = parse_row(v, row);
    if (read == RowRead::damaged) return std::nullopt;
    if (read == RowRead::row) rows.push_back(std::move(row));
  }
  return rows;
}

std::string queue_text(const std::vector<QueueRow>& rows) {
  Json list = Json::array();
  for (const QueueRow& row : rows) list.push_back(row_json(row));
  return compact_json(list);
}

QueueStore::QueueStore(std::filesystem::path file) : file_(std::move(file)) {}

QueueStore::~QueueStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_writer_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void QueueStore::load() {
  if (loaded_) return;
  loaded_ = true;
  // The program puts a regular file there (replace_file renames one over the name); a link was
  // put there by someone else and is not followed.
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(file_, ec))) return;
  std::optional<std::string> text = read_text_file(file_, kMaxQueueFileBytes);
  if (!text) return;
  file_text_ = std::move(*text);
  rows_ = parse_queue(file_text_).value_or(std::vector<QueueRow>{});
}

std::vector<QueueRow> QueueStore::rows() {
  std::lock_guard lock(mutex_);
  load();
  return rows_;
}

void QueueStore::replace(std::vector<QueueRow> rows) {
  std::unique_lock lock(mutex_);
  load();
  std::vector<QueueRow> kept;
  kept.reserve(std::min(rows.size(), kQueueRowLimit));
  std::size_t bytes = 2;  // the brackets
  for (QueueRow& row : rows) {
    if (kept.size() == kQueueRowLimit) break;
    if (row.id != 0 && done_.contains(row.id)) continue;
    if (!usable_path(row.path)) continue;
    if (!usable_folder(row.folder)) row.folder.clear();
    if (row.status != QueueStatus::error) row.error.clear();
    row.error = cut_text(std::move(row.error), kMaxQueueErrorBytes);
    bytes += compact_json(row_json(row)).size() + 1;
    if (bytes > kMaxQueueFileBytes) break;
    kept.push_back(std::move(row));
  }
  if (kept == rows_) return;
  rows_ = std::move(kept);
  changed(lock);
}

void QueueStore::mark_done(std::uint64_t id, std::chrono::milliseconds wait) {
  if (id == 0) return;
  std::unique_lock lock(mutex_);
  load();
  if (done_.insert(id).second) {
    done_order_.push_back(id);
    if (done_order_.size() > kDoneIdLimit) {
      done_.erase(done_order_.front());
      done_order_.pop_front();
    }
  }
  if (std::erase_if(rows_, [id](const QueueRow& r) { return r.id == id; }) == 0) return;
  changed(lock);
  const std::uint64_t mine = version_;
  written_.wait_for(lock, wait, [&] { return written_version_ >= mine; });
}

void QueueStore::tie_ids(const std::vector<std::pair<std::string, std::uint64_t>>& files) {
  std::lock_guard lock(mutex_);
  load();
  std::unordered_set<const QueueRow*> tied;
  for (const auto& [path, id] : files) {
    if (id == 0 || done_.contains(id)) continue;
    // A row read from the file first; else one that an earlier read of the rows tied.
    QueueRow* row = nullptr;
    for (QueueRow& r : rows_) {
      if (r.path != path || tied.contains(&r)) continue;
      if (r.id == 0) {
        row = &r;
        break;
      }
      if (!row) row = &r;
    }
    if (!row) continue;
    row->id = id;
    tied.insert(row);
  }
}

bool QueueStore::flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return written_.wait_until(lock, deadline, [&] { return written_version_ >= version_; });
}

void QueueStore::changed(std::unique_lock<std::mutex>& lock) {
  ++version_;
  if (!writer_.joinable() && !stopping_) {
    try {
      writer_ = std::thread([this] { write_loop(); });
    } catch (const std::system_error&) {
      // No thread to be had: the caller writes (never the window's thread: the commands run
      // on the command lane, the done marks on the batch's workers).
      write_version(lock);
      return;
    }
  }
  if (!writer_.joinable()) {
    write_version(lock);
    return;
  }
  wake_writer_.notify_one();
}

void QueueStore::write_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_writer_.wait(lock, [this] { return stopping_ || written_version_ < version_; });
    if (written_version_ < version_)
      write_version(lock);
    else
      return;  // stopping, with nothing left to write
  }
}

void QueueStore::write_version(std::unique_lock<std::mutex>& lock) {
  written_.wait(lock, [this] { return !writing_; });
  if (written_version_ >= version_) return;
  const std::uint64_t version = version_;
  std::string text = queue_text(rows_);
  if (text == file_text_) {
    written_version_ = version;
    written_.notify_all();
    return;
  }
  writing_ = true;
  lock.unlock();
  make_folder_of(file_);
  const bool replaced = replace_file(file_, text);
  // A file that could not be replaced may still hold a row converted since (a full disk): it
  // goes, which needs no room, so that a crash brings back nothing converted. The rows stay in
  // memory and the next change writes them again.
  const bool removed = !replaced && platform::remove_file(file_);
  lock.lock();
  writing_ = false;
  if (replaced)
    file_text_ = std::move(text);
  else if (removed)
    file_text_.clear();
  written_version_ = version;
  written_.notify_all();
}

}  // namespace tf
