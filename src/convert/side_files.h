#pragma once
// The files that belong with a track: the album's pictures in its folder (cover.jpg,
// folder.png, front.jpeg, AlbumArt_….jpg) and the track's own lyrics (NAME.lrc), copied beside
// its output. A file of the same name there is never written over, so each picture lands once
// in each output folder, however many tracks and runs bring it.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tf {

class UnfinishedOutputs;

// Whether a file of this name is one of an album's pictures: cover, folder, front or a name
// starting with albumart, as .jpg, .jpeg or .png, in any letter case.
bool is_album_picture(std::string_view name);

// The folder a source came in through: its own folder for a file added itself, else the
// added folder (`came_in` holds that folder's name and the subfolders down to the file).
std::filesystem::path source_tree(const std::filesystem::path& source,
                                  const std::filesystem::path& came_in);

// What one batch has copied. Safe from any thread.
class SideFiles {
 public:
  // Files are entered in `unfinished` (when given) while they are written, so a killed run's
  // half-written copy goes at the next start.
  explicit SideFiles(UnfinishedOutputs* unfinished = nullptr) : unfinished_(unfinished) {}

  // For a source (absolute) whose output now stands at `output`: the pictures of the source's
  // folder, looked at once per pair of folders in this batch, into the output's folder under
  // their own names; the lyrics SOURCE-STEM.lrc as OUTPUT-STEM.lrc. A picture or lyrics file
  // that is a link is followed only to a regular file inside `tree`. Returns how many files
  // were copied. Blocks on the file system; never fails (what cannot be copied stays behind).
  std::size_t copy_for(const std::filesystem::path& source, const std::filesystem::path& tree,
                       const std::filesystem::path& output);

  // A picture or lyrics file larger than this is not an album's; it is left behind. A copy is
  // read whole (several jobs may copy at once), so this also bounds the memory it takes.
  static constexpr std::size_t kMaxBytes = std::size_t{32} << 20;
  // The most entries of one source folder looked at for pictures.
  static constexpr std::size_t kMaxEntries = 10000;

 private:
  bool copy_one(const std::filesystem::path& from, const std::filesystem::path& tree,
                const std::filesystem::path& to);

  UnfinishedOutputs* unfinished_;
  std::mutex mutex_;
  std::unordered_set<std::string> folders_done_;  // source folder \0 output folder; guarded
};

}  // namespace tf
