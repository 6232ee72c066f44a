#include "engine/install.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/paths.h"
#include "base/product.h"
#include "base/text.h"
#include "engine/location.h"
#include "events/events.h"
#include "events/payloads.h"
#include "net/http_client.h"
#include "platform/download_file.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace tf {

namespace {

constexpr auto kDownloadTimeout = std::chrono::seconds(1800);
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
constexpr const char* kUnpackFolder = "unpack";

// Longer suffixes first, so ".tar.xz" wins over a bare ".xz".
constexpr auto kArchiveSuffixes = std::to_array<std::string_view>(
    {".tar.xz", ".tar.gz", ".tar.bz2", ".tar.zst", ".tgz", ".txz", ".tar", ".zip"});

// The engine file that the search found, as a regular file inside the unpack folder. A link
// is followed only when it stays inside that folder, so an archive cannot make the install
// move, copy or chmod a file elsewhere on the system.
std::optional<fs::path> engine_inside(const fs::path& found, const fs::path& unpack) {
  std::error_code ec;
  if (!fs::is_symlink(found, ec)) {
    if (fs::is_regular_file(fs::symlink_status(found, ec))) return found;
    return std::nullopt;
  }
  fs::path target = fs::canonical(found, ec);
  if (ec) return std::nullopt;
  fs::path root = fs::canonical(unpack, ec);
  if (ec) return std::nullopt;
  if (!path_within(root, target) || !fs::is_regular_file(target, ec)) return std::nullopt;
  return target;
}

class Installer {
 public:
  Installer(const EventChannel& events, const HttpClient& http) : events_(events), http_(http) {}

  // One attempt: download, length check, unpack, search, move, runs check.
  Status attempt(const std::string& url, const fs::path& dir) {
    // Never moved anywhere: the archive is deleted when the attempt ends, whatever its outcome.
    platform::DownloadFile archive(dir / engine_archive_name(url));
    std::uint64_t got = 0;
    std::uint64_t total = 0;
    std::optional<std::chrono::steady_clock::time_point> last_event;

    Status downloaded = http_.get_stream(
        {url, product::user_agent, kDownloadTimeout},
        [&](const HttpHead& head) -> Status {
          if (head.status < 200 || head.status > 299)
            return fail(tr(kEngineServerAnswered,
                           {{"status", std::to_string(head.status)}, {"phrase", head.reason}}));
          total = head.content_length.value_or(0);
          return archive.open(0644);
        },
        [&](std::string_view chunk) -> Status {
          got += chunk.size();
          if (Status s = archive.write(chunk); !s) return s;
          auto now = std::chrono::steady_clock::now();
          // No event yet in this attempt counts as long ago: the first chunk is always shown.
          if (!last_event || now - *last_event > kProgressInterval) {
            last_event = now;
            double pct = total == 0 ? 0.0 : static_cast<double>(got) * 100.0 / total;
            events_.emit_logged(payload::engine_progress(got, total, pct));
          }
          return {};
        });
    if (!downloaded) return downloaded;
    // An empty 2xx body is answered with a head but no chunk; the file still has to exist.
    if (Status s = archive.finish(); !s) return s;
    if (total != 0 && got != total) return fail(tr(kEngineDownloadCutMessage));

    fs::path unpack = dir / kUnpackFolder;
    std::error_code ec;
    fs::remove_all(unpack, ec);  // best effort: whatever an earlier attempt left
    if (!fs::create_directory(unpack, ec) && ec) return fail(ec.message());

    auto unpacked = platform::run_and_wait({platform::archive_unpacker(),
                                            {"-xf", archive.path().string(), "-C", unpack.string()},
                                            platform::Output::inherit});
    if (!unpacked) return fail(unpacked.error());
    if (*unpacked != 0) return fail(tr(kEngineUnpackFailedMessage));

    std::optional<fs::path> source = find_unpacked_engine(unpack);
    const std::string_view name = platform::engine_file_name();
    if (!source) return fail(tr(kEngineNotInDownload, {{"program", name}}));

    fs::path target = dir / platform::path_from_text(name);
    fs::rename(*source, target, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(*source, target, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail(ec.message());
    }
    fs::permissions(target, fs::perms(0755), fs::perm_options::replace, ec);
    fs::remove_all(unpack, ec);  // best effort

    if (!engine_runs(target)) {
      fs::remove(target, ec);  // best effort
      return fail(tr(kEngineDoesNotRunMessage));
    }
    return {};
  }

 private:
  const EventChannel& events_;
  const HttpClient& http_;
};

}  // namespace

std::optional<fs::path> find_unpacked_engine(const fs::path& unpack) {
  auto found = find_engine_exe(unpack);
  return found ? engine_inside(*found, unpack) : std::nullopt;
}

std::string engine_archive_name(const std::string& source_url) {
  std::string_view path = source_url;
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
    path = path.substr(0, cut);
  const std::string lower = text::ascii_lower(path);
  for (std::string_view suffix : kArchiveSuffixes)
    if (lower.size() > suffix.size() && lower.ends_with(suffix))
      return "ffmpeg-download" + std::string(suffix);
  return "ffmpeg-download.zip";
}

Status ensure_engine(std::mutex& install_lock, const EngineLocation& engine,
                     const EventChannel& events, const HttpClient& http,
                     const std::vector<std::string>& sources) {
  std::lock_guard lock(install_lock);

  if (engine.present()) {
    events.emit_logged(payload::engine_ready());
    return {};
  }
  events.emit_logged(payload::engine_download_begins());

  fs::path dir = engine.folder();
  std::string last_failure;
  Installer installer(events, http);
  for (const std::string& url : sources) {
    Status s = installer.attempt(url, dir);
    if (s) {
      last_failure.clear();
      break;
    }
    // Try the next source; only the last failure is ever shown.
    last_failure = s.error();
  }

  if (last_failure.empty() && engine.present()) {
    engine.forget_encoders();
    events.emit_logged(payload::engine_ready());
    return {};
  }
  events.emit_logged(payload::engine_error(last_failure));
  return fail(tr(kEngineDownloadFailed));
}

}  // namespace tf
