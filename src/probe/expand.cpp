// expand_paths: the walk through added folders, in bounded memory whatever a folder holds.

#include <algorithm>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "platform/files.h"
#include "probe/probe.h"
#include "probe/sniff.h"

namespace tf {

namespace fs = std::filesystem;

namespace {

using platform::file_id;
using platform::FileId;
using platform::FileIdHash;

// One folder's entries are taken in rounds of at most this many, in name order: a folder of a
// million names costs what one round holds, and a folder of fewer costs one listing.
constexpr std::size_t kRoundEntries = 4096;
// Files of one add whose first bytes are read, for names whose extension is not a media one.
constexpr std::size_t kSniffLimit = kProbeFileLimit;
// Below the depth limit the walk goes on only to count the media files it leaves out, down to
// this many levels.
constexpr int kCountDepthLimit = 4 * kProbeDepthLimit;
// Folders entered through a link, remembered so that each is entered once: past this many,
// links to further folders are not followed.
constexpr std::size_t kLinkedFolderLimit = 1 << 16;

bool media_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.size() < 2) return false;
  ext = text::ascii_lower(ext.substr(1));
  return std::find(kMediaExtensions.begin(), kMediaExtensions.end(), ext) != kMediaExtensions.end();
}

// The name a given folder is known by: its last component, also when written with a trailing
// separator or as "."; empty for the root.
fs::path own_name(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  return p.filename();
}

// An entry of a folder that the walk goes on with: a folder, or a file that may be media.
struct Entry {
  fs::path::string_type name;
  bool folder = false;
  bool link = false;
  bool operator<(const Entry& other) const { return name < other.name; }
};

struct Round {
  std::vector<Entry> entries;  // in byte order of their names
  bool more = false;           // entries past the last were left for the next round
};

struct Expansion {
  std::size_t limit;
  std::size_t look_limit;
  std::optional<FileId> skip = {};  // the output folder
  // When given, each file is handed on to it as it is found instead of kept in `found.files`
  // (which then stays empty); false from it ends the walk.
  const FoundFileFn* hand_on = nullptr;
  std::size_t handed = 0;
  bool halted = false;  // the receiver of the files wants no more
  ExpandedPaths found = {};
  std::unordered_set<std::string> seen = {};
  // Each file is listed once whatever path reached it; the value: reached through a link (the
  // file's own name, found later, takes the place of the link's).
  std::unordered_map<FileId, bool, FileIdHash> listed = {};
  std::unordered_map<FileId, std::size_t, FileIdHash> listed_at = {};  // through a link, kept
  // The folders being walked, so that a link (or a mount) back up ends; and the folders entered
  // through a link, each entered once more at most, by its own path.
  std::vector<FileId> ancestors = {};
  std::unordered_map<FileId, bool, FileIdHash> linked = {};
  std::size_t looked_beyond = 0;  // entries looked at since the limit was reached
  std::size_t looked_deep = 0;    // entries looked at below the depth limit
  std::size_t sniffed = 0;

  bool full() const { return (hand_on ? handed : found.files.size()) >= limit; }
  bool stopped() const { return found.left_out_at_least || halted; }

  // Once full, each entry looked at counts towards the bound of the count.
  bool may_look() {
    if (halted) return false;
    if (!full()) return true;
    if (looked_beyond >= look_limit) found.left_out_at_least = true;
    if (stopped()) return false;
    ++looked_beyond;
    return true;
  }
  // The same for the entries below the depth limit, which are only counted.
  bool may_look_deep() {
    if (halted) return false;
    if (looked_deep >= look_limit) found.too_deep_at_least = true;
    if (found.too_deep_at_least) return false;
    ++looked_deep;
    return true;
  }

  // A file found in a folder is media by its extension, else by its first bytes.
  bool is_media(const fs::path& p) {
    if (media_extension(p)) return true;
    if (sniffed >= kSniffLimit) return false;
    ++sniffed;
    std::optional<std::string> head = platform::read_file_start(p, kSniffBytes);
    return head && looks_like_media(*head);
  }

  // `deep`: found below the depth limit, counted and not kept.
  void add(const fs::path& p, const fs::path& folder, bool via_link, bool deep) {
    if (!seen.insert(platform::path_key(p)).second) return;
    if (std::optional<FileId> id = file_id(p)) {
      auto [it, fresh] = listed.try_emplace(*id, via_link);
      if (!fresh) {
        if (via_link || !it->second) return;
        // A link to this file was listed first: the file goes by its own name, in its own
        // place.
        it->second = false;
        auto at = listed_at.find(*id);
        if (at == listed_at.end()) return;  // counted, not kept
        const std::size_t index = at->second;
        listed_at.erase(at);
        found.files.erase(found.files.begin() + static_cast<std::ptrdiff_t>(index));
        found.folders.erase(found.folders.begin() + static_cast<std::ptrdiff_t>(index));
        for (auto& [other, place] : listed_at)
          if (place > index) --place;
        found.files.push_back(p);
        found.folders.push_back(folder);
        return;
      }
      // A file handed on cannot be taken back: reached through a link first, it keeps that name.
      if (via_link && !deep && !full() && !hand_on) listed_at.emplace(*id, found.files.size());
    }
    if (deep) {
      ++found.too_deep;
    } else if (full()) {
      ++found.left_out;
    } else if (hand_on) {
      ++handed;
      if (!(*hand_on)(p, folder)) halted = true;
    } else {
      found.files.push_back(p);
      found.folders.push_back(folder);
    }
  }

  // The next round of `p`'s entries after `after` (all when empty). With `count_files`, the
  // media files among them are counted as they are read instead of kept.
  Round list(const fs::path& p, const fs::path::string_type* after, bool deep, bool count_files,
             const fs::path& inside) {
    Round round;
    std::priority_queue<Entry> heap;  // the round's entries, the last in name order on top
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      if (deep ? !may_look_deep() : !may_look()) break;
      Entry e{it->path().filename().native()};
      if (after && e.name <= *after) continue;
      std::error_code type_ec;
      e.link = it->is_symlink(type_ec);
      e.folder = it->is_directory(type_ec);
      if (!e.folder && !it->is_regular_file(type_ec)) continue;
      if (!e.folder && count_files) {
        if (is_media(it->path())) add(it->path(), inside, e.link, deep);
        continue;
      }
      const bool beyond = heap.size() == kRoundEntries && !(e < heap.top());
      if (!e.folder && !is_media(it->path())) continue;
      if (beyond) {
        round.more = true;
        continue;
      }
      heap.push(std::move(e));
      if (heap.size() > kRoundEntries) {
        heap.pop();
        round.more = true;
      }
    }
    round.entries.resize(heap.size());
    for (auto slot = round.entries.rbegin(); slot != round.entries.rend(); ++slot) {
      *slot = heap.top();
      heap.pop();
    }
    return round;
  }

  // Enters the folder `p`, `depth` levels below a given folder; `folder`: the path from the
  // given folder's own name down to `p`'s parent.
  void enter(const fs::path& p, int depth, const fs::path& folder, bool via_link) {
    if (depth > kCountDepthLimit) {
      found.too_deep_at_least = true;
      return;
    }
    std::optional<FileId> id = file_id(p);
    if (!id || (depth > 0 && id == skip)) return;
    if (std::find(ancestors.begin(), ancestors.end(), *id) != ancestors.end()) return;
    if (auto it = linked.find(*id); it != linked.end()) {
      // Entered through a link before: once more by its own path, never again through one.
      if (via_link || !it->second) return;
      it->second = false;
    } else if (via_link) {
      if (linked.size() >= kLinkedFolderLimit) return;
      linked.emplace(*id, true);
    }
    ancestors.push_back(*id);
    const bool deep = depth > kProbeDepthLimit;
    const fs::path inside = depth == 0 ? own_name(p) : folder / p.filename();
    std::optional<fs::path::string_type> after;
    bool files_counted = false;
    for (;;) {
      // Once the list is full, the files left are only counted, all in the round that starts
      // then; the rounds after it keep the folders alone.
      const bool count_files = !files_counted && (deep || full());
      Round round = list(p, after ? &*after : nullptr, deep, count_files, inside);
      files_counted = files_counted || count_files;
      for (const Entry& e : round.entries) {
        if (!deep && !may_look()) break;
        const fs::path child = p / e.name;
        if (e.folder)
          enter(child, depth + 1, inside, via_link || e.link);
        else
          add(child, inside, via_link || e.link, deep);
        if (stopped()) break;
      }
      if (stopped() || !round.more || round.entries.empty()) break;
      after = round.entries.back().name;
    }
    ancestors.pop_back();
  }

  void given(const fs::path& p) {
    std::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    if (fs::is_directory(status))
      enter(p, 0, {}, false);
    else if (fs::is_regular_file(status) && may_look())
      add(p, {}, false, false);
  }
};

}  // namespace

namespace {

ExpandedPaths walk(Expansion e, const std::vector<std::string>& paths,
                   const std::optional<fs::path>& output_folder) {
  if (output_folder) e.skip = file_id(*output_folder);
  for (const std::string& p : paths) {
    if (e.stopped()) break;
    if (!p.empty()) e.given(platform::path_from_text(p));
  }
  return std::move(e.found);
}

}  // namespace

ExpandedPaths expand_paths(const std::vector<std::string>& paths, std::size_t limit,
                           std::size_t look_limit, const std::optional<fs::path>& output_folder) {
  return walk({.limit = limit, .look_limit = look_limit}, paths, output_folder);
}

ExpandedPaths walk_paths(const std::vector<std::string>& paths, const FoundFileFn& found,
                         std::size_t limit, std::size_t look_limit,
                         const std::optional<fs::path>& output_folder) {
  return walk({.limit = limit, .look_limit = look_limit, .hand_on = &found}, paths, output_folder);
}

}  // namespace tf
