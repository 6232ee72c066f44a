/*
 * Turns the bytes of a cue sheet into a CueSheet in two steps: cue_text() finds the encoding and
 * yields UTF-8, then parse_cue() reads that text line by line. Each line is split into words, the
 * first of which, in any letter case, chooses what is done. A track stays open until the next
 * TRACK line or the end of the text, and only then are its times checked. A fault ends the reading
 * with its kind and line number, and no partial sheet is returned.
 */
#include "probe/cue.h"

#include <array>
#include <charconv>

#include "base/text.h"

namespace tf {

namespace {

// The lead byte carries the top bits and each following byte six more: U+00E9 becomes C3 A9, as E9
// >> 6 is 3 and E9 & 3F is 29.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string from_utf16(std::string_view bytes, bool little) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]),
               b = static_cast<unsigned char>(bytes[i + 1]);
    return little ? (b << 8 | a) : (a << 8 | b);
  };
  // Stops before an odd last byte, which is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half gives ten bits: D83D DE00 is 10000 + (3D << 10) + 200 = 1F600, all in hex. The
        // extra step of i passes over the low half.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        // Only the high half is replaced; i stays, so the unit after it is decoded in its own
        // right.
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // a lone surrogate
    }
    append_utf8(out, c);
  }
  return out;
}

// Windows-1252's 0x80..0x9F; 0 where the code page leaves the byte undefined.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Cannot fail: bytes outside 0x80..0x9F equal their code points, and the undefined ones become
// U+FFFD.
std::string from_cp1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 && b < 0xA0)
      append_utf8(out, kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : 0xFFFD);
    else
      append_utf8(out, b);
  }
  return out;
}

// UTF-16 without a mark: the zero high bytes of ASCII text in every other place.
std::optional<bool> unmarked_utf16(std::string_view bytes) {
  // Looks at 64 bytes at most, rounded down to whole units; under 8 bytes is too little to judge
  // by.
  const std::size_t n = std::min<std::size_t>(bytes.size() & ~std::size_t{1}, 64);
  if (n < 8) return std::nullopt;
  bool even_zero = true, odd_zero = true;
  for (std::size_t i = 0; i < n; i += 2) {
    even_zero = even_zero && bytes[i] == 0;
    odd_zero = odd_zero && bytes[i + 1] == 0;
  }
  if (odd_zero && !even_zero) return true;  // little endian
  if (even_zero && !odd_zero) return false;
  // Zeros in both places or in neither decide nothing, and the caller goes on to the other
  // encodings.
  return std::nullopt;
}

// A line's words: bare words, or "quoted text" (the quotes dropped; a quote left open runs to
// the end of the line).
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      const std::size_t end = close == std::string_view::npos ? line.size() : close;
      // The words are views into `line`, which value_of() relies on to find their offsets. Empty
      // quotes still give a word, an empty one.
      out.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      std::size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
      out.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

// "MM:SS:FF" in frames (75 a second); minutes may run past 99 on long images.
std::optional<std::uint64_t> cue_time(std::string_view s) {
  std::uint64_t parts[3];
  for (int k = 0; k < 3; ++k) {
    const std::size_t colon = k < 2 ? s.find(':') : s.size();
    // At most six characters a part, so neither the parse nor the sum can overflow 64 bits. The
    // last part takes all that is left, so a fourth one fails on its colon.
    if (colon == std::string_view::npos || colon == 0 || colon > 6) return std::nullopt;
    const std::string_view digits = s.substr(0, colon);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parts[k]);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    s = k < 2 ? s.substr(colon + 1) : std::string_view();
  }
  if (parts[1] >= 60 || parts[2] >= kCueFramesPerSecond) return std::nullopt;
  return (parts[0] * 60 + parts[1]) * kCueFramesPerSecond + parts[2];
}

// The whole word must be a number from 0 to `high`: "7x" and an empty word are refused.
std::optional<int> small_number(std::string_view s, int high) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0 || v > high) return std::nullopt;
  return v;
}

// Everything after the keyword, one value: a quoted text, else the rest of the line as it is
// (TITLE Some words without quotes).
std::string value_of(std::string_view line, const std::vector<std::string_view>& t, std::size_t k) {
  if (t.size() <= k) return {};
  if (t.size() == k + 1) return std::string(text::trim(t[k]));
  // The word's offset in the line; taking the text from there keeps the spacing between the words,
  // which joining them again would lose. `t` must therefore come from tokens() on this same
  // `line`.
  const std::size_t at = static_cast<std::size_t>(t[k].data() - line.data());
  return std::string(text::trim(line.substr(at)));
}

}  // namespace

std::string cue_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return text::utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return from_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return from_utf16(bytes.substr(2), false);
  // Must come before the UTF-8 test: ASCII text in UTF-16 is also valid UTF-8, with a zero byte
  // beside each letter.
  if (std::optional<bool> little = unmarked_utf16(bytes)) return from_utf16(bytes, *little);
  if (text::is_utf8(bytes)) return std::string(bytes);
  // Comes last because it accepts any bytes at all.
  return from_cp1252(bytes);
}

// Faults carry a line number counted from 1, or 0 when they concern the sheet as a whole. Unknown
// keywords are passed over.
CueRead parse_cue(std::string_view text) {
  using Kind = CueFault::Kind;
  if (text.size() > kCueSheetBytes) return {std::nullopt, {Kind::too_large, 0}};
  CueSheet sheet;
  CueTrack* track = nullptr;  // the track being read; nullptr before the first, or one skipped
  bool skipping = false;      // within a track that is not sound (MODE1/2352 data...)
  std::size_t track_line = 0;
  std::size_t pregap_file = 0;  // the FILE entry of the track's INDEX 00
  auto invalid = [](std::size_t line) { return CueRead{std::nullopt, {Kind::invalid, line}}; };
  // The track just read is complete (it has its start, later than the one before in its file).
  auto close_track = [&]() -> bool {
    if (!track) return true;
    if (!track->start) return false;
    // The two times compare only within one file. A pregap at 04:10:00 at the end of one file may
    // well precede a start at 00:00:00 in the next.
    if (track->pregap && pregap_file == track->file && *track->pregap > *track->start) return false;
    if (sheet.tracks.size() >= 2) {
      const CueTrack& before = sheet.tracks[sheet.tracks.size() - 2];
      // The earlier track passed this check itself before the next was added, so its start is set.
      // Equal starts are refused too, as they would leave the earlier track without length.
      if (before.file == track->file && *before.start >= *track->start) return false;
    }
    return true;
  };

  std::size_t number = 0;
  for (std::string_view raw : text::lines(text)) {
    // Counted before blank lines are skipped, so that the number matches the line in the text.
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::vector<std::string_view> t = tokens(raw);
    if (t.empty()) continue;
    const std::string key = text::ascii_lower(t[0]);
    if (key == "file") {
      if (t.size() < 2) return invalid(number);
      sheet.files.emplace_back(t[1]);
    } else if (key == "track") {
      // A fault found here belongs to the track that ends, hence its own TRACK line is reported
      // and not the current one.
      if (!close_track()) return invalid(track_line);
      track = nullptr;
      if (t.size() < 3) return invalid(number);
      const std::optional<int> n = small_number(t[1], 99);
      if (!n || sheet.files.empty()) return invalid(number);
      // Tracks that are not sound get no entry in the sheet, and their INDEX and text lines are
      // ignored until the next TRACK.
      skipping = text::ascii_lower(t[2]) != "audio";
      if (skipping) continue;
      if (sheet.tracks.size() >= kCueTrackLimit)
        return {std::nullopt, {Kind::too_many_tracks, number}};
      sheet.tracks.push_back({});
      // The pointer holds only until the next push_back, which may move the tracks; it is set anew
      // each time.
      track = &sheet.tracks.back();
      track->number = *n;
      track->file = sheet.files.size() - 1;
      track_line = number;
    } else if (key == "index") {
      if (skipping) continue;
      if (!track || t.size() < 3) return invalid(number);
      const std::optional<int> which = small_number(t[1], 99);
      const std::optional<std::uint64_t> at = cue_time(t[2]);
      if (!which || !at) return invalid(number);
      // INDEX 02 and above must be well formed but are not kept.
      if (*which == 0) {
        track->pregap = at;
        // Remembered apart from track->file, which INDEX 01 may still change.
        pregap_file = sheet.files.size() - 1;
      } else if (*which == 1) {
        if (track->start) return invalid(number);
        track->start = at;
        track->file = sheet.files.size() - 1;  // a FILE line may come between INDEX 00 and 01
      }
    } else if (key == "title" || key == "performer" || key == "songwriter") {
      if (skipping) continue;
      std::string v = value_of(raw, t, 1);
      // Before the first TRACK these lines describe the whole sheet, afterwards the open track.
      std::string& field =
          key == "title" ? (track ? track->title : sheet.title)
                         : (key == "performer" ? (track ? track->performer : sheet.performer)
                                               : (track ? track->songwriter : sheet.songwriter));
      field = std::move(v);
    } else if (key == "isrc") {
      if (track) track->isrc = value_of(raw, t, 1);
    } else if (key == "catalog") {
      sheet.catalog = value_of(raw, t, 1);
    } else if (key == "rem" && t.size() >= 3 && !track) {
      const std::string what = text::ascii_lower(t[1]);
      if (what == "date") sheet.date = value_of(raw, t, 2);
      if (what == "genre") sheet.genre = value_of(raw, t, 2);
    }
  }
  // No TRACK line follows the last track, so it is checked here.
  if (!close_track()) return invalid(track_line);
  // Also the result for a sheet that lists data tracks alone.
  if (sheet.tracks.empty()) return invalid(0);
  return {std::move(sheet), {}};
}

}  // namespace tf
