#pragma once
// The history of converted files: history.json in the data folder, newest first, at most
// 100,000 entries, and beside it, once it is large, a journal of the entries added since it was
// written (history.added), folded into it now and then.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "platform/files.h"

namespace tf {

inline constexpr std::size_t kHistoryLimit = 100000;
// A history at its limit of entries is about 30 MB; a larger file was not written by us and
// is not read (it counts as unreadable, so as an empty history). Entries that would take the
// file past it are dropped, the oldest first.
inline constexpr std::size_t kMaxHistoryFileBytes = 64 * 1024 * 1024;
// The most entries history_page hands out at once, and the longest search text it takes.
inline constexpr std::size_t kHistoryPageLimit = 500;
inline constexpr std::size_t kMaxHistoryQueryBytes = 1024;

// The entries of a history.json text, newest first; empty when the text is not a JSON array
// (or nests deeper than kMaxJsonDepth). Elements are kept as they are, whatever they hold.
std::vector<Json> parse_history(std::string_view text);

// The history store. Every operation first looks whether history.json or its journal changed
// since the store last read or wrote them (another program may have), and reads again what
// did; it holds the store's lock for its whole read-change-write, so two jobs finishing at once
// both land in the files. None reports errors: an unreadable file is an empty history, a failed
// write leaves the old file.
//
// While history.json is small (under 1 MiB) an add writes it whole, as a removal and a clearing
// always do. Once it is larger, an add appends its entry as one line to the journal
// (history.added, whose first line names the history.json it belongs to: its size and a hash of
// its bytes), and when the journal has grown to an eighth of history.json (at least 1 MiB) the
// add folds it in: history.json is written whole and the journal goes. A journal that belongs to
// another history.json (written since by another program or an earlier version, or a crash
// between the fold's two steps) is not read; a line of it cut short by a crash is left out.
//
// Whether a file changed is told by its identity, size and change time (which no program can set
// back); a small history.json is also compared byte for byte with the text last read or written,
// so even a change in place within one tick of the clock shows.
class HistoryStore {
 public:
  // `file`: history.json in the data folder. Its folder is made again by a write when it went.
  explicit HistoryStore(std::filesystem::path file);
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // `loudness`: the target (LUFS) the level was evened to, kept as the entry's `loudness`;
  // 0 (not evened) leaves the member out, as in entries written before it existed.
  // `source_trashed`: the source went to the trash after the conversion, kept as the entry's
  // `source_trashed` (true), left out otherwise.
  void add(const std::string& src, const std::string& file, const std::string& format,
           std::uint32_t bitrate, std::uint64_t size, int loudness = 0,
           bool source_trashed = false);
  // The entries that are objects, each with `exists` as it is now, as compact JSON text (an
  // array): written from the entries' kept texts, so a listing builds no JSON value at all.
  std::string list_text();
  Json list();  // the same, parsed
  // One page of the listing, newest first, as compact JSON text:
  // {"count":C,"entries":[...],"total":T}. `query` (not empty): only the entries whose name,
  // source or format holds it, letter case aside (text::fold_case); `total` counts the entries
  // that match, `count` every entry listed. `entries`: those from `offset`, at most `limit`
  // (up to kHistoryPageLimit), each with `exists` as it is now (only theirs are looked up).
  std::string page_text(std::string_view query, std::size_t offset, std::size_t limit);
  void remove(const std::string& file);
  void clear();
  // The `file` of every entry that has one as text (nothing is looked up on disk).
  std::set<std::string> files();
  // Reads the files now, so that the first operation after a start does not wait for them
  // (the startup task calls it, off the window's thread).
  void read_ahead();

 private:
  // One element of the file: its value, its text exactly as a write puts it, for an object
  // where a listing puts `exists` in that text, and what a search looks in. The listed text is
  // text[0, from) + before + "true" or "false" + after + text[to, end): `exists` goes where its
  // member falls in byte order, or replaces the value of an `exists` the file held.
  struct Entry {
    Json value;
    std::string text;
    std::size_t from = 0;
    std::size_t to = 0;
    std::string_view before;
    std::string_view after;
    std::string hay;  // name, source and format, folded
  };
  static Entry make_entry(Json value);
  // How a file was when last read or written: nothing there, or its identity, size and time.
  struct Seen {
    std::optional<platform::FileId> id;
    std::uintmax_t size = 0;
    std::int64_t time = 0;
    bool operator==(const Seen&) const = default;
  };
  static Seen seen(const std::filesystem::path& file);

  // With mutex_ held: the entries as the files hold them now.
  void sync();
  // With mutex_ held: everything read again.
  void reload();
  // With mutex_ held: the lines of the journal's `text` past those already read, applied;
  // false when it is not the journal of the history.json read.
  bool apply_journal(std::string_view text);
  // With mutex_ held: `entry` goes in front (an entry of the same file goes), the oldest past
  // the limits go.
  void put_first(Entry entry);
  // With mutex_ held: the entries of `file` go.
  void remove_file_entries(const std::string& file);
  // With mutex_ held: history.json written whole from the entries, the journal removed.
  void write_whole();
  // With mutex_ held: the entry's line appended to the journal (made first when missing).
  bool append(const Entry& entry);
  // The entry's listed text, with `exists`, appended to `out`.
  static void listed(const Entry& e, bool exists, std::string& out);
  void forget();
  // With mutex_ held: the entry comes into or goes out of entries_.
  void counted_in(const Entry& e);
  void counted_out(const Entry& e);

  std::mutex mutex_;
  const std::filesystem::path file_;
  const std::filesystem::path journal_;
  bool known_ = false;         // the entries are what the files held when last seen
  std::deque<Entry> entries_;  // newest first
  std::size_t bytes_ = 0;      // the entries' texts
  // How many entries each `file` has: an add of a new file need not look at the others.
  std::unordered_map<std::string, std::size_t> file_counts_;
  Seen file_seen_;
  Seen journal_seen_;
  std::string small_text_;  // history.json's text when it is small
  std::string file_hash_;   // what the journal's first line must say for history.json
  std::uintmax_t file_bytes_ = 0;
  std::string journal_text_;  // the journal's whole lines as last read or written
  bool journal_cut_ = false;  // more came after them: a line cut short
};

}  // namespace tf
