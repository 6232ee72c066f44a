#pragma once
// Where a batch's outputs would go, worked out without making or claiming anything: a dry run
// shows it before anything is converted.

#include <filesystem>
#include <string>
#include <unordered_set>

#include "convert/job.h"

namespace tf {

// The names a batch's jobs would choose, one file after another. Reads the file system only.
class OutputPlan {
 public:
  explicit OutputPlan(const JobOptions& options) : options_(options) {}

  // The output `item` would get if the files planned so far were converted first: the folder
  // convert_one would use (the output folder, its subfolders for a file that came in through a
  // folder, or the source's folder) and the first of "stem.ext", "stem (1).ext" ... that
  // nothing takes yet (no file, no name planned earlier, not the source). Nothing is made.
  std::filesystem::path plan(const Item& item);

 private:
  const JobOptions& options_;
  std::unordered_set<std::string> taken_;  // path keys of the names planned so far
};

}  // namespace tf
