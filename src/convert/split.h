#pragma once
// One file into many tracks: a CUE image or a file with chapters converted into one output per
// part (probe/parts.h), in a folder named after the album (the sheet's title) or the source,
// each named "NN Title.ext" and tagged as its track.
//
// The source is read once for all parts (up to kPartsPerRun of them; more take one run per
// group): one engine run splits the chosen track (`asplit`) and cuts each output by sample
// (`atrim`, start_sample/end_sample), so the parts of a lossless source hold exactly its
// samples, together all of them. Every part is claimed on disk before the engine starts,
// entered in the unfinished record, checked by check_output against its own length and entered
// in the history; a cancelled or failed split leaves no part.
//
// Blocks its thread (a batch worker) as convert_one does.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "convert/job.h"

namespace tf {

struct Part;
struct Parts;

inline constexpr std::size_t kPartsPerRun = 32;  // outputs one engine run writes at most

// Whether `item` is worth handing to convert_split (no engine run: a split it was told of, or a
// sheet found by its cheap looks); convert_split itself falls back to convert_one.
bool may_split(const Item& item);

// The file's parts, converted one output each; a file without parts (or a format that keeps
// the sound as it is, which cannot be cut) is converted whole by convert_one. "done" then
// carries the number of outputs (JobResult::parts) and the album's folder as `out`.
Result<JobResult> convert_split(const Item& item, const JobOptions& options,
                                const platform::CancelFlag& cancel, const JobServices& services);

// The pieces, exposed for tests.

// A part's output stem: its number in two digits and its title ("03 Blue Moon"), cleaned as
// output names are, short enough for " (9999)." and `ext`.
std::string part_stem(const Part& part, std::string_view ext);

// The tags of a part's output, as "-metadata" values ("title=...", "track=3/12", ...): the
// part's title, number and total, performer (else the album's), album, date, genre, ISRC and
// songwriter, each only when known.
std::vector<std::string> part_tags(const Part& part, const Parts& parts, const std::string& album);

}  // namespace tf
