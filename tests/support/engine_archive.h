#pragma once
// Engine archives for the installation tests, packed by bsdtar from entries the test names.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tf::test {

struct ArchiveEntry {
  std::string path;                              // inside the archive
  std::optional<std::filesystem::path> copy_of;  // a file to copy (mode kept)
  std::string content;                           // else this content, mode 0755
  std::optional<std::string> link_to;            // or a symbolic link with this target

  static ArchiveEntry copy(std::string path, std::filesystem::path from) {
    return {std::move(path), std::move(from), {}, std::nullopt};
  }
  static ArchiveEntry text(std::string path, std::string content) {
    return {std::move(path), std::nullopt, std::move(content), std::nullopt};
  }
  static ArchiveEntry link(std::string path, std::string target) {
    return {std::move(path), std::nullopt, {}, std::move(target)};
  }
};

// Packs the entries into `work`/`name`; the format follows the suffix (.zip, .tar.xz, ...).
// Throws when bsdtar fails.
std::filesystem::path make_archive(const std::filesystem::path& work, const std::string& name,
                                   const std::vector<ArchiveEntry>& entries);

// A file that is not a program: it cannot be executed.
inline const char* kNotAProgram =
    "\x7f"
    "ELF but not really a program\n";

}  // namespace tf::test
