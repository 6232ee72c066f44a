#pragma once
// A file's parts: the tracks of a disc image its CUE sheet lists, or the chapters of an
// audiobook or a recording. A part runs from its own start to the next part's start (a CUE
// track's pregap, INDEX 00 to INDEX 01, is the end of the track before it; the first part
// also holds what comes before its start), the last to the end of the file, so the parts
// together are the whole file.
//
// Plain functions that read the file's folder (at most kPartsLookLimit entries), the sheets
// in it (each within kCueSheetBytes) and a FLAC file's comment block; never the engine, which
// has already described the file. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "probe/probe.h"

namespace tf {

inline constexpr std::size_t kPartsLookLimit = 512;  // folder entries looked at for a sheet
inline constexpr std::size_t kPartsLimit = 1000;     // chapters a file may be split into

struct Part {
  int number = 0;  // the track number (a chapter's place, from 1)
  std::string title, performer, songwriter, isrc;
  // Where the part starts and ends, in 1/Parts::unit of a second from the file's start;
  // the last part's end is the file's end (nullopt).
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;
};

struct Parts {
  std::string from;  // "cue" or "chapters"; empty: the file is one part
  std::vector<Part> parts;
  std::uint64_t unit = 75;  // CUE frames; chapters are kept in microseconds
  std::string album, performer, date, genre;
  std::size_t total = 0;  // the track total the tags say (a sheet may list other files' tracks)
  std::string note;       // why a sheet that seems to belong to the file was not used
};

// The file's parts, from (in this order) a sheet beside it whose FILE line names it (or, the
// only audio file of its folder with that stem, one that shares its stem), a FLAC file's
// CUESHEET comment, a FLAC file's CUESHEET block or a file's chapters as `report` lists them.
// `report` is the engine's description of the file (its duration bounds the parts).
Parts find_parts(const std::filesystem::path& path, const ProbeReport& report);

// Whether the file has a sheet by the cheap looks only (STEM.cue, NAME.cue, a FLAC comment),
// for a conversion not told whether to split: then a CUE image is split, a file with chapters
// is not.
bool has_own_sheet(const std::filesystem::path& path);

// The sample at which a part's bound falls at `rate`: a CUE frame is rate/75 samples, exact
// for the rates of discs and studios (all multiples of 75).
std::uint64_t part_sample(std::uint64_t at, std::uint64_t unit, std::uint32_t rate);

// The probe record's part of it: `parts` ([{title, start, end}], seconds), `parts_from`,
// `split` (what a row starts with: on for a CUE image, off for chapters) and `parts_note`.
void add_parts(Json& record, const std::filesystem::path& path, const ProbeReport& report);

}  // namespace tf
