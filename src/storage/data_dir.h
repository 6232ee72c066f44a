#pragma once
// Files of the data folder: bounded reads and the careful replacement of a file through a
// temporary sibling. Where the data folder is comes from the run configuration.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tf {

// The whole content of a regular file of at most `max_bytes`, or nullopt when it cannot be
// read for any reason (missing, not a regular file, larger than `max_bytes`, no permission,
// read error). Opened without blocking and checked before reading, so a FIFO or a device
// under the name (a link to /dev/zero) costs nothing. Never throws.
std::optional<std::string> read_text_file(const std::filesystem::path& file, std::size_t max_bytes);

// Creates the folder `file` lies in, with its parents, when it is missing (the data folder may
// go while the program runs); a failure is ignored: the next file operation reports it.
void make_folder_of(const std::filesystem::path& file);

// Replaces `target` with `text`: writes a fresh temporary sibling of its own (see
// temp_sibling), flushes it to disk, then renames it over the target, so a reader sees the
// old or the new file whole. The temporary file is created exclusively, never through a link
// or into another writer's file; two processes writing the same target at once each rename
// their own whole file. Failures are swallowed (the temporary file is removed); the old
// target stays intact. Callers make sure one process writes a target from one thread at a
// time. True when the new file took the target's place.
bool replace_file(const std::filesystem::path& target, std::string_view text);
// The stem of the temporary siblings used by replace_file (history.json -> history.json.tmp);
// each write adds "-<process id>-<number>" to it.
std::filesystem::path temp_sibling(const std::filesystem::path& target);
// Removes, from `folder`, temporary siblings of `targets` that a process which no longer runs
// left behind (killed between writing and renaming). Only regular files named exactly as
// replace_file names them are touched; best effort.
void remove_stale_temporaries(const std::filesystem::path& folder,
                              const std::vector<std::filesystem::path>& targets);
// Writes `items` as one compact JSON array through replace_file.
void write_json_file(const std::filesystem::path& target, const std::vector<Json>& items);

}  // namespace tf
