// The search for the engine inside an unpacked archive. The input is decoded into a small tree
// of folders, files and links (into the tree, up and out of it) in a private temporary folder;
// whatever the tree, the search must end, and what it finds must be a regular file inside the
// unpack folder.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "engine/install.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxEntries = 48;

constexpr std::array<std::string_view, 8> kNames = {
    "ffmpeg", "FFmpeg", "bin", "ffmpeg.exe", "a", "b", "ffmpeg-6.1-amd64-static", "FFMPEG"};
// Link targets: relative ones resolved from the link's folder, absolute ones anywhere.
constexpr std::array<std::string_view, 8> kTargets = {
    ".", "..", "../..", "ffmpeg", "bin/ffmpeg", "../outside/ffmpeg", "/", "missing"};

const fs::path& root() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "tonefold-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    fs::path d(pattern);
    fs::create_directories(d / "outside");
    // A real engine-named file outside the unpack folder: a link may lead to it.
    FILE* f = std::fopen((d / "outside" / "ffmpeg").c_str(), "w");
    if (!f) std::abort();
    std::fclose(f);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root(), ec);
    });
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path unpack = root() / "unpack";
  std::error_code ec;
  fs::remove_all(unpack, ec);
  fs::create_directory(unpack);

  // Each entry is two bytes: kind and parent folder, then name and link target.
  std::vector<fs::path> folders = {unpack};
  for (std::size_t i = 0; i + 1 < size && i < 2 * kMaxEntries; i += 2) {
    std::uint8_t a = data[i], b = data[i + 1];
    const fs::path& parent = folders[(a >> 2) % folders.size()];
    fs::path p = parent / kNames[b % kNames.size()];
    switch (a & 3) {
      case 0:
        if (fs::create_directory(p, ec)) folders.push_back(p);
        break;
      case 1:
      case 2:
        if (FILE* f = std::fopen(p.c_str(), "wx")) {
          std::fclose(f);
          if ((a & 3) == 2) fs::permissions(p, fs::perms(0755), ec);
        }
        break;
      case 3:
        fs::create_symlink(std::string(kTargets[(b >> 3) % kTargets.size()]), p, ec);
        break;
    }
  }

  if (auto found = tf::find_unpacked_engine(unpack)) {
    fs::path inside = fs::canonical(unpack);
    fs::path real = fs::canonical(*found, ec);
    if (ec || fs::is_symlink(*found) || !fs::is_regular_file(real)) std::abort();
    auto [r, t] = std::mismatch(inside.begin(), inside.end(), real.begin(), real.end());
    if (r != inside.end()) std::abort();  // left the unpack folder
  }
  return 0;
}
