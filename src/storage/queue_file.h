#pragma once
// The remembered queue's two files: the rows file (queue.json) and the journal of the changes
// made since it was written (queue.changes). Pure text functions; the store (queue.h) owns the
// files themselves.
//
// The rows file is one object, {"generation":G,"queue":2,"rows":[...]}, each row with its `key`:
// a number the store gives each row, rising in queue order. Earlier versions wrote a bare array
// of rows without keys, and count an object as a damaged file, so as an empty queue: they never
// read rows whose later changes (a converted file's removal above all) are only in the journal.
// The journal's first line names the generation of the rows file it belongs to; each further
// line is one change: {"clear":true,"remove":[keys],"set":[rows],"add":[rows]}, any of the four,
// applied in that order. A journal of another generation (the rows file was written again since,
// by us or by an earlier version) is left unread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/queue.h"

namespace tf {

// A path and a folder the files may hold (see parse_queue).
bool usable_queue_path(std::string_view path);
bool usable_queue_folder(std::string_view folder);

// A row and its key.
using KeyedRow = std::pair<std::uint64_t, QueueRow>;

// The rows of a rows file, in queue order (keys rising), and its generation ("" for a bare
// array of an earlier version, whose rows take the keys 1, 2, ...). nullopt when the text is
// damaged (see parse_queue).
struct QueueFile {
  std::string generation;
  std::vector<KeyedRow> rows;
};
std::optional<QueueFile> parse_queue_file(std::string_view text);

// A row's text in either file: compact JSON, its key included.
std::string keyed_row_text(const QueueRow& row, std::uint64_t key);
// The rows file for `generation` whose rows' texts (keyed_row_text) are `rows`, in order.
std::string queue_file_text(std::string_view generation, const std::vector<std::string_view>& rows);

// One line of the journal.
struct QueueRecord {
  bool clear = false;
  std::vector<std::uint64_t> remove;
  std::vector<KeyedRow> set;
  std::vector<KeyedRow> add;

  bool empty() const { return !clear && remove.empty() && set.empty() && add.empty(); }
};
// The journal's first line for `generation`, with its line break.
std::string journal_head(std::string_view generation);
// A record's line, with its line break. `set` and `add` are given as their rows' texts.
std::string journal_line(bool clear, const std::vector<std::uint64_t>& remove,
                         const std::vector<std::string_view>& set,
                         const std::vector<std::string_view>& add);

// What a journal's text holds for the rows file of `generation`.
struct QueueJournal {
  enum class Read {
    records,  // the records, in order (a last line cut short by a crash is left out)
    other,    // it belongs to another rows file: nothing of it applies
    damaged,  // something else than our lines: the queue counts as empty
  } read = Read::other;
  std::vector<QueueRecord> records;
  bool cut = false;  // its end was cut short (a crash during an append)
};
QueueJournal parse_queue_journal(std::string_view text, std::string_view generation);

// A new generation name, not the same as any other the store ever wrote (random).
std::string new_queue_generation();

}  // namespace tf
