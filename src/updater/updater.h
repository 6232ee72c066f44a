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

#include <cstddef>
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
  std::string version;  // a version (parse_version), so usable in a file name
  std::string url;      // https, no white space or control characters
  std::string sha256;   // 64 lower-case hexadecimal digits, as signed
  std::string notes;
};

// The largest manifest the updater reads; the release tool holds manifests to it too.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

// Reads a manifest's body: the one reading of a manifest, for the update check and for the
// release tool's `verify` alike. nullopt when it offers nothing newer than `current_version`
// (no `version` text at all, or a version that is not newer); an error, as a sentence
// without its final stop, when the body is not one JSON object (nesting bounded, nothing
// after it), its version is not a version (parse_version), its installer address is not
// https, its digest is not 64 hexadecimal digits, or the release key's signature does not
// hold. Pure; callable from any thread.
Result<std::optional<ReleaseOffer>> read_manifest(const UpdaterConfig& config,
                                                  std::string_view body,
                                                  std::string_view current_version);

// Whether `url` may be an installer's address: https with a host, no white space or control
// characters. The error is a sentence without its final stop.
Status check_installer_url(std::string_view url);

// A version text as numbers: one to four decimal numbers joined by ".", each without leading
// zeros and within 64 bits, after at most one leading "v" ("v1.2.0"). Anything else is no
// version: nullopt. Pre-release and build suffixes ("1.0.1-rc1", "1.0.0+5") are refused
// rather than read as some other version. The release tool holds versions to this rule, and
// the build (cmake/Version.cmake) to the same rule without the "v".
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);
// Element by element; when one list is a prefix of the other, the longer one is newer. False
// when either text is not a version.
bool version_is_newer(std::string_view candidate, std::string_view current);

// Ed25519 over  tag + version + "|" + sha256_lower  with the base64 key, the signature in
// base64 (64 bytes). The release tool signs exactly these bytes.
std::string release_text(const std::string& tag, const std::string& version,
                         const std::string& sha256_lower);
bool release_signature_valid(const std::string& public_key_base64, const std::string& tag,
                             const std::string& version, const std::string& sha256_lower,
                             const std::string& sig_base64);

}  // namespace tf
