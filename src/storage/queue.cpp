#include "storage/queue.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "storage/data_dir.h"
#include "storage/queue_file.h"

namespace tf {

namespace fs = std::filesystem;

namespace {

// The journal is folded into the rows file once it is as large as that file, and never kept
// longer than this when the rows file is smaller: a fold then costs less than the lines did.
constexpr std::size_t kFoldBytes = 1024 * 1024;

// `text` cut to at most `max` bytes, at a character's start when it is UTF-8.
std::string cut_text(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

bool is_absent(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

fs::path journal_of(fs::path file) {
  file.replace_extension("changes");
  return file;
}

}  // namespace

QueueStore::QueueStore(fs::path file) : file_(std::move(file)), journal_(journal_of(file_)) {}

QueueStore::~QueueStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_writer_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void QueueStore::insert(std::uint64_t key, QueueRow row, std::string text) {
  if (auto at = rows_.find(key); at != rows_.end()) erase(at);
  bytes_ += text.size() + 1;
  if (row.id != 0) keys_[row.id] = key;
  rows_.emplace(key, Held{std::move(row), std::move(text)});
  next_key_ = std::max(next_key_, key + 1);
}

void QueueStore::erase(std::map<std::uint64_t, Held>::iterator at) {
  bytes_ -= at->second.text.size() + 1;
  if (const std::uint64_t id = at->second.row.id; id != 0) {
    auto key = keys_.find(id);
    if (key != keys_.end() && key->second == at->first) keys_.erase(key);
  }
  rows_.erase(at);
}

std::uint64_t QueueStore::key_of(std::uint64_t id) const {
  if (id == 0) return 0;
  auto key = keys_.find(id);
  return key == keys_.end() ? 0 : key->second;
}

bool QueueStore::apply(const QueueRecord& record) {
  if (record.clear) {
    rows_.clear();
    keys_.clear();
    bytes_ = 0;
  }
  for (std::uint64_t key : record.remove)
    if (auto at = rows_.find(key); at != rows_.end()) erase(at);
  for (const auto& [key, row] : record.set)
    if (auto at = rows_.find(key); at != rows_.end()) insert(key, row, keyed_row_text(row, key));
  for (const auto& [key, row] : record.add) {
    // Keys only rise, and the queue never held more.
    if (key < next_key_ || rows_.size() >= kQueueLimit) return false;
    insert(key, row, keyed_row_text(row, key));
  }
  return true;
}

void QueueStore::load() {
  if (loaded_) return;
  loaded_ = true;
  // The program puts regular files there (replace_file renames one over the name); a link was
  // put there by someone else and is not followed.
  if (is_link(file_)) return;
  std::optional<std::string> text = read_text_file(file_, kMaxQueueStoreFileBytes);
  if (!text) return;
  std::optional<QueueFile> file = parse_queue_file(*text);
  text.reset();
  if (!file) return;
  for (auto& [key, row] : file->rows) {
    std::string row_text = keyed_row_text(row, key);
    insert(key, std::move(row), std::move(row_text));
  }
  if (file->generation.empty() || is_absent(journal_)) return;
  // A journal that cannot be read may hold the removal of a converted row: nothing is kept.
  std::optional<std::string> lines =
      is_link(journal_) ? std::nullopt : read_text_file(journal_, kMaxQueueStoreFileBytes);
  QueueJournal journal;
  journal.read = QueueJournal::Read::damaged;
  if (lines) journal = parse_queue_journal(*lines, file->generation);
  bool fits = journal.read != QueueJournal::Read::damaged;
  if (journal.read == QueueJournal::Read::records)
    for (const QueueRecord& record : journal.records)
      if (!(fits = apply(record))) break;
  if (!fits) {
    rows_.clear();
    keys_.clear();
    bytes_ = 0;
  }
}

std::vector<QueueRow> QueueStore::rows() {
  std::lock_guard lock(mutex_);
  load();
  std::vector<QueueRow> rows;
  rows.reserve(rows_.size());
  for (const auto& [key, held] : rows_) rows.push_back(held.row);
  return rows;
}

void QueueStore::clean(QueueRow& row) {
  if (!usable_queue_folder(row.folder)) row.folder.clear();
  if (row.status != QueueStatus::error) row.error.clear();
  row.error = cut_text(std::move(row.error), kMaxQueueErrorBytes);
}

void QueueStore::replace(std::vector<QueueRow> rows) {
  std::unique_lock lock(mutex_);
  load();
  std::vector<QueueRow> kept;
  std::vector<std::string> texts;
  kept.reserve(std::min(rows.size(), kQueueRowLimit));
  std::size_t bytes = 2;  // the brackets
  std::uint64_t key = next_key_;
  for (QueueRow& row : rows) {
    if (kept.size() == kQueueRowLimit) break;
    if (row.id != 0 && done_.contains(row.id)) continue;
    if (!usable_queue_path(row.path)) continue;
    clean(row);
    std::string text = keyed_row_text(row, key);
    bytes += text.size() + 1;
    if (bytes > kMaxQueueFileBytes) break;
    ++key;
    kept.push_back(std::move(row));
    texts.push_back(std::move(text));
  }
  if (kept.size() == rows_.size() &&
      std::equal(kept.begin(), kept.end(), rows_.begin(),
                 [](const QueueRow& a, const auto& b) { return a == b.second.row; }))
    return;
  rows_.clear();
  keys_.clear();
  bytes_ = 0;
  for (std::size_t i = 0; i < kept.size(); ++i)
    insert(next_key_, std::move(kept[i]), std::move(texts[i]));
  std::vector<std::string_view> added;
  added.reserve(rows_.size());
  for (const auto& [k, held] : rows_) added.push_back(held.text);
  changed(lock, journal_line(true, {}, {}, added));
}

void QueueStore::change(QueueChange change) {
  std::unique_lock lock(mutex_);
  load();
  std::vector<std::uint64_t> removed;
  std::vector<std::uint64_t> set;
  std::vector<std::uint64_t> added;
  if (change.clear) {
    rows_.clear();
    keys_.clear();
    bytes_ = 0;
  }
  for (std::uint64_t id : change.remove)
    if (const std::uint64_t key = key_of(id); key != 0) {
      erase(rows_.find(key));
      removed.push_back(key);
    }
  for (QueueRow& row : change.set) {
    const std::uint64_t key = key_of(row.id);
    if (key == 0 || done_.contains(row.id)) continue;
    Held& held = rows_.at(key);
    QueueRow next = held.row;
    next.track = row.track;
    next.status = row.status;
    next.error = std::move(row.error);
    clean(next);
    if (next == held.row) continue;
    std::string text = keyed_row_text(next, key);
    // A longer error text that would take the rows past their bound is not kept.
    if (bytes_ - held.text.size() + text.size() > kMaxQueueBytes) {
      next.error.clear();
      text = keyed_row_text(next, key);
    }
    insert(key, std::move(next), std::move(text));
    set.push_back(key);
  }
  for (QueueRow& row : change.add) {
    if (rows_.size() >= kQueueLimit) break;
    if (row.id != 0 && (done_.contains(row.id) || key_of(row.id) != 0)) continue;
    if (!usable_queue_path(row.path)) continue;
    clean(row);
    const std::uint64_t key = next_key_;
    std::string text = keyed_row_text(row, key);
    if (bytes_ + text.size() + 1 > kMaxQueueBytes) break;
    insert(key, std::move(row), std::move(text));
    added.push_back(key);
  }
  if (!change.clear && removed.empty() && set.empty() && added.empty()) return;
  auto texts = [this](const std::vector<std::uint64_t>& keys) {
    std::vector<std::string_view> out;
    out.reserve(keys.size());
    for (std::uint64_t key : keys) out.push_back(rows_.at(key).text);
    return out;
  };
  changed(lock, journal_line(change.clear, removed, texts(set), texts(added)));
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
  const std::uint64_t key = key_of(id);
  if (key == 0) return;
  erase(rows_.find(key));
  changed(lock, journal_line(false, {key}, {}, {}));
  const std::uint64_t mine = version_;
  written_.wait_for(lock, wait, [&] { return written_version_ >= mine; });
}

void QueueStore::tie_ids(const std::vector<std::pair<std::string, std::uint64_t>>& files) {
  std::lock_guard lock(mutex_);
  load();
  // The rows of each path, in queue order: a row read from the file is tied first; else one
  // that an earlier read of the rows tied.
  std::unordered_map<std::string_view, std::vector<std::uint64_t>> by_path;
  for (const auto& [key, held] : rows_) by_path[held.row.path].push_back(key);
  std::unordered_set<std::uint64_t> tied;
  for (const auto& [path, id] : files) {
    if (id == 0 || done_.contains(id)) continue;
    auto candidates = by_path.find(path);
    if (candidates == by_path.end()) continue;
    std::uint64_t chosen = 0;
    for (std::uint64_t key : candidates->second) {
      if (tied.contains(key)) continue;
      if (rows_.at(key).row.id == 0) {
        chosen = key;
        break;
      }
      if (chosen == 0) chosen = key;
    }
    if (chosen == 0) continue;
    QueueRow& row = rows_.at(chosen).row;
    if (row.id != 0 && key_of(row.id) == chosen) keys_.erase(row.id);
    row.id = id;
    keys_[id] = chosen;
    tied.insert(chosen);
  }
}

bool QueueStore::flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return written_.wait_until(lock, deadline, [&] { return written_version_ >= version_; });
}

void QueueStore::changed(std::unique_lock<std::mutex>& lock, std::string line) {
  ++version_;
  pending_ += line;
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

bool QueueStore::fold(const std::string& generation, const std::string& text) {
  journal_out_.close();
  make_folder_of(file_);
  if (!replace_file(file_, text)) return false;
  // From here on the rows file holds everything: a journal of the old generation is left
  // unread, so a crash before the new one is whole loses nothing.
  (void)platform::remove_file(journal_);
  platform::File out;
  if (platform::create_new_file(journal_, /*follow_links=*/false, out) != platform::Created::made)
    return false;
  if (!out.write_all(journal_head(generation)) || !out.sync()) return false;
  platform::sync_folder(journal_.parent_path());
  journal_out_ = std::move(out);
  return true;
}

void QueueStore::write_version(std::unique_lock<std::mutex>& lock) {
  written_.wait(lock, [this] { return !writing_; });
  if (written_version_ >= version_) return;
  const std::uint64_t version = version_;
  const bool folding = fold_next_ || !journal_out_.is_open() ||
                       journal_bytes_ + pending_.size() > std::max(kFoldBytes, file_bytes_);
  std::string text;
  std::string generation;
  if (folding) {
    // Everything pending is in the rows as they are now.
    pending_.clear();
    generation = new_queue_generation();
    std::vector<std::string_view> rows;
    rows.reserve(rows_.size());
    for (const auto& [key, held] : rows_) rows.push_back(held.text);
    text = queue_file_text(generation, rows);
  } else {
    text = std::move(pending_);
    pending_.clear();
  }
  writing_ = true;
  lock.unlock();
  bool ok = folding ? fold(generation, text) : journal_out_.write_all(text) && journal_out_.sync();
  // A rows file whose journal may lack a row converted since (a full disk) goes, which needs no
  // room, so that a crash brings back nothing converted. The rows stay in memory and the next
  // change writes them all again.
  if (!ok) {
    journal_out_.close();
    (void)platform::remove_file(file_);
  }
  lock.lock();
  writing_ = false;
  if (!ok) {
    fold_next_ = true;
  } else if (folding) {
    fold_next_ = false;
    file_bytes_ = text.size();
    journal_bytes_ = journal_head(generation).size();
  } else {
    journal_bytes_ += text.size();
  }
  written_version_ = version;
  written_.notify_all();
}

}  // namespace tf
