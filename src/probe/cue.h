#pragma once
// CUE sheets: the text file beside a disc image (or inside a FLAC file) that says where each
// track of the image starts, with its title and performer.
//
// The reader is ours: the same one serves both builds (there is no CUE library for the Windows
// build), and a sheet is outside input that has broken parsers before, so every bound is ours.
// Plain functions, safe from any thread, fuzzed (fuzz/cue_sheet.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tf {

inline constexpr std::size_t kCueSheetBytes = 1 << 20;  // a real sheet is a few KiB
inline constexpr std::size_t kCueTrackLimit = 99;       // what a disc holds
inline constexpr std::uint32_t kCueFramesPerSecond = 75;

struct CueTrack {
  int number = 0;  // TRACK nn
  std::string title, performer, songwriter, isrc;
  // INDEX 00 and 01, in frames of 1/75 s from the start of the track's FILE.
  std::optional<std::uint64_t> pregap, start;
  std::size_t file = 0;  // the FILE entry INDEX 01 belongs to (an index into CueSheet::files)
};

struct CueSheet {
  std::string title, performer, songwriter, catalog, date, genre;
  std::vector<std::string> files;  // the FILE lines' names, as written
  std::vector<CueTrack> tracks;    // in the sheet's order, every one with INDEX 01
};

// Why a sheet cannot be used. `line` is 1-based (0: the sheet as a whole).
struct CueFault {
  enum class Kind { too_large, too_many_tracks, invalid } kind = Kind::invalid;
  std::size_t line = 0;
};

// The sheet's bytes as UTF-8: a UTF-8 byte order mark dropped, UTF-16 (little or big endian)
// after its mark or, without one, when every other byte of its start is zero; else the bytes
// as they are when they are valid UTF-8, else read as Windows-1252 (the code page most sheets
// not in Unicode were written in; a sheet in another code page gets wrong letters, never
// wrong times).
std::string cue_text(std::string_view bytes);

// The sheet's text (UTF-8) read: FILE, TRACK nn AUDIO (other track types are not sound and
// are skipped), INDEX 00/01 in MM:SS:FF, TITLE, PERFORMER, SONGWRITER, ISRC, CATALOG, REM DATE
// and REM GENRE; other lines are passed over. Fails on more than kCueSheetBytes, more than
// kCueTrackLimit tracks, a malformed time, a track without INDEX 01, a track outside every
// FILE, or starts that do not increase within a FILE.
struct CueRead {
  std::optional<CueSheet> sheet;
  CueFault fault;
};
CueRead parse_cue(std::string_view text);

}  // namespace tf
