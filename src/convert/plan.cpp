#include "convert/plan.h"

#include <system_error>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace tf {

namespace {

bool something_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

fs::path OutputPlan::plan(const Item& item) {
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
  for (int n = 0; n <= 9999; ++n) {
    fs::path p =
        folder / platform::path_from_text(n == 0 ? stem + "." + ext
                                                 : stem + " (" + std::to_string(n) + ")." + ext);
    if (p == abs_source || something_at(p) || !taken_.insert(platform::path_key(p)).second)
      continue;
    return p;
  }
  // Every numbered name is taken: the job then names the file by the time it starts.
  return folder / platform::path_from_text(stem + "-TIME." + ext);
}

}  // namespace tf
