#include "engine/location.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace tf {

namespace {

std::mutex cache_mutex;
std::optional<EncoderSet> cache;  // guarded by cache_mutex

bool is_engine_name(const std::filesystem::path& name) {
  return text::ascii_lower(name.string()) == "ffmpeg";
}

// `visited` holds the folders already searched (device, inode): a link that points back up the
// tree is not followed round in circles, and no folder is searched twice. A link to a folder
// is followed only when it leads to a folder inside `root` (canonical): the search never walks
// the rest of the system.
std::optional<std::filesystem::path> search(const std::filesystem::path& folder,
                                            const std::filesystem::path& root,
                                            std::set<platform::FileId>& visited) {
  std::optional<platform::FileId> id = platform::file_id(folder);
  if (!id || !visited.insert(*id).second) return std::nullopt;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    std::error_code type_ec;
    if (std::filesystem::is_directory(p, type_ec)) {
      if (it->is_symlink(type_ec) && !path_within(root, std::filesystem::canonical(p, type_ec)))
        continue;
      if (auto found = search(p, root, visited)) return found;
    } else if (is_engine_name(p.filename())) {
      return p;
    }
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path engine_dir() {
  std::filesystem::path dir = platform::engine_base() / "Tonefold" / "engine";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // a failure shows up as "engine not present"
  return dir;
}

std::filesystem::path engine_path() {
  if (const char* v = std::getenv("TFD_FFMPEG")) return std::filesystem::path(v);
  // An engine that Tonefold installed itself comes first, then the system's own.
  std::filesystem::path own = engine_dir() / "ffmpeg";
  std::error_code ec;
  if (std::filesystem::is_regular_file(own, ec)) return own;
  if (auto system = platform::find_program("ffmpeg")) return *system;
  return own;
}

bool engine_present() {
  std::filesystem::path p = engine_path();
  if (p.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

std::optional<std::filesystem::path> find_engine_exe(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::canonical(folder, ec);
  if (ec) return std::nullopt;
  std::set<platform::FileId> visited;
  return search(folder, root, visited);
}

bool engine_runs(const std::filesystem::path& exe) {
  Result<int> code = platform::run_and_wait({exe, {"-version"}, platform::Output::discard});
  return code && *code == 0;
}

EncoderSet parse_encoder_list(std::string_view listing) {
  EncoderSet set;
  const std::string text = text::utf8_lossy(listing);
  for (std::string_view line : text::lines(text)) {
    std::vector<std::string_view> w = text::words(line);
    if (w.size() >= 2 && w[0].size() == 6 && w[0][0] == 'A') set.emplace(w[1]);
  }
  return set;
}

EncoderSet engine_encoders() {
  if (!engine_present()) return {};
  {
    std::lock_guard lock(cache_mutex);
    if (cache) return *cache;
  }
  Result<platform::Captured> run =
      platform::run_capture({engine_path(), {"-hide_banner", "-encoders"}});
  if (!run) return {};
  EncoderSet set = parse_encoder_list(run->out);
  if (!set.empty()) {
    std::lock_guard lock(cache_mutex);
    cache = set;
  }
  return set;
}

void reset_encoder_cache() {
  std::lock_guard lock(cache_mutex);
  cache.reset();
}

}  // namespace tf
