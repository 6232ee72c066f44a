#include "convert/side_files.h"

#include <array>
#include <optional>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "convert/unfinished.h"
#include "platform/files.h"

namespace tf {

namespace fs = std::filesystem;

namespace {

struct PictureName {
  std::string_view stem;
  bool prefix;  // any name that starts with the stem
};
// The album pictures' names, as players and tag editors write them.
constexpr std::array<PictureName, 4> kPictureNames = {{
    {"cover", false},
    {"folder", false},
    {"front", false},
    {"albumart", true},
}};
constexpr std::array<std::string_view, 3> kPictureExtensions = {".jpg", ".jpeg", ".png"};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool is_album_picture(std::string_view name) {
  const std::string lower = lower_ascii(name);
  for (std::string_view ext : kPictureExtensions) {
    if (!std::string_view(lower).ends_with(ext)) continue;
    const std::string_view stem = std::string_view(lower).substr(0, lower.size() - ext.size());
    for (const PictureName& p : kPictureNames)
      if (p.prefix ? stem.starts_with(p.stem) : stem == p.stem) return true;
  }
  return false;
}

fs::path source_tree(const fs::path& source, const fs::path& came_in) {
  fs::path tree = source.parent_path();
  std::size_t below = 0;
  for (auto it = came_in.begin(); it != came_in.end(); ++it) ++below;
  // The first name is the added folder itself; the rest lie between it and the file.
  for (std::size_t i = 1; i < below && tree.has_relative_path(); ++i) tree = tree.parent_path();
  return tree;
}

bool SideFiles::copy_one(const fs::path& from, const fs::path& tree, const fs::path& to) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(from, ec);
  if (fs::is_symlink(st)) {
    // A link may lead anywhere; only a file of the source's own tree is taken.
    const fs::path top = fs::canonical(tree, ec);
    if (ec) return false;
    const fs::path target = fs::canonical(from, ec);
    if (ec || !path_within(top, target)) return false;
  } else if (!fs::is_regular_file(st)) {
    return false;
  }
  // Never onto itself (the output beside its source) nor over any other file of that name.
  if (fs::exists(fs::symlink_status(to, ec))) return false;
  std::optional<std::string> bytes = platform::read_regular_file(from, kMaxBytes);
  if (!bytes) return false;
  platform::File out;
  if (platform::create_new_file(to, /*follow_links=*/false, out) != platform::Created::made)
    return false;
  const bool entered = unfinished_ && unfinished_->add(to);
  const bool written = out.write_all(*bytes);
  out.close();
  if (!written) platform::remove_file(to);
  if (entered) unfinished_->remove(to);
  return written;
}

std::size_t SideFiles::copy_for(const fs::path& source, const fs::path& tree,
                                const fs::path& output) {
  const fs::path from = source.parent_path();
  const fs::path into = output.parent_path();
  std::size_t copied = 0;

  // The lyrics of this track, under the output's own name.
  for (std::string_view ext : {".lrc", ".LRC"}) {
    fs::path lyrics = source;
    lyrics.replace_extension(ext);
    fs::path beside = output;
    beside.replace_extension(".lrc");
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(lyrics, ec))) continue;
    if (copy_one(lyrics, tree, beside)) ++copied;
    break;
  }

  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = folders_done_.insert(platform::path_key(from) + '\0' + platform::path_key(into)).second;
  }
  if (!first) return copied;
  std::vector<fs::path> pictures;
  std::error_code ec;
  fs::directory_iterator it(from, fs::directory_options::skip_permission_denied, ec);
  for (std::size_t seen = 0; !ec && it != fs::directory_iterator() && seen < kMaxEntries;
       it.increment(ec), ++seen) {
    const fs::path name = it->path().filename();
    if (is_album_picture(platform::path_text(name))) pictures.push_back(it->path());
  }
  for (const fs::path& picture : pictures)
    if (copy_one(picture, tree, into / picture.filename())) ++copied;
  return copied;
}

}  // namespace tf
