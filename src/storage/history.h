#pragma once
// The history of converted files: history.json in the data folder, newest first, at most 5000.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tf {

inline constexpr std::size_t kHistoryLimit = 5000;
// A history at its limit of entries is about 1.5 MB; a larger file was not written by us and
// is not read (it counts as unreadable, so as an empty history).
inline constexpr std::size_t kMaxHistoryFileBytes = 16 * 1024 * 1024;

// The entries of a history.json text, newest first; empty when the text is not a JSON array
// (or nests deeper than kMaxJsonDepth). Elements are kept as they are, whatever they hold.
std::vector<Json> parse_history(std::string_view text);

// The history store. Every operation reads history.json as it is now (another program may
// have replaced it since the last one) and holds the store's lock for its whole
// read-change-write, so two jobs finishing at once both land in the file. None reports
// errors: an unreadable file is an empty history, a failed write leaves the old file.
//
// The last text read or written is kept with its parsed entries, so a file that is still
// byte for byte that text is not parsed again; whatever changed it (another process, an
// editor writing in place within one timestamp tick) gives other bytes and is parsed afresh.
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
  void remove(const std::string& file);
  void clear();
  // The `file` of every entry that has one as text (nothing is looked up on disk).
  std::set<std::string> files();

 private:
  // One element of the file: its value, its text exactly as a write puts it, and for an
  // object where a listing puts `exists` in that text. The listed text is text[0, from) +
  // before + "true" or "false" + after + text[to, end): `exists` goes where its member falls in
  // byte order, or replaces the value of an `exists` the file held.
  struct Entry {
    Json value;
    std::string text;
    std::size_t from = 0;
    std::size_t to = 0;
    std::string_view before;
    std::string_view after;
  };
  static Entry make_entry(Json value);

  // With mutex_ held: the entries of the file as it is now.
  const std::vector<Entry>& load(const std::filesystem::path& file);
  // With mutex_ held: the entries of the file as it is now, taken out of the cache to be
  // changed and stored.
  std::vector<Entry> take(const std::filesystem::path& file);
  static void remove_entries(std::vector<Entry>& entries, const std::string& file);
  // With mutex_ held: writes `entries` and keeps them as the cache when the write succeeds.
  void store(const std::filesystem::path& file, std::vector<Entry> entries);

  std::mutex mutex_;
  const std::filesystem::path file_;
  // The text last read or written and its entries; empty text means nothing is known (an
  // empty or unreadable file parses to no entries anyway).
  std::string cached_text_;
  std::vector<Entry> cached_;
};

}  // namespace tf
