/*
 * Decides which files of a watched folder may be converted and takes the snapshot by which a file
 * is later recognised. The name rules look at path text alone, and the folder walk applies the
 * same rules to what it finds on disk, so both ways give one answer about a name. File system
 * errors come back as error codes and end in "no state" or a shorter list. No state is kept
 * between calls.
 */
#include "watch/arrivals.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "base/paths.h"
#include "base/text.h"
#include "platform/folder_watch.h"
#include "probe/probe.h"

namespace tf {

namespace {

// Names a browser or an editor gives a file while it is still being written.
constexpr std::array<std::string_view, 3> kUnfinishedExtensions = {"part", "crdownload", "tmp"};

bool media_extension(const std::string& ext) {
  const std::string lower = text::ascii_lower(ext);
  return std::find(kMediaExtensions.begin(), kMediaExtensions.end(), lower) !=
         kMediaExtensions.end();
}

// The last extension decides, in any letter case: "song.MP3" may pass, while "song.mp3.part" is
// passed over because its extension is "part". The ".tmp-" test covers the whole name, since there
// the process number follows the marker and a look at the extension would miss it.
bool passed_over_name(const std::string& name) {
  if (name.empty() || name[0] == '.' || name[0] == '~') return true;
  // Tonefold's own temporary files: replace_file's siblings (NAME.tmp-PID-N).
  if (name.find(".tmp-") != std::string::npos) return true;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return true;
  const std::string ext = text::ascii_lower(name.substr(dot + 1));
  if (std::find(kUnfinishedExtensions.begin(), kUnfinishedExtensions.end(), ext) !=
      kUnfinishedExtensions.end())
    return true;
  return !media_extension(ext);
}

}  // namespace

std::optional<FileState> file_state(const std::filesystem::path& path) {
  std::error_code ec;
  // The type is read without following a link, and before the size and time, because those two
  // calls do follow one.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto modified = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  std::optional<platform::FileId> id = platform::regular_file_id(path);
  if (!id) return std::nullopt;
  return FileState{static_cast<std::uint64_t>(size),
                   static_cast<std::int64_t>(modified.time_since_epoch().count()), *id};
}

bool is_arrival_name(const WatchRoot& root, const std::filesystem::path& path,
                     const std::optional<std::filesystem::path>& output_folder) {
  // Both sides are normalised first, so a ".." in the path can't make a file outside the folder
  // look as if it were inside.
  const std::filesystem::path folder = root.folder.lexically_normal();
  const std::filesystem::path file = path.lexically_normal();
  if (!path_within(folder, file) || file == folder) return false;
  if (output_folder && path_within(output_folder->lexically_normal(), file)) return false;
  const std::filesystem::path inside = file.lexically_relative(folder);
  int depth = 0;
  for (auto it = inside.begin(); it != inside.end(); ++it) {
    const std::string name = platform::path_text(*it);
    if (name.empty() || name == "." || name == "..") return false;
    // The last component is judged as a file name, the ones before it as folders. For "a/b.mp3",
    // "a" needs root.subfolders and counts one level, then "b.mp3" goes to passed_over_name.
    if (std::next(it) == inside.end()) return !passed_over_name(name);
    if (name[0] == '.') return false;  // a hidden folder
    if (!root.subfolders || ++depth > platform::kWatchDepthLimit) return false;
  }
  return false;
}

std::vector<std::filesystem::path> list_arrivals(
    const WatchRoot& root, const std::optional<std::filesystem::path>& output_folder) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::size_t looked = 0;
  if (!root.subfolders) {
    std::filesystem::directory_iterator it(root.folder, ec), end;
    // Skipped entries count towards kListLookLimit too, which bounds the walk in a folder with few
    // media files. A missing folder sets ec at once, giving an empty list; a later error ends the
    // walk with what was found so far.
    for (; !ec && it != end && looked < kListLookLimit && found.size() < kListFileLimit;
         it.increment(ec), ++looked) {
      std::error_code type_ec;
      if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
      if (is_arrival_name(root, it->path(), output_folder)) found.push_back(it->path());
    }
    return found;
  }
  std::filesystem::recursive_directory_iterator it(
      root.folder, std::filesystem::directory_options::skip_permission_denied, ec);
  std::filesystem::recursive_directory_iterator end;
  for (; !ec && it != end && looked < kListLookLimit && found.size() < kListFileLimit;
       it.increment(ec), ++looked) {
    std::error_code type_ec;
    const std::filesystem::path& p = it->path();
    // Must come before the two type tests below, which follow links.
    if (it->is_symlink(type_ec)) continue;  // never entered, never taken
    if (it->is_directory(type_ec)) {
      const std::string name = platform::path_text(p.filename());
      const bool inside_output =
          output_folder && path_within(output_folder->lexically_normal(), p.lexically_normal());
      // Nothing below a hidden folder or the output folder could pass is_arrival_name, so not
      // entering them saves the look limit for other entries.
      if (name.empty() || name[0] == '.' || inside_output ||
          it.depth() + 1 >= platform::kWatchDepthLimit)
        it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(type_ec) && is_arrival_name(root, p, output_folder)) found.push_back(p);
  }
  return found;
}

}  // namespace tf
