#include "probe/parts.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "platform/files.h"
#include "probe/cue.h"
#include "probe/texts.h"

namespace tf {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSheetsLooked = 16;        // sheets read per file at most
constexpr std::size_t kFlacHead = 64 << 10;      // where a FLAC file's comments usually lie
constexpr std::size_t kFlacMetadata = 16 << 20;  // how far its metadata blocks may run
constexpr std::uint64_t kMicros = 1'000'000;

std::string shown(const fs::path& p) {
  return text::utf8_lossy(platform::path_text(p.filename()));
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         text::ascii_lower(s.substr(s.size() - suffix.size())) == suffix;
}

bool is_media_name(const fs::path& name) {
  const std::string ext = name.extension().string();
  if (ext.size() < 2) return false;
  const std::string lower = text::ascii_lower(std::string_view(ext).substr(1));
  return std::find(kMediaExtensions.begin(), kMediaExtensions.end(), lower) !=
         kMediaExtensions.end();
}

// A FILE line's name, as a name in the sheet's folder: its last part (sheets made elsewhere
// may carry a folder); nullopt when it climbs out ("..") or starts from a root.
std::optional<std::string> sheet_file_name(std::string_view named) {
  if (named.empty() || named[0] == '/' || named[0] == '\\' || (named.size() > 1 && named[1] == ':'))
    return std::nullopt;
  std::string last;
  std::size_t at = 0;
  while (at <= named.size()) {
    const std::size_t sep = named.find_first_of("/\\", at);
    const std::string_view part =
        named.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at);
    if (part == "..") return std::nullopt;
    if (!part.empty()) last = std::string(part);
    if (sep == std::string_view::npos) break;
    at = sep + 1;
  }
  if (last.empty()) return std::nullopt;
  return last;
}

// The fault of a sheet as the row's note.
std::string fault_note(const CueFault& fault, const std::string& sheet) {
  switch (fault.kind) {
    case CueFault::Kind::too_large:
      return tr(kCueTooLargeNote, {{"sheet", sheet}});
    case CueFault::Kind::too_many_tracks:
      return tr(kCueTooManyNote, {{"sheet", sheet}, {"limit", std::to_string(kCueTrackLimit)}});
    case CueFault::Kind::invalid:
      break;
  }
  if (fault.line == 0) return tr(kCueEmptyNote, {{"sheet", sheet}});
  return tr(kCueInvalidNote, {{"sheet", sheet}, {"line", std::to_string(fault.line)}});
}

// The tracks of FILE entry `file` as parts, checked against the file's duration.
Parts sheet_parts(const CueSheet& sheet, std::size_t file, const ProbeReport& report,
                  const std::string& name) {
  Parts out;
  out.from = "cue";
  out.unit = kCueFramesPerSecond;
  out.album = sheet.title;
  out.performer = sheet.performer;
  out.date = sheet.date;
  out.genre = sheet.genre;
  out.total = sheet.tracks.size();
  for (const CueTrack& t : sheet.tracks) {
    if (t.file != file) continue;
    Part p{t.number,     t.title, t.performer.empty() ? sheet.performer : t.performer,
           t.songwriter, t.isrc,  *t.start,
           std::nullopt};
    out.parts.push_back(std::move(p));
  }
  if (out.parts.empty()) return {};
  // What comes before the first start belongs to the first track (a hidden pregap).
  out.parts.front().start = 0;
  for (std::size_t k = 0; k + 1 < out.parts.size(); ++k) out.parts[k].end = out.parts[k + 1].start;
  const double duration = std::isfinite(report.duration) ? report.duration : 0;
  if (duration > 0 && static_cast<double>(out.parts.back().start) / out.unit >= duration) {
    Parts past;
    past.note = tr(kCuePastEndNote, {{"sheet", name}});
    return past;
  }
  if (out.parts.size() < 2) return {};
  return out;
}

// A sheet's text read: the parts for `path` when the sheet belongs to it. `by_stem`: the sheet
// shares the file's stem and no other audio file of the folder does.
std::optional<Parts> read_sheet(std::string_view bytes, const fs::path& path, bool by_stem,
                                const ProbeReport& report, const std::string& name) {
  const std::string file_name = platform::path_text(path.filename());
  if (bytes.size() > kCueSheetBytes) {
    if (!by_stem) return std::nullopt;
    Parts p;
    p.note = fault_note({CueFault::Kind::too_large, 0}, name);
    return p;
  }
  const std::string text = cue_text(bytes);
  CueRead read = parse_cue(text);
  if (!read.sheet) {
    // A broken sheet is the file's when it shares its stem or names it somewhere.
    if (!by_stem && text.find(text::utf8_lossy(file_name)) == std::string::npos)
      return std::nullopt;
    Parts p;
    p.note = fault_note(read.fault, name);
    return p;
  }
  const CueSheet& sheet = *read.sheet;
  std::optional<std::size_t> named;
  for (std::size_t f = 0; f < sheet.files.size() && !named; ++f) {
    const std::optional<std::string> n = sheet_file_name(sheet.files[f]);
    if (n && (*n == file_name || text::ascii_lower(*n) == text::ascii_lower(file_name))) named = f;
  }
  if (named) return sheet_parts(sheet, *named, report, name);
  if (!by_stem || sheet.files.size() != 1) return std::nullopt;
  if (!sheet_file_name(sheet.files[0])) {
    Parts p;
    p.note = tr(kCueOutsideNote, {{"sheet", name}});
    return p;
  }
  return sheet_parts(sheet, 0, report, name);
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The CUESHEET comment of a FLAC file's VORBIS_COMMENT block; nullopt when it has none.
std::optional<std::string> flac_cuesheet(const fs::path& path) {
  std::optional<std::string> head = platform::read_file_start(path, kFlacHead);
  if (!head || !head->starts_with("fLaC")) return std::nullopt;
  std::size_t at = 4;
  for (int blocks = 0; blocks < 128; ++blocks) {
    if (at + 4 > head->size()) return std::nullopt;
    const auto h = static_cast<unsigned char>((*head)[at]);
    const std::size_t length =
        static_cast<std::size_t>(static_cast<unsigned char>((*head)[at + 1])) << 16 |
        static_cast<std::size_t>(static_cast<unsigned char>((*head)[at + 2])) << 8 |
        static_cast<unsigned char>((*head)[at + 3]);
    at += 4;
    if ((h & 0x7F) == 4) {
      if (at + length > head->size()) {
        if (at + length > kFlacMetadata) return std::nullopt;
        head = platform::read_file_start(path, at + length);
        if (!head || head->size() < at + length) return std::nullopt;
      }
      const std::string_view block = std::string_view(*head).substr(at, length);
      if (block.size() < 8) return std::nullopt;
      std::size_t p = 4 + std::size_t{le32(block, 0)};
      if (p + 4 > block.size()) return std::nullopt;
      const std::uint32_t count = le32(block, p);
      p += 4;
      for (std::uint32_t k = 0; k < count && p + 4 <= block.size(); ++k) {
        const std::size_t n = le32(block, p);
        p += 4;
        if (n > block.size() - p) return std::nullopt;
        const std::string_view comment = block.substr(p, n);
        p += n;
        if (comment.size() > 9 && text::ascii_lower(comment.substr(0, 9)) == "cuesheet=")
          return std::string(comment.substr(9));
      }
      return std::nullopt;
    }
    if (h & 0x80) return std::nullopt;  // the last block
    at += length;
    if (at > kFlacMetadata) return std::nullopt;
    if (at + 4 > head->size()) {
      head = platform::read_file_start(path, std::min(kFlacMetadata, at + kFlacHead));
      if (!head) return std::nullopt;
    }
  }
  return std::nullopt;
}

bool is_flac(const fs::path& path) {
  return ends_with_ci(platform::path_text(path.filename()), ".flac");
}

// An ISRC as a CUESHEET block holds it: twelve letters and digits.
bool is_isrc(std::string_view s) {
  return s.size() == 12 && std::all_of(s.begin(), s.end(), text::is_ascii_alnum);
}

Parts chapter_parts(const ProbeReport& report, bool from_sheet_block) {
  Parts out;
  const double duration = std::isfinite(report.duration) ? report.duration : 0;
  std::vector<Chapter> marks;
  for (const Chapter& c : report.chapters) {
    if (!std::isfinite(c.start) || c.start < 0) continue;
    if (duration > 0 && c.start >= duration) continue;  // a mark past the end marks nothing
    if (!marks.empty() && c.start <= marks.back().start) return {};  // not in order
    marks.push_back(c);
  }
  if (marks.size() < 2 || marks.size() > kPartsLimit) return {};
  out.from = from_sheet_block ? "cue" : "chapters";
  out.unit = kMicros;
  out.total = marks.size();
  for (std::size_t k = 0; k < marks.size(); ++k) {
    const int number = static_cast<int>(k + 1);
    Part p;
    p.number = number;
    if (from_sheet_block) {
      // The block holds no titles; the engine names each of its marks by the track's ISRC.
      p.title = tr(kTrackTitle, {{"number", std::to_string(number)}});
      if (is_isrc(marks[k].title)) p.isrc = marks[k].title;
    } else {
      p.title = marks[k].title.empty() ? tr(kChapterTitle, {{"number", std::to_string(number)}})
                                       : marks[k].title;
    }
    p.start = k == 0 ? 0 : static_cast<std::uint64_t>(std::llround(marks[k].start * kMicros));
    out.parts.push_back(std::move(p));
  }
  for (std::size_t k = 0; k + 1 < out.parts.size(); ++k) out.parts[k].end = out.parts[k + 1].start;
  return out;
}

}  // namespace

std::uint64_t part_sample(std::uint64_t at, std::uint64_t unit, std::uint32_t rate) {
  if (unit == 0) return 0;
  // at < 2^44 in any real file (microseconds of 200 days), rate < 2^20: no overflow.
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(at) * rate) / unit);
}

bool has_own_sheet(const fs::path& path) {
  std::error_code ec;
  fs::path stem_sheet = path;
  stem_sheet.replace_extension(".cue");
  fs::path name_sheet = path;
  name_sheet += ".cue";
  if (fs::is_regular_file(stem_sheet, ec) || fs::is_regular_file(name_sheet, ec)) return true;
  return is_flac(path) && flac_cuesheet(path).has_value();
}

Parts find_parts(const fs::path& path, const ProbeReport& report) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string stem = platform::path_text(path.stem());
  // The sheets of the folder, and the audio files that share the file's stem.
  std::vector<fs::path> sheets;
  std::size_t same_stem = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  std::size_t looked = 0;
  for (; !ec && it != fs::directory_iterator() && looked < kPartsLookLimit; it.increment(ec)) {
    ++looked;
    const fs::path name = it->path().filename();
    if (ends_with_ci(platform::path_text(name), ".cue"))
      sheets.push_back(it->path());
    else if (platform::path_text(name.stem()) == stem && is_media_name(name))
      ++same_stem;
  }
  // A folder too big to look through: the sheets named after the file still count.
  for (const fs::path& own :
       {fs::path(folder / platform::path_from_text(stem + ".cue")),
        fs::path(folder / platform::path_from_text(platform::path_text(path.filename()) + ".cue"))})
    if (std::find(sheets.begin(), sheets.end(), own) == sheets.end() &&
        fs::is_regular_file(own, ec))
      sheets.push_back(own);
  if (same_stem == 0) same_stem = 1;  // the file itself, past the entries looked at
  std::sort(sheets.begin(), sheets.end());
  if (sheets.size() > kSheetsLooked) sheets.resize(kSheetsLooked);

  std::string note;
  for (const fs::path& sheet : sheets) {
    const std::string sheet_stem = platform::path_text(sheet.stem());
    const bool by_stem = same_stem == 1 &&
                         (sheet_stem == stem || sheet_stem == platform::path_text(path.filename()));
    std::optional<std::string> bytes = platform::read_regular_file(sheet, kCueSheetBytes + 1);
    if (!bytes) {
      // Larger than any sheet (or unreadable): it counts only when named after the file.
      std::error_code size_ec;
      if (by_stem && fs::file_size(sheet, size_ec) > kCueSheetBytes && !size_ec)
        note = fault_note({CueFault::Kind::too_large, 0}, shown(sheet));
      continue;
    }
    std::optional<Parts> parts = read_sheet(*bytes, path, by_stem, report, shown(sheet));
    if (!parts) continue;
    if (!parts->from.empty()) return std::move(*parts);
    if (!parts->note.empty()) note = parts->note;
  }
  if (is_flac(path)) {
    if (std::optional<std::string> embedded = flac_cuesheet(path)) {
      std::optional<Parts> parts = read_sheet(*embedded, path, true, report, shown(path));
      if (parts && !parts->from.empty()) return std::move(*parts);
      if (parts && !parts->note.empty() && note.empty()) note = parts->note;
    }
  }
  // A sheet that belongs to the file but cannot be used: the file is converted whole, not cut
  // by marks that may come from the same broken sheet.
  if (!note.empty()) {
    Parts whole;
    whole.note = std::move(note);
    return whole;
  }
  return chapter_parts(report, is_flac(path));
}

void add_parts(Json& record, const fs::path& path, const ProbeReport& report) {
  const Parts found = find_parts(path, report);
  if (!found.note.empty()) record["parts_note"] = found.note;
  if (found.from.empty()) return;
  const double duration = std::isfinite(report.duration) ? report.duration : 0;
  Json parts = Json::array();
  for (const Part& p : found.parts)
    parts.push_back({{"title", p.title},
                     {"start", static_cast<double>(p.start) / found.unit},
                     {"end", p.end ? static_cast<double>(*p.end) / found.unit : duration}});
  record["parts"] = std::move(parts);
  record["parts_from"] = found.from;
  record["split"] = found.from == "cue";
}

}  // namespace tf
