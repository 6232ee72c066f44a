#pragma once
// What a file is by its first bytes: the signatures of the containers and streams the engine
// reads, for files found in a folder under a name whose extension is not one of
// kMediaExtensions (a tracker module, a broadcast WAV, a camcorder's MPEG file named ".MOD").
//
// A table of our own rather than the engine's probe: the core runs the engine as a child and
// links none of its libraries (the Windows build has none to link, and an installed engine
// may be another version than any library here); reading a few bytes is all a folder's walk
// can afford per file, where an engine run costs a process.

#include <cstddef>
#include <string_view>

namespace tf {

// How many of a file's first bytes the table looks at (a MOD's signature lies at 1080).
inline constexpr std::size_t kSniffBytes = 1084;

// True when `head`, the first kSniffBytes of a file (fewer when it is shorter), starts as a
// file the engine reads audio from. Pure; any bytes.
bool looks_like_media(std::string_view head);

}  // namespace tf
