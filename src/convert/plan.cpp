#include "convert/plan.h"

#include <system_error>

#include "convert/existing_outputs.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace tf {

namespace {

bool something_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

PlannedOutput OutputPlan::plan(const Item& item) {
  using Kind = PlannedOutput::Kind;
  const fs::path source = platform::path_from_text(item.path);
  fs::path folder = options_.folder ? *options_.folder : source.parent_path();
  if (folder.empty()) folder = ".";
  if (options_.folder && options_.keep_folders)
    for (const fs::path& part : item.folder)
      folder /= platform::path_from_text(subfolder_name(part));
  std::error_code ec;
  folder = fs::absolute(folder, ec).lexically_normal();
  const fs::path abs_source = fs::absolute(source, ec).lexically_normal();

  const OutputFormat& format = *options_.format;
  const std::string stem = output_stem(source, format.ext);
  const std::string ext(format.ext);
  if (options_.existing != ExistingRule::rename) {
    // A name planned for an earlier file of the batch is that file's: this one takes a free
    // name, as a job does beside an output its batch has written.
    const fs::path target = folder / platform::path_from_text(stem + "." + ext);
    const bool planned = taken_.count(platform::path_key(target)) != 0;
    switch (look_at_target(target, abs_source, options_.existing)) {
      case AtTarget::the_source:
        return {Kind::is_source, target};
      case AtTarget::in_the_way:
        if (!planned) return {Kind::in_the_way, target};
        break;
      case AtTarget::up_to_date:
        if (!planned) return {Kind::up_to_date, target};
        break;
      case AtTarget::to_replace:
        if (!planned) {
          taken_.insert(platform::path_key(target));
          return {Kind::replace, target};
        }
        break;
      case AtTarget::nothing:
        break;
    }
  }
  for (int n = 0; n <= 9999; ++n) {
    fs::path p =
        folder / platform::path_from_text(n == 0 ? stem + "." + ext
                                                 : stem + " (" + std::to_string(n) + ")." + ext);
    if (p == abs_source || something_at(p) || !taken_.insert(platform::path_key(p)).second)
      continue;
    return {Kind::make, p};
  }
  // Every numbered name is taken: the job then names the file by the time it starts.
  return {Kind::make, folder / platform::path_from_text(stem + "-TIME." + ext)};
}

}  // namespace tf
