/*
 * Supplies the real engine's path, executable scripts to use in its place, and a search path that
 * hides it.
 */
#include "support/scripts.h"

#include "platform/files.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tf::test {

std::filesystem::path real_engine() {
#ifdef _WIN32
  return platform::path_from_text(TONEFOLD_TEST_ENGINE);
#else
  return "/usr/bin/ffmpeg";
#endif
}

std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  // A newly written file is not executable; the mode is replaced as a whole, whatever the umask
  // left.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec);
  return path;
}

std::string path_without_engine(const std::filesystem::path& root) {
  const std::filesystem::path dir = root / "bin-without-engine";
  std::filesystem::create_directories(dir);
  for (const char* tool : {"bsdtar"}) {
    // A link that cannot be made, for example because an earlier call made it, is passed over
    // without an exception.
    std::error_code ec;
    if (auto found = platform::find_program(tool))
      std::filesystem::create_symlink(*found, dir / tool, ec);
  }
  return dir.string();
}

}  // namespace tf::test
