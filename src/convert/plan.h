#pragma once
// Where a batch's outputs would go, worked out without making or claiming anything: a dry run
// shows it before anything is converted.

#include <filesystem>
#include <string>
#include <unordered_set>

#include "convert/job.h"

namespace tf {

// What a job would do for one file.
struct PlannedOutput {
  enum class Kind {
    make,        // a new file at `path`
    replace,     // a new file that takes the place of the earlier output at `path`
    up_to_date,  // the earlier output at `path` stands: nothing to convert
    is_source,   // `path` is the source itself: the file would fail
    in_the_way,  // something that is not a file has the name `path`: the file would fail
  };
  Kind kind = Kind::make;
  std::filesystem::path path;
};

// The names a batch's jobs would choose, one file after another, under the rule for existing
// outputs of `options` (as place_output decides it). Reads the file system only.
class OutputPlan {
 public:
  explicit OutputPlan(const JobOptions& options) : options_(options) {}

  // What `item` would get if the files planned so far were converted first, in the folder
  // convert_one would use (the output folder, its subfolders for a file that came in through a
  // folder, or the source's folder). Under "skip" and "replace" the output's own name is
  // looked at first; a new name is the first of "stem.ext", "stem (1).ext" ... that nothing
  // takes yet (no file, no name planned earlier, not the source). Nothing is made.
  PlannedOutput plan(const Item& item);

 private:
  const JobOptions& options_;
  std::unordered_set<std::string> taken_;  // path keys of the names to be written so far
};

}  // namespace tf
