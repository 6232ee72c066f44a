#include "engine/location.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace tf {

namespace {

bool is_engine_name(const std::filesystem::path& name) {
  return text::ascii_lower(platform::path_text(name)) == platform::engine_file_name();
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

EngineLocation::EngineLocation(std::optional<std::filesystem::path> override_path,
                               std::filesystem::path folder, FileReader* reader)
    : override_(std::move(override_path)), folder_(std::move(folder)), reader_(reader) {}

std::filesystem::path EngineLocation::folder() const {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);  // a failure shows up as "engine not present"
  return folder_;
}

std::filesystem::path EngineLocation::path() const {
  if (override_) return *override_;
  // An engine that Tonefold installed itself comes first, then the system's own where the
  // platform has one.
  std::filesystem::path own = folder() / platform::path_from_text(platform::engine_file_name());
  std::error_code ec;
  if (std::filesystem::is_regular_file(own, ec)) return own;
  if (auto system = platform::system_engine()) return *system;
  return own;
}

bool EngineLocation::present() const {
  std::filesystem::path p = path();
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

bool engine_runs(const std::filesystem::path& exe, std::chrono::milliseconds time_limit) {
  Result<int> code =
      platform::run_and_wait({exe, {"-version"}, platform::Output::discard}, time_limit);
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

EncoderSet EngineLocation::encoders(std::chrono::milliseconds time_limit) const {
  const std::filesystem::path exe = path();
  std::error_code ec;
  if (exe.empty() || !std::filesystem::is_regular_file(exe, ec)) return {};
  std::uint64_t listings_seen = 0;
  {
    std::lock_guard lock(cache_mutex_);
    if (cache_) return *cache_;
    listings_seen = listings_;
  }
  // One listing at a time: a caller that comes while the engine lists (get_state while the
  // start-up task lists) takes that listing's result instead of running the engine again,
  // also when it failed: an engine that hangs then costs the window one time limit, not two.
  std::lock_guard listing(listing_mutex_);
  {
    std::lock_guard lock(cache_mutex_);
    if (cache_) return *cache_;
    if (listings_ != listings_seen && last_listing_) return *last_listing_;
  }
  Result<platform::Captured> run =
      platform::run_capture({exe, {"-hide_banner", "-encoders"}}, nullptr, time_limit);
  EncoderSet set = run ? parse_encoder_list(run->out) : EncoderSet{};
  std::lock_guard lock(cache_mutex_);
  ++listings_;
  last_listing_ = set;
  if (!set.empty()) cache_ = set;
  return set;
}

void EngineLocation::forget_encoders() const {
  std::lock_guard lock(cache_mutex_);
  cache_.reset();
  last_listing_.reset();
}

}  // namespace tf
