#pragma once
// What a job does when its output's name is taken already: a free name beside it ("rename"),
// nothing when that output is up to date ("skip"), or a new file that takes its place once
// whole ("replace"). Under every rule the source is never the output: not by its path, nor as
// the same file through a link or a hard link.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/result.h"
#include "convert/job.h"
#include "convert/library_rules.h"

namespace tf {

// Where one job's output goes.
struct OutputPlace {
  enum class Kind {
    write,       // the engine writes `claim`; the output ends at `final_path`
    up_to_date,  // `final_path` is the output, newer than the source: nothing to do
    is_source,   // the output's name leads to the source itself: nothing may be written
    in_the_way,  // a folder, a link or another thing that is not a file has the output's name
  };
  Kind kind = Kind::write;
  OutputName claim;  // what the engine writes (claimed on disk), for `write`
  std::filesystem::path final_path;
  std::optional<OutputName> kept;  // the final name, held from other jobs while `claim` is new
  bool replaces() const { return kept.has_value(); }
};

// The outputs one batch has written so far. Another source of the batch whose output would
// take one of these names (talk.mp4 and talk.mkv into one folder) is given a free name: its
// file is neither up to date nor to be replaced. Safe from any thread.
class WrittenOutputs {
 public:
  void add(const std::filesystem::path& output);
  bool has(const std::filesystem::path& output) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> paths_;  // path_key; guarded by mutex_
};

// What stands at an output's own name `target` (absolute) for a source (absolute) under the
// rules "skip" and "replace", which look at it: nothing, the source itself (by path, link or
// hard link), something that is not a regular file, or an earlier output that is up to date
// ("skip": not empty, modified no earlier than the source) or to be replaced. Reads the file
// system only; makes and claims nothing (a dry run's planner asks it too).
enum class AtTarget { nothing, the_source, in_the_way, up_to_date, to_replace };
AtTarget look_at_target(const std::filesystem::path& target, const std::filesystem::path& source,
                        ExistingRule rule);

// The output for `stem`.`ext` in `folder` (absolute) from `source` (absolute) under `rule`.
// "skip" finds an up-to-date output: a regular file, not empty, modified no earlier than the
// source; an older or empty one is replaced. "replace" writes a temporary file beside the old
// one (".STEM.new.EXT"), which settle_output renames over it. A name another job holds now,
// or one in `written`, is left to that job: this one takes a free name. Fails never; a name that
// cannot be claimed is the engine's to report, as with free names.
OutputPlace place_output(OutputNames& names, const std::filesystem::path& folder,
                         const std::string& stem, std::string_view ext,
                         const std::filesystem::path& source, ExistingRule rule,
                         const WrittenOutputs* written = nullptr);

// After the output check passed: a replacing output takes the old one's name (flushed first,
// so a crash leaves the old file or the new one, whole). Fails with the system's text; the
// old output then stays as it was.
Status settle_output(const OutputPlace& place);

// The outcome of a job whose place is not `write`: an up-to-date output stands (its side
// files copied as for a new one), else the message of why nothing was written.
Result<JobResult> unwritten_outcome(const OutputPlace& place, const std::filesystem::path& source,
                                    const Item& item, const JobOptions& options,
                                    const JobServices& services);

// Whether `a` and `b` lead to the same file (device and inode, links followed).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tf
