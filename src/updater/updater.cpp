/*
 * Turns a signed release manifest into a checked installer on disk and starts it on request.
 * Updater::check fetches the manifest, read_manifest reduces it to an offer that is newer, well
 * formed and signed, and the installer is then streamed to a temporary file while its SHA-256 is
 * computed. A matching digest lets the file take its final name and fill the UpdateSlot, which
 * install reads. The slot has two mutexes: one serialises whole checks, the other guards the
 * stored value briefly, so install need not wait for a running download.
 */
#include "updater/updater.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/hex.h"
#include "base/json_text.h"
#include "base/product.h"
#include "base/text.h"
#include "events/events.h"
#include "events/payloads.h"
#include "net/http_client.h"
#include "platform/download_file.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "runtime/host.h"
#include "updater/texts.h"

namespace fs = std::filesystem;

namespace tf {

namespace {

constexpr auto kManifestTimeout = std::chrono::seconds(60);
constexpr auto kInstallerTimeout = std::chrono::seconds(1800);
constexpr std::size_t kMaxVersionParts = 4;

// Brings the manifest's digest to the one form that is both signed and compared; bytes outside A-Z
// stay as they are.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A missing member and one of another type both become an empty text, so read_manifest's later
// checks refuse an absent url, sha256 or sig without a case of their own.
std::string text_member(const Json& manifest, const char* name) {
  if (!manifest.is_object()) return {};
  auto it = manifest.find(name);
  if (it == manifest.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// sodium_init gives 1 when the library was already initialised, so only a negative result is a
// failure. The static runs it once, even with several threads calling.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// A text from outside as a message shows it: quoted with escapes, and cut short when long.
std::string quoted_for_message(std::string_view text) {
  constexpr std::size_t kShown = 80;
  std::string_view shown = text::fit_bytes(text, kShown);
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
  // default handler would throw.
  std::string out = Json(std::string(shown)).dump(-1, ' ', false, Json::error_handler_t::replace);
  if (shown.size() < text.size()) out += "...";
  return out;
}

bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// True only for exactly N decoded bytes: libsodium refuses more than the array holds and, with no
// end pointer given, any trailing characters; the length test refuses fewer.
template <std::size_t N>
bool decode_base64(const std::string& text, std::array<unsigned char, N>& out) {
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  return len == N;
}

}  // namespace

// Returns a copy, so the caller can go on using it after the lock is released.
std::optional<UpdateSlot::Ready> UpdateSlot::get() const {
  std::lock_guard lock(mutex_);
  return ready_;
}

void UpdateSlot::fill(Ready ready) {
  std::lock_guard lock(mutex_);
  ready_ = std::move(ready);
}

// With the tag "example-tag|" and version 1.2.0 the text is "example-tag|1.2.0|" followed by the
// digest. The version goes in as the manifest writes it, so "v1.2.0" and "1.2.0" need different
// signatures. Any change to this layout invalidates existing signatures.
std::string release_text(const std::string& tag, const std::string& version,
                         const std::string& sha256_lower) {
  return tag + version + "|" + sha256_lower;
}

// Only the release signer's key can make a manifest lead to a download.
bool release_signature_valid(const std::string& public_key_base64, const std::string& tag,
                             const std::string& version, const std::string& sha256_lower,
                             const std::string& sig_base64) {
  if (!sodium_ready()) return false;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  if (!decode_base64(public_key_base64, key) || !decode_base64(sig_base64, signature)) return false;
  std::string text = release_text(tag, version, sha256_lower);
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size(), key.data()) == 0;
}

Status check_installer_url(std::string_view url) {
  if (url.size() <= 8 || !url.starts_with("https://"))
    return fail("the installer address " + quoted_for_message(url) +
                " does not begin with https:// and a host; the updater downloads over https only");
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
  // count as control characters.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return fail("the installer address " + quoted_for_message(url) +
                  " holds white space or a control character");
  return {};
}

// Cuts one piece per turn: "v1.2.0" loses its "v" and gives {1, 2, 0}. An empty piece ends it with
// nullopt, which covers "", "1..2" and the trailing point of "1.".
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint64_t> out;
  while (true) {
    auto dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    // One form per number: "01" is not 1.
    if (piece.empty() || (piece.size() > 1 && piece.front() == '0')) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // from_chars stops at the first non-digit, so "1-rc1" parses as 1 but leaves its end short of
    // the piece; a number beyond 64 bits sets ec.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    out.push_back(n);
    if (out.size() > kMaxVersionParts) return std::nullopt;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

// 1.10.0 is newer than 1.9.3 because 10 > 9 as numbers, and 1.2.0 is newer than 1.2 because it has
// more parts. Equal versions give false.
bool version_is_newer(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  if (!a || !b) return false;
  for (std::size_t i = 0; i < a->size() && i < b->size(); ++i)
    if ((*a)[i] != (*b)[i]) return (*a)[i] > (*b)[i];
  return a->size() > b->size();
}

Result<std::optional<ReleaseOffer>> read_manifest(const UpdaterConfig& config,
                                                  std::string_view body,
                                                  std::string_view current_version) {
  if (body.size() > kMaxManifestBytes) return fail("the manifest is larger than 1 MiB");
  JsonText doc = parse_json_text(body);  // bounded nesting: the body comes from the network
  if (doc.fault == JsonFault::too_deep)
    return fail("the manifest nests arrays and objects more than " + std::to_string(kMaxJsonDepth) +
                " levels deep");
  if (doc.fault != JsonFault::none)
    return fail("the manifest is not one JSON value with nothing after it");
  const Json& manifest = doc.value;
  if (!manifest.is_object()) return fail("the manifest is not a JSON object");

  // A manifest without a version text offers nothing; one whose version is not a version is
  // refused, never read as some older version.
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) return std::optional<ReleaseOffer>();
  ReleaseOffer offer{.version = version->get<std::string>(),
                     .url = text_member(manifest, "url"),
                     .sha256 = lower_ascii(text_member(manifest, "sha256")),
                     .notes = {}};
  // Tested before the comparison, because version_is_newer answers false for a malformed text and
  // the fault would pass for "nothing newer".
  if (!parse_version(offer.version))
    return fail("the manifest's version " + quoted_for_message(offer.version) +
                " is not one to four numbers joined by points, like 1.2.0");
  // Comes before the address, digest and signature checks, so a manifest for the running version
  // or an older one is no error even when those members are absent.
  if (!version_is_newer(offer.version, current_version)) return std::optional<ReleaseOffer>();
  if (Status url = check_installer_url(offer.url); !url) return fail(url.error());
  if (!is_lower_hex_digest(offer.sha256))
    return fail("the manifest's sha256 is not 64 hexadecimal digits");
  // The signature covers tag, version and digest. The address is not part of the signed text; the
  // digest is what ties the bytes downloaded from it to the release.
  if (!release_signature_valid(config.release_public_key, config.release_tag, offer.version,
                               offer.sha256, text_member(manifest, "sig")))
    return fail("the manifest's signature does not hold for the release key");
  offer.notes = text_member(manifest, "notes");
  return std::optional<ReleaseOffer>(std::move(offer));
}

// Each step that fails returns "error" before the slot is filled, so a later check starts again
// from the manifest.
std::string Updater::check(const HttpClient& http, const EventChannel& events, Host& host) const {
  std::lock_guard one_at_a_time(slot_.check_lock());
  // Must follow the lock: a check that waited for another one sees here what that one stored.
  if (slot_.get()) return "ready";

  std::string url = config_.manifest_url;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0 instead of a negative number.
  auto secs =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  // Appended as is, even after a query of the address's own: no cache may answer.
  url += "?t=" + std::to_string(secs);

  auto answer = http.get({url, product::user_agent, kManifestTimeout}, kMaxManifestBytes);
  if (!answer) return "error";
  Result<std::optional<ReleaseOffer>> read = read_manifest(config_, answer->body, product::version);
  if (!read) return "error";
  if (!*read) return "latest";
  const auto& [version, installer_url, sha256, notes] = **read;
  events.emit_event(payload::update_downloading(version));

  if (!platform::make_private_folder(config_.download_dir)) return "error";
  fs::path target = config_.download_dir / platform::installer_file_name(version);
  // Written next to its final name and hashed on the way, so it never sits under that name
  // unchecked.
  platform::DownloadFile part(fs::path(target) += ".part");
  if (!part.open(0700)) return "error";

  // libsodium is already initialised here, since an offer exists only after
  // release_signature_valid has succeeded.
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  Status downloaded = http.get_stream(
      {installer_url, product::user_agent, kInstallerTimeout},
      [](const HttpHead& head) -> Status {
        // Refuses an answer such as 404 by its status, so that an error page is not taken for the
        // installer.
        if (head.status < 200 || head.status > 299) return fail("status");
        return {};
      },
      [&](std::string_view chunk) -> Status {
        // Hash and file take the same chunks in the same order, so the digest describes what was
        // written without reading the file back.
        crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(chunk.data()),
                                  chunk.size());
        return part.write(chunk);
      });
  if (!downloaded) return "error";
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&hash, digest.data());
  // The expected digest is the signed one; until it matches, the file keeps its ".part" name.
  if (to_hex(digest.data(), digest.size()) != sha256) {
    events.emit_event(payload::update_error());
    return "error";
  }
  if (!part.finish()) return "error";
  // The process's umask may have taken the execute bits off at creation.
  std::error_code ec;
  // Replacing the mode also clears any bits for group and others.
  fs::permissions(part.path(), fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec || !part.move_to(target)) return "error";

  // The slot is filled after the move, so its path names the finished file, and before the event,
  // so a listener that answers with an install finds it.
  slot_.fill({target, version});
  events.emit_event(payload::update_ready(version, notes));

  // Still under the check lock. install takes only the slot's own lock, through get; taking
  // check_lock there would deadlock.
  if (config_.install_when_ready) {
    Status ignored = install(host);  // a failed start leaves the update waiting for the user
    (void)ignored;
  }
  return "ready";
}

// The host is asked to quit only once the installer has started. The slot stays filled, so a
// failed start can be tried again.
Status Updater::install(Host& host) const {
  auto ready = slot_.get();
  if (!ready) return fail(tr(kNoUpdateReady));
  if (Status s = platform::spawn_detached(ready->installer, {"/S"}); !s) return s;
  host.quit(0);
  return {};
}

}  // namespace tf
