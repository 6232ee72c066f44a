#pragma once
// The source after a good conversion: kept, or moved to the desktop's trash (never deleted).

#include <cstddef>
#include <filesystem>

#include "base/result.h"
#include "convert/existing_outputs.h"
#include "convert/job.h"
#include "convert/library_rules.h"

namespace tf {

// Called once the output stands checked at `output`: with the trash rule the output is
// flushed to the disk first, and only then is `source` moved, never when the two are one file
// (by path, link or hard link). Blocks on the file system; safe from any thread.
SourceAfter after_success(const std::filesystem::path& source, const std::filesystem::path& output,
                          AfterRule rule);

}  // namespace tf

namespace tf {

// What became of a good output's surroundings.
struct Landed {
  SourceAfter source = SourceAfter::kept;
  std::size_t side_files = 0;
};

// Once the output check has passed: the output takes its place (settle_output), its side
// files are copied (with `options.side_files` and the batch's SideFiles), then the source is
// kept or moved to the trash. Fails only when a replacing output cannot take the old one's
// place: the old output then stays as it was.
Result<Landed> land_output(const OutputPlace& place, const std::filesystem::path& source,
                           const Item& item, const JobOptions& options,
                           const JobServices& services);

}  // namespace tf
