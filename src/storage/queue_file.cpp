/*
 * Turns queue rows into the JSON text of the rows file and its journal, and reads both back with
 * strict checks. The row readers tell a damaged row, which fails the text or journal line it
 * stands in, from one with an unknown status, which is dropped alone. Writing starts from one row
 * object shared by the keyed and the bare layout; keyed texts are then joined as they are into a
 * rows file or a journal line. The generation ties the two files: a journal's records are read
 * only for the generation that parsing the rows file gave. Nothing is kept between calls.
 */
#include "storage/queue_file.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "base/hex.h"
#include "base/json.h"
#include "base/json_text.h"
#include "base/text.h"

namespace tf {

namespace {

// Indexed by QueueStatus in both directions, so the order here must stay that of the enum.
constexpr std::string_view kStatusNames[] = {"ready", "cancelled", "error"};
// The rows file's form: earlier versions wrote a bare array.
constexpr int kQueueFileForm = 2;

// Accepts a whole number held in either of the parser's integer types; 3.0 is a floating-point
// value and is refused, as is -1.
bool is_unsigned(const Json& n) {
  return n.is_number_unsigned() || (n.is_number_integer() && n.get<std::int64_t>() >= 0);
}

// Reads into `out` the bytes of member `name` (UTF-8 text) or of `name`_hex (any bytes): absent
// when the row has neither, bad when it has both or the one it has is not what it should be.
enum class Bytes { absent, bad, read };
Bytes read_bytes(const Json& v, const std::string& name, std::string& out) {
  auto text = v.find(name);
  auto hex = v.find(name + "_hex");
  if (text == v.end() && hex == v.end()) return Bytes::absent;
  // With both forms there is no telling which one names the file, so neither is preferred.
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
  // JSON strings hold Unicode text, so other bytes need the hex member. Exactly one of the two is
  // written, as read_bytes requires.
  if (text::is_utf8(bytes))
    v[name] = bytes;
  else
    v[name + "_hex"] = to_hex(bytes);
}

// How a row of the file reads: a row, damage (the whole file counts as damaged), or a row with
// a status this version does not know (a later version's, or a hand's), which goes alone.
enum class RowRead { row, damaged, unknown_status };

// Fills `row` as it goes, so its contents count only when the result is RowRead::row. Path,
// folder, track and split are checked before the status is looked up: a row with an unknown status
// still damages the file when one of those is bad.
RowRead parse_row(const Json& v, QueueRow& row) {
  if (!v.is_object()) return RowRead::damaged;
  if (read_bytes(v, "path", row.path) != Bytes::read || !usable_queue_path(row.path))
    return RowRead::damaged;
  // Rows of earlier versions have no folder: their files were added as they are.
  const Bytes folder = read_bytes(v, "folder", row.folder);
  if (folder == Bytes::bad || (folder == Bytes::read && !usable_queue_folder(row.folder)))
    return RowRead::damaged;
  // An absent track leaves the row's default of 0.
  if (auto track = v.find("track"); track != v.end()) {
    if (!is_unsigned(*track)) return RowRead::damaged;
    row.track = track->get<std::uint64_t>();
  }
  // An absent split stays nullopt, which is a different answer from false.
  if (auto split = v.find("split"); split != v.end()) {
    if (!split->is_boolean()) return RowRead::damaged;
    row.split = split->get<bool>();
  }
  auto status = v.find("status");
  if (status == v.end() || !status->is_string()) return RowRead::damaged;
  auto name = std::find(std::begin(kStatusNames), std::end(kStatusNames),
                        status->get_ref<const std::string&>());
  // Returns before `error` is looked at, so a status unknown here may come with an error member of
  // any form.
  if (name == std::end(kStatusNames)) return RowRead::unknown_status;
  // The position in the table is the enum value: "error" is at index 2, which is
  // QueueStatus::error.
  row.status = static_cast<QueueStatus>(name - std::begin(kStatusNames));
  if (auto error = v.find("error"); error != v.end()) {
    if (!error->is_string() || error->get_ref<const std::string&>().size() > kMaxQueueErrorBytes)
      return RowRead::damaged;
    // The text is checked for every known status but kept only for a failed row, which matches
    // what row_json writes.
    if (row.status == QueueStatus::error) row.error = error->get<std::string>();
  }
  return RowRead::row;
}

// A keyed row: as parse_row, with a `key` that must be there.
RowRead parse_keyed_row(const Json& v, KeyedRow& row) {
  if (!v.is_object()) return RowRead::damaged;
  auto key = v.find("key");
  if (key == v.end() || !is_unsigned(*key)) return RowRead::damaged;
  row.first = key->get<std::uint64_t>();
  return parse_row(v, row.second);
}

// The form without a key. Empty folder, undecided split and missing error text are left out, and
// parse_row reads their absence back as the same values.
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

// The keyed rows of `list` (an array), keys rising when `rising`; false when damaged.
bool read_keyed_rows(const Json& list, bool rising, std::vector<KeyedRow>& rows) {
  if (!list.is_array()) return false;
  rows.reserve(list.size());
  for (const Json& v : list) {
    KeyedRow row;
    const RowRead read = parse_keyed_row(v, row);
    if (read == RowRead::damaged) return false;
    // Compared with the last row kept: keys 1, 2, 2 fail at the third row. Equal keys are refused
    // too, since a key has to name one row.
    if (rising && !rows.empty() && row.first <= rows.back().first) return false;
    if (read == RowRead::row) rows.push_back(std::move(row));
  }
  return true;
}

// The texts are finished JSON already, so they go in without quoting or escaping.
void join(std::string& out, const std::vector<std::string_view>& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    out += texts[i];
  }
}

// Any member may be absent and then leaves its part of the record empty; a member of the wrong
// type refuses the whole line, so that no change is half applied.
std::optional<QueueRecord> parse_record(std::string_view line) {
  JsonText doc = parse_json_text(line);
  if (doc.fault != JsonFault::none || !doc.value.is_object()) return std::nullopt;
  const Json& v = doc.value;
  QueueRecord record;
  if (auto clear = v.find("clear"); clear != v.end()) {
    if (!clear->is_boolean()) return std::nullopt;
    record.clear = clear->get<bool>();
  }
  if (auto remove = v.find("remove"); remove != v.end()) {
    if (!remove->is_array()) return std::nullopt;
    for (const Json& key : *remove) {
      if (!is_unsigned(key)) return std::nullopt;
      record.remove.push_back(key.get<std::uint64_t>());
    }
  }
  // Set rows name rows by key and may come in any order; added rows go at the end of the queue, so
  // their keys must rise.
  if (auto set = v.find("set"); set != v.end() && !read_keyed_rows(*set, false, record.set))
    return std::nullopt;
  if (auto add = v.find("add"); add != v.end() && !read_keyed_rows(*add, true, record.add))
    return std::nullopt;
  return record;
}

}  // namespace

bool usable_queue_path(std::string_view path) {
  return !path.empty() && path.size() <= kMaxQueuePathBytes &&
         path.find('\0') == std::string_view::npos;
}

// Walks the parts between slashes. "a/b" passes; "/a", "a//b" and "a/" each yield an empty part
// and fail, and so does "a/../b".
bool usable_queue_folder(std::string_view folder) {
  if (!usable_queue_path(folder)) return false;
  for (std::size_t start = 0;;) {
    // Without a further slash, find gives npos, which min turns into the text's end, so the last
    // part is checked like the others.
    const std::size_t end = std::min(folder.find('/', start), folder.size());
    const std::string_view part = folder.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == folder.size()) return true;
    start = end + 1;
  }
}

std::string_view queue_status_name(QueueStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

std::optional<QueueStatus> queue_status_from_page(std::string_view status) {
  if (status == "ready" || status == "wait" || status == "work") return QueueStatus::ready;
  if (status == "cancelled") return QueueStatus::cancelled;
  if (status == "error") return QueueStatus::error;
  return std::nullopt;
}

std::optional<QueueFile> parse_queue_file(std::string_view text) {
  // Checked before parsing, so an oversized text costs no parse.
  if (text.size() > kMaxQueueStoreFileBytes) return std::nullopt;
  JsonText doc = parse_json_text(text);
  if (doc.fault != JsonFault::none) return std::nullopt;
  QueueFile file;
  if (doc.value.is_array()) {
    // An earlier version's file.
    if (text.size() > kMaxQueueFileBytes || doc.value.size() > kQueueRowLimit) return std::nullopt;
    file.rows.reserve(doc.value.size());
    std::uint64_t key = 0;
    for (const Json& v : doc.value) {
      QueueRow row;
      const RowRead read = parse_row(v, row);
      if (read == RowRead::damaged) return std::nullopt;
      // Counted for a dropped row as well: ready, unknown, ready gives the keys 1 and 3, which
      // still rise.
      ++key;
      if (read == RowRead::row) file.rows.emplace_back(key, std::move(row));
    }
    return file;
  }
  const Json& v = doc.value;
  if (!v.is_object()) return std::nullopt;
  auto form = v.find("queue");
  auto generation = v.find("generation");
  auto rows = v.find("rows");
  // The order matters: each member is tested for presence and type before its value is used, and
  // the row count is bounded before any row is read. An empty generation is refused because it
  // stands for a bare array.
  if (form == v.end() || !form->is_number_integer() ||
      form->get<std::int64_t>() != kQueueFileForm || generation == v.end() ||
      !generation->is_string() || generation->get_ref<const std::string&>().empty() ||
      rows == v.end() || !rows->is_array() || rows->size() > kQueueLimit ||
      !read_keyed_rows(*rows, true, file.rows))
    return std::nullopt;
  file.generation = generation->get<std::string>();
  return file;
}

std::optional<std::vector<QueueRow>> parse_queue(std::string_view text) {
  std::optional<QueueFile> file = parse_queue_file(text);
  if (!file) return std::nullopt;
  std::vector<QueueRow> rows;
  rows.reserve(file->rows.size());
  for (KeyedRow& row : file->rows) rows.push_back(std::move(row.second));
  return rows;
}

std::string queue_text(const std::vector<QueueRow>& rows) {
  Json list = Json::array();
  for (const QueueRow& row : rows) list.push_back(row_json(row));
  return compact_json(list);
}

// The store can keep this text and use it unchanged in a rows file or a journal line, so a row
// need not be serialised again for a fold.
std::string keyed_row_text(const QueueRow& row, std::uint64_t key) {
  Json v = row_json(row);
  v["key"] = key;
  return compact_json(v);
}

std::string queue_file_text(std::string_view generation,
                            const std::vector<std::string_view>& rows) {
  // Only a reservation: 64 covers the fixed members, 37 characters with the generation's quotes,
  // and each row gets one more for its comma.
  std::size_t bytes = 64 + generation.size();
  for (std::string_view row : rows) bytes += row.size() + 1;
  std::string text;
  text.reserve(bytes);
  text += R"({"generation":)";
  text += compact_json(Json(std::string(generation)));
  text += R"(,"queue":)" + std::to_string(kQueueFileForm) + R"(,"rows":[)";
  join(text, rows);
  text += "]}";
  return text;
}

std::string journal_head(std::string_view generation) {
  return R"({"generation":)" + compact_json(Json(std::string(generation))) + "}\n";
}

std::string journal_line(bool clear, const std::vector<std::uint64_t>& remove,
                         const std::vector<std::string_view>& set,
                         const std::vector<std::string_view>& add) {
  // Built by hand because the rows are already text. Clearing and removing keys 3 and 7 gives
  // {"clear":true,"remove":[3,7]}; with nothing to write the line is {}.
  std::string line = "{";
  auto member = [&](const char* name) {
    // A length above 1 means a member already follows the brace, so a comma is due.
    if (line.size() > 1) line += ',';
    line += '"';
    line += name;
    line += "\":";
  };
  if (clear) {
    member("clear");
    line += "true";
  }
  if (!remove.empty()) {
    member("remove");
    line += '[';
    for (std::size_t i = 0; i < remove.size(); ++i) {
      if (i) line += ',';
      line += std::to_string(remove[i]);
    }
    line += ']';
  }
  if (!set.empty()) {
    member("set");
    line += '[';
    join(line, set);
    line += ']';
  }
  if (!add.empty()) {
    member("add");
    line += '[';
    join(line, add);
    line += ']';
  }
  // The line break marks the line as complete; parse_queue_journal takes text without one as cut
  // short.
  line += "}\n";
  return line;
}

// The result starts as Read::other, so the early returns that set nothing mean that no record
// applies.
QueueJournal parse_queue_journal(std::string_view text, std::string_view generation) {
  QueueJournal journal;
  const std::size_t head_end = text.find('\n');
  // A first line cut short: the journal was being made anew when the program ended, after the
  // rows file that holds everything had been written.
  if (head_end == std::string_view::npos) return journal;
  JsonText head = parse_json_text(text.substr(0, head_end));
  if (head.fault != JsonFault::none || !head.value.is_object()) {
    journal.read = QueueJournal::Read::damaged;
    return journal;
  }
  auto name = head.value.find("generation");
  if (name == head.value.end() || !name->is_string()) {
    journal.read = QueueJournal::Read::damaged;
    return journal;
  }
  // Rows from a bare array have no generation and so take no journal. This comes after the head's
  // checks, so an unreadable head counts as damaged whatever the generation.
  if (generation.empty() || name->get_ref<const std::string&>() != generation) return journal;
  journal.read = QueueJournal::Read::records;
  // An unreadable line is judged by what follows. Good, bad keeps one record and sets `cut`; good,
  // bad, good is damaged and keeps none.
  bool bad_seen = false;
  for (std::size_t start = head_end + 1; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      journal.cut = true;  // the last append ended before its line did
      break;
    }
    std::optional<QueueRecord> record = parse_record(text.substr(start, end - start));
    start = end + 1;
    if (!record) {
      bad_seen = true;
      continue;
    }
    // A good line after a bad one: the bad one was not cut short by a crash.
    if (bad_seen) {
      journal.read = QueueJournal::Read::damaged;
      journal.records.clear();
      return journal;
    }
    journal.records.push_back(std::move(*record));
  }
  // Bad lines at the end, though they have their line breaks, are reported like an unfinished one.
  if (bad_seen) journal.cut = true;
  return journal;
}

std::string new_queue_generation() {
  std::random_device device;
  // Two 32-bit draws fill the 64-bit seed, and the clock is mixed in because the standard lets
  // random_device be deterministic.
  std::mt19937_64 mix(
      (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::uint64_t n = mix();
  // The number's 8 bytes become 16 hex digits in the machine's byte order, which does not matter
  // as generations are only compared for equality.
  return to_hex(std::string_view(reinterpret_cast<const char*>(&n), sizeof n));
}

}  // namespace tf
