#pragma once
// The signed release manifest, the verified installer download and its installation.
//
// A check reads the manifest ("?t=<seconds>" appended so no cache answers), compares its
// version with ours, requires an https installer address and an Ed25519 signature by the
// release key over  release tag + version + "|" + lower-case sha256,  then downloads the
// installer into a private folder (mode 0700), checks its SHA-256 and fills the ready-update
// slot. Checks block their calling thread. One check runs at a time per slot: a check that
// starts while another runs (the update task's and a `check_update`) waits for it and then
// begins at its first step, so it answers "ready" at once when the other made an update
// ready, and two checks never download into the same file.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tf {

class EventChannel;
class Host;
class HttpClient;

inline constexpr const char* kNoUpdateReady = "No update is ready.";

// The ready-update slot: a verified installer waiting to be run. Filled once by a successful
// download; nothing empties it while the program runs. Safe from any thread.
class UpdateSlot {
 public:
  struct Ready {
    std::filesystem::path installer;
    std::string version;
  };

  std::optional<Ready> get() const;
  void fill(Ready ready);

  // Held by Updater::check for its whole run, network included. Never held with the slot's
  // own lock taken first.
  std::mutex& check_lock() { return check_mutex_; }

 private:
  std::mutex check_mutex_;
  mutable std::mutex mutex_;
  std::optional<Ready> ready_;
};

// What one updater works with. The program takes its values from the build's deployment
// values (app/); the library's tests build their own with their own key and server.
struct UpdaterConfig {
  std::string manifest_url;            // TFD_UPDATE_URL when it is set
  std::string release_public_key;      // Ed25519, 44 characters of standard base64
  std::string release_tag;             // 12 characters ending in '|'
  std::filesystem::path download_dir;  // private folder for installers, created 0700
  bool install_when_ready = false;     // TFD_AUTOUPDATE: a check that made one ready installs it
};

class Updater {
 public:
  Updater(UpdaterConfig config, UpdateSlot& slot) : config_(std::move(config)), slot_(slot) {}

  // One check with download: "ready", "latest" or "error". Sends the "update" events through
  // the plain sender. With TFD_AUTOUPDATE set, an update made ready here is installed at once
  // (an installation failure is dropped). Blocks the calling thread.
  std::string check(const HttpClient& http, const EventChannel& events, Host& host) const;

  // Starts the waiting installer detached with the single argument "/S", then asks the host
  // to end with exit code 0. Fails with kNoUpdateReady when the slot is empty, or with the
  // system's text when the installer cannot be started (the program then keeps running).
  Status install(Host& host) const;

 private:
  UpdaterConfig config_;
  UpdateSlot& slot_;
};

// What a manifest offers once it has passed every check that comes before the download.
struct ReleaseOffer {
  std::string version;
  std::string url;     // https
  std::string sha256;  // lower case, as signed
  std::string notes;
};

// Reads a manifest's body: nullopt when it offers nothing newer than `current_version`; an
// error when it is not JSON, its installer address is not https, the release key's signature
// does not hold, or its version cannot be part of a file name.
Result<std::optional<ReleaseOffer>> read_manifest(const UpdaterConfig& config,
                                                  std::string_view body,
                                                  std::string_view current_version);

// A version text as numbers: leading "v"s dropped, split at ".", a piece that is empty, not
// all digits or too large for 64 bits counts as 0.
std::vector<std::uint64_t> parse_version(std::string_view text);
// Element by element; when one list is a prefix of the other, the longer one is newer.
bool version_is_newer(std::string_view candidate, std::string_view current);

// Ed25519 over  tag + version + "|" + sha256_lower  with the base64 key, the signature in
// base64 (64 bytes). The release tool signs exactly these bytes.
std::string release_text(const std::string& tag, const std::string& version,
                         const std::string& sha256_lower);
bool release_signature_valid(const std::string& public_key_base64, const std::string& tag,
                             const std::string& version, const std::string& sha256_lower,
                             const std::string& sig_base64);
// Whether a version text can name the installer file (the updater refuses any other).
bool version_usable_in_file_name(const std::string& version);

}  // namespace tf
