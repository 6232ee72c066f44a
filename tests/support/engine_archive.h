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
