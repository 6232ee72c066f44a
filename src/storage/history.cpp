#include "storage/history.h"

#include <chrono>
#include <optional>
#include <utility>

#include "base/hex.h"
#include "base/json_text.h"
#include "base/text.h"
#include "platform/files.h"
#include "storage/data_dir.h"

namespace tf {

namespace {

namespace fs = std::filesystem;

// Below this (a few hundred entries), history.json is written whole at each add (and compared
// byte for byte); from it on, adds go to the journal, which is folded in once it holds an eighth
// of history.json (and at least this much). A new file at every add costs a long batch dearly:
// the file system searches the inodes it freed recently at each creation.
constexpr std::size_t kWholeBytes = 64 * 1024;
// A journal is never longer than a fold leaves it; a larger one was not written by us.
constexpr std::size_t kMaxJournalBytes = kMaxHistoryFileBytes / 8 + 2 * kWholeBytes;

// FNV-1a over the bytes, with the size: enough to tell which history.json a journal was
// started for (an earlier version's or another program's file gives other bytes).
std::string file_mark(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  const std::string bytes(reinterpret_cast<const char*>(&hash), sizeof hash);
  return R"({"base":")" + to_hex(bytes) + R"(","bytes":)" + std::to_string(text.size()) + "}\n";
}

fs::path journal_of(fs::path file) {
  file.replace_extension("added");
  return file;
}

const std::string* file_of(const Json& entry) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("file");
  if (it == entry.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The last component of the path; "" when it has none (a bare "/" or a path ending in "..").
std::string last_part(const std::string& file) {
  // End slashes go first, so "/a/b.mp3//" gives "b.mp3".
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

HistoryStore::HistoryStore(fs::path file) : file_(std::move(file)), journal_(journal_of(file_)) {}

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
  std::string hay;
  for (const char* member : {"name", "src", "format"}) {
    auto it = value.find(member);
    if (it == value.end() || !it->is_string()) continue;
    hay += it->get_ref<const std::string&>();
    hay += '\n';
  }
  entry.hay = text::fold_case(hay);
  entry.value = std::move(value);
  return entry;
}

HistoryStore::Seen HistoryStore::seen(const fs::path& file) {
  Seen seen;
  seen.id = platform::regular_file_id(file);
  if (!seen.id) return seen;
  std::error_code ec;
  seen.size = fs::file_size(file, ec);
  seen.time = platform::change_time(file).value_or(0);
  return seen;
}

void HistoryStore::counted_in(const Entry& e) {
  bytes_ += e.text.size() + 1;
  if (const std::string* f = file_of(e.value)) ++file_counts_[*f];
}

void HistoryStore::counted_out(const Entry& e) {
  bytes_ -= e.text.size() + 1;
  if (const std::string* f = file_of(e.value)) {
    auto it = file_counts_.find(*f);
    if (it != file_counts_.end() && --it->second == 0) file_counts_.erase(it);
  }
}

void HistoryStore::forget() {
  known_ = false;
  entries_.clear();
  file_counts_.clear();
  bytes_ = 0;
  small_text_.clear();
  journal_text_.clear();
  journal_cut_ = false;
}

void HistoryStore::sync() {
  if (!known_ || seen(file_) != file_seen_) return reload();
  if (file_bytes_ < kWholeBytes &&
      read_text_file(file_, kMaxHistoryFileBytes).value_or(std::string()) != small_text_)
    return reload();
  const Seen now = seen(journal_);
  if (now == journal_seen_) return;
  // Another program appended to the journal: its new lines; anything else, all again.
  std::optional<std::string> text = read_text_file(journal_, kMaxJournalBytes);
  if (!text || journal_text_.empty() || !text->starts_with(journal_text_)) return reload();
  journal_seen_ = now;
  apply_journal(*text);
}

void HistoryStore::reload() {
  forget();
  // Seen before reading: a change during the read shows as a change at the next operation.
  file_seen_ = seen(file_);
  journal_seen_ = seen(journal_);
  // Missing or unreadable: an empty history. The file is left as it is; the next write
  // replaces it.
  std::string text = read_text_file(file_, kMaxHistoryFileBytes).value_or(std::string());
  for (Json& value : parse_history(text)) {
    entries_.push_back(make_entry(std::move(value)));
    counted_in(entries_.back());
  }
  file_bytes_ = text.size();
  file_hash_ = file_mark(text);
  if (text.size() < kWholeBytes) small_text_ = std::move(text);
  known_ = true;
  if (file_seen_.id && journal_seen_.id)
    if (std::optional<std::string> lines = read_text_file(journal_, kMaxJournalBytes))
      apply_journal(*lines);
}

bool HistoryStore::apply_journal(std::string_view text) {
  if (journal_text_.empty()) {
    // Not the journal of this history.json: nothing of it is read, and the next add folds.
    if (!text.starts_with(file_hash_)) return false;
    journal_text_ = file_hash_;
  }
  std::size_t start = journal_text_.size();
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // cut short, or still being written
    JsonText line = parse_json_text(text.substr(start, end - start));
    if (line.fault == JsonFault::none && line.value.is_object())
      put_first(make_entry(std::move(line.value)));
    start = end + 1;
  }
  journal_text_.assign(text.substr(0, start));
  journal_cut_ = start < text.size();
  return true;
}

void HistoryStore::remove_file_entries(const std::string& file) {
  if (!file_counts_.contains(file)) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    const std::string* f = file_of(it->value);
    if (f && *f == file) {
      counted_out(*it);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void HistoryStore::put_first(Entry entry) {
  if (const std::string* file = file_of(entry.value)) remove_file_entries(*file);
  counted_in(entry);
  entries_.push_front(std::move(entry));
  while (entries_.size() > kHistoryLimit ||
         (bytes_ + 2 > kMaxHistoryFileBytes && entries_.size() > 1)) {
    counted_out(entries_.back());
    entries_.pop_back();
  }
}

void HistoryStore::write_whole() {
  std::string text;
  text.reserve(bytes_ + 2);
  text += '[';
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i) text += ',';
    text += entries_[i].text;
  }
  text += ']';
  make_folder_of(file_);
  if (!replace_file(file_, text)) {
    // The files keep whatever they held: they are read afresh next time.
    forget();
    return;
  }
  // The journal's entries are in the file now; a journal left behind by a crash before this
  // removal belongs to the file before and is not read.
  (void)platform::remove_file(journal_);
  file_seen_ = seen(file_);
  journal_seen_ = seen(journal_);
  file_bytes_ = text.size();
  file_hash_ = file_mark(text);
  journal_text_.clear();
  journal_cut_ = false;
  small_text_.clear();
  if (text.size() < kWholeBytes) small_text_ = std::move(text);
}

bool HistoryStore::append(const Entry& entry) {
  const std::string line = entry.text + "\n";
  platform::File out;
  std::string written;
  if (journal_text_.empty()) {
    // A journal of its own for this history.json: whatever is there now (another file's
    // journal, a link) goes first.
    (void)platform::remove_file(journal_);
    if (platform::create_new_file(journal_, /*follow_links=*/false, out) != platform::Created::made)
      return false;
    written = file_hash_;
  } else {
    if (seen(journal_) != journal_seen_) return false;
    out = platform::open_for_append(journal_);
    if (!out.is_open()) return false;
  }
  written += line;
  if (!out.write_all(written) || !out.sync()) return false;
  if (journal_text_.empty()) platform::sync_folder(journal_.parent_path());
  journal_text_ += written;
  journal_seen_ = seen(journal_);
  return true;
}

void HistoryStore::add(const std::string& src, const std::string& file, const std::string& format,
                       std::uint32_t bitrate, std::uint64_t size, int loudness,
                       bool source_trashed) {
  std::lock_guard lock(mutex_);
  sync();
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  Json value = {{"name", last_part(file)},
                {"file", file},
                {"src", src},
                {"format", format},
                {"bitrate", bitrate},
                {"size", size},
                {"at", static_cast<std::int64_t>(now.count())}};
  if (loudness != 0) value["loudness"] = loudness;
  if (source_trashed) value["source_trashed"] = true;
  Entry entry = make_entry(std::move(value));
  const bool small = journal_text_.empty() && file_bytes_ < kWholeBytes;
  const bool fold = journal_text_.size() + entry.text.size() + 1 >
                    std::max(kWholeBytes, static_cast<std::size_t>(file_bytes_ / 8));
  // The journal cannot take a line after a last one that was cut short.
  const bool clean = journal_text_.empty() || !journal_cut_;
  put_first(std::move(entry));
  if (small || fold || !clean || !append(entries_.front())) write_whole();
}

void HistoryStore::listed(const Entry& e, bool exists, std::string& out) {
  out.append(e.text, 0, e.from);
  out += e.before;
  out += exists ? "true" : "false";
  out += e.after;
  out.append(e.text, e.to);
}

std::string HistoryStore::list_text() {
  std::lock_guard lock(mutex_);
  sync();
  std::vector<std::string_view> files;
  for (const Entry& e : entries_)
    if (const std::string* f = file_of(e.value)) files.push_back(*f);
  const std::vector<bool> exist = platform::paths_exist(files);

  // A bare value cannot carry `exists`, and the page expects entries: it is kept in the file
  // but not listed.
  std::size_t bytes = 2;
  for (const Entry& e : entries_)
    if (e.value.is_object()) bytes += e.text.size() + e.before.size() + e.after.size() + 6;
  std::string list;
  list.reserve(bytes);
  list += '[';
  std::size_t next = 0;
  for (const Entry& e : entries_) {
    if (!e.value.is_object()) continue;
    const bool exists = file_of(e.value) ? static_cast<bool>(exist[next++]) : false;
    if (list.size() > 1) list += ',';
    listed(e, exists, list);
  }
  list += ']';
  return list;
}

Json HistoryStore::list() {
  return Json::parse(list_text());
}

std::string HistoryStore::page_text(std::string_view query, std::size_t offset, std::size_t limit) {
  std::lock_guard lock(mutex_);
  sync();
  const std::string needle = text::fold_case(query);
  limit = std::min(limit, kHistoryPageLimit);
  std::size_t count = 0;
  std::size_t total = 0;
  std::vector<const Entry*> shown;
  for (const Entry& e : entries_) {
    if (!e.value.is_object()) continue;
    ++count;
    if (!needle.empty() && e.hay.find(needle) == std::string::npos) continue;
    if (total >= offset && shown.size() < limit) shown.push_back(&e);
    ++total;
  }
  std::vector<std::string_view> files;
  for (const Entry* e : shown)
    if (const std::string* f = file_of(e->value)) files.push_back(*f);
  const std::vector<bool> exist = platform::paths_exist(files);
  std::string page = R"({"count":)" + std::to_string(count) + R"(,"entries":[)";
  std::size_t next = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i) page += ',';
    const bool exists = file_of(shown[i]->value) ? static_cast<bool>(exist[next++]) : false;
    listed(*shown[i], exists, page);
  }
  page += R"(],"total":)" + std::to_string(total) + "}";
  return page;
}

void HistoryStore::remove(const std::string& file) {
  std::lock_guard lock(mutex_);
  sync();
  remove_file_entries(file);
  write_whole();
}

void HistoryStore::clear() {
  std::lock_guard lock(mutex_);
  forget();
  known_ = true;
  write_whole();
}

std::set<std::string> HistoryStore::files() {
  std::lock_guard lock(mutex_);
  sync();
  std::set<std::string> files;
  for (const auto& [file, count] : file_counts_) files.insert(file);
  return files;
}

void HistoryStore::read_ahead() {
  std::lock_guard lock(mutex_);
  sync();
}

}  // namespace tf
