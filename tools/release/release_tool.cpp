// tonefold-release: makes the release signer's key pair and signs release manifests.
//
//   tonefold-release keygen --dir DIR
//   tonefold-release sign --key FILE --installer FILE --version V --url https://...
//                         [--previous V] [--notes TEXT] [--out FILE]
//   tonefold-release verify --manifest FILE [--public-key FILE] [--installer FILE] [--tag TAG]
//
// The private half is the 32-byte Ed25519 seed as base64 in a file of mode 0600; it is never
// printed. The manifest is what the updater reads: version, url, sha256, sig, notes, with sig
// over  tag + version + "|" + sha256  (updater/updater.h, release_text). `sign` signs with
// this build's release tag and only with the key whose public half this build trusts, and
// checks what it wrote with the updater's own reading of a manifest (read_manifest), which
// is also all that `verify` does.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/deployment_config.h"
#include "base/hex.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/files.h"
#include "updater/updater.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  tonefold-release keygen --dir DIR\n"
    "  tonefold-release sign --key FILE --installer FILE --version V --url https://...\n"
    "                        [--previous V] [--notes TEXT] [--out FILE]\n"
    "  tonefold-release verify --manifest FILE [--public-key FILE] [--installer FILE] [--tag "
    "TAG]\n";

struct Failure {
  std::string text;
  int code = 1;
};

std::string base64(const unsigned char* data, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

template <std::size_t N>
bool unbase64(const std::string& text, std::array<unsigned char, N>& out) {
  std::size_t len = 0;
  return sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         len == N;
}

std::string trimmed(std::string s) {
  auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!s.empty() && is_space(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return s.substr(i);
}

// A text from outside (an option, a path, a manifest's field) as a message shows it: quoted,
// with control characters escaped and invalid UTF-8 replaced.
std::string shown(const std::string& text) {
  return tf::Json(text).dump(-1, ' ', false, tf::Json::error_handler_t::replace);
}
std::string shown_path(const fs::path& path) {
  return shown(path.native());
}

// A file the tool reads, opened and known to be a regular file. The open never waits: a FIFO
// under the name would otherwise block it until some writer came.
struct OpenFile {
  tf::platform::File file;
  struct stat st {};
};

OpenFile open_regular(const fs::path& path, const std::string& what) {
  OpenFile f;
  f.file = tf::platform::File(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!f.file.is_open())
    throw Failure{"cannot read the " + what + " " + shown_path(path) + ": " + std::strerror(errno)};
  if (::fstat(f.file.fd(), &f.st) != 0)
    throw Failure{"cannot read the " + what + " " + shown_path(path) + ": " + std::strerror(errno)};
  if (!S_ISREG(f.st.st_mode))
    throw Failure{"cannot read the " + what + " " + shown_path(path) +
                  ": it is not a regular file"};
  return f;
}

// The first `limit` bytes of an opened file (all of it when it is shorter).
std::string read_at_most(const OpenFile& f, std::size_t limit, const fs::path& path,
                         const std::string& what) {
  std::string text;
  char chunk[4096];
  while (text.size() < limit) {
    ssize_t n = ::read(f.file.fd(), chunk, std::min(sizeof chunk, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw Failure{"cannot read the " + what + " " + shown_path(path) + ": " +
                    std::strerror(errno)};
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

// The whole of an opened file of at most `max_bytes`.
std::string read_whole(const OpenFile& f, std::size_t max_bytes, const fs::path& path,
                       const std::string& what) {
  std::string text = read_at_most(f, max_bytes + 1, path, what);
  if (text.size() > max_bytes)
    throw Failure{"the " + what + " " + shown_path(path) + " is larger than " +
                  std::to_string(max_bytes) + " bytes"};
  return text;
}

// The installer's SHA-256 as lower-case hex, read in pieces.
std::string installer_digest(const fs::path& path) {
  OpenFile f = open_regular(path, "installer");
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  while (true) {
    ssize_t n = ::read(f.file.fd(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw Failure{"cannot read the installer " + shown_path(path) + ": " + std::strerror(errno)};
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                              static_cast<std::size_t>(n));
  }
  if (total == 0) throw Failure{"the installer " + shown_path(path) + " is empty"};
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  return tf::to_hex(digest.data(), digest.size());
}

// Creates a new file that nothing else may have opened or planted: exclusive, never through a
// link. Used for the key pair, which is never replaced.
void write_new_file(const fs::path& path, const std::string& text, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw Failure{"cannot create " + shown_path(path) + ": " + std::strerror(errno)};
  tf::platform::File file(fd);
  ::fchmod(fd, mode);  // whatever the umask took away
  if (!file.write_all(text) || !file.sync()) {
    ::unlink(path.c_str());
    throw Failure{"cannot write " + shown_path(path) + ": " + std::strerror(errno)};
  }
}

// Replaces `path` in one step: the text goes into a new file of a name nobody could have
// planted (made exclusively, so never through a link left there), which is then renamed over
// `path`. A link at `path` itself is replaced, never followed.
void write_replacing(const fs::path& path, const std::string& text) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / ("." + path.filename().native() + ".XXXXXX")).native();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw Failure{"cannot write " + shown_path(path) + ": " + std::strerror(errno)};
  tf::platform::File file(fd);
  bool ok = ::fchmod(fd, 0644) == 0 && file.write_all(text) && file.sync();
  int error = errno;
  file.close();
  if (!ok) {
    ::unlink(temp.c_str());
    throw Failure{"cannot write " + shown_path(path) + ": " + std::strerror(error)};
  }
  if (tf::Status moved = tf::platform::replace_durably(temp, path); !moved) {
    ::unlink(temp.c_str());
    throw Failure{"cannot write " + shown_path(path) + ": " + moved.error()};
  }
}

// A key must never land in a repository: refuse any folder inside a git work tree.
void refuse_repository(const fs::path& dir) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(dir), ec);
  for (; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p / ".git", ec))
      throw Failure{"refusing to write a private key inside the repository " + p.string() +
                    "; choose a folder outside it"};
    if (p == p.root_path()) break;
  }
}

using Options = std::map<std::string, std::string>;

Options parse(int argc, char** argv, int first, const std::vector<std::string>& known) {
  Options opts;
  for (int i = first; i < argc; ++i) {
    std::string name = argv[i];
    bool ok = false;
    for (const auto& k : known) ok = ok || name == "--" + k;
    if (!ok) throw Failure{"unknown option " + name + "\n" + kUsage, 2};
    if (i + 1 >= argc) throw Failure{"option " + name + " needs a value", 2};
    if (!opts.emplace(name.substr(2), argv[++i]).second)
      throw Failure{"option " + name + " is given more than once", 2};
  }
  return opts;
}

std::string need(const Options& opts, const std::string& name) {
  auto it = opts.find(name);
  if (it == opts.end() || it->second.empty()) throw Failure{"--" + name + " is required", 2};
  return it->second;
}

std::string optional_value(const Options& opts, const std::string& name, std::string fallback) {
  auto it = opts.find(name);
  return it == opts.end() ? fallback : it->second;
}

std::string checked_tag(const Options& opts) {
  std::string tag = optional_value(opts, "tag", tf::deployment_config().release_tag);
  if (tag.size() != 12 || tag.back() != '|')
    throw Failure{"the release tag must be 12 characters ending in '|'"};
  return tag;
}

int keygen(const Options& opts) {
  fs::path dir = need(opts, "dir");
  refuse_repository(dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Failure{"cannot create " + dir.string() + ": " + ec.message()};
  fs::path key = dir / "release.key", pub = dir / "release.pub";
  if (fs::exists(key, ec) || fs::exists(pub, ec))
    throw Failure{"a key pair already exists in " + dir.string() + "; it is never replaced"};

  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  randombytes_buf(seed.data(), seed.size());
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  std::string secret_text = base64(seed.data(), seed.size()) + "\n";
  sodium_memzero(seed.data(), seed.size());
  sodium_memzero(sk.data(), sk.size());
  write_new_file(key, secret_text, 0600);
  sodium_memzero(secret_text.data(), secret_text.size());
  std::string pub_text = base64(pk.data(), pk.size());
  write_new_file(pub, pub_text + "\n", 0644);
  std::cout << "private key: " << key.string() << " (mode 0600; keep it off every repository)\n"
            << "public key:  " << pub.string() << "\n"
            << "Build releases with -DTONEFOLD_RELEASE_PUBKEY=" << pub_text << "\n";
  return 0;
}

struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  ~KeyPair() { sodium_memzero(sk.data(), sk.size()); }
};

// The private key: a file of the signer's own that nobody else may read or change, holding
// the seed of the key pair whose public half this build trusts.
void load_key(const fs::path& path, KeyPair& pair) {
  OpenFile f = open_regular(path, "key file");
  if (f.st.st_uid != ::geteuid())
    throw Failure{"the key file " + shown_path(path) + " belongs to another user (uid " +
                  std::to_string(f.st.st_uid) + "); sign only with a key file of your own"};
  if ((f.st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(f.st.st_mode & 07777));
    throw Failure{"the key file " + shown_path(path) + " is open to other users (mode " + mode +
                  "); allow its owner alone first: chmod 600 " + shown_path(path)};
  }
  std::string content = read_whole(f, 4096, path, "key file");
  std::string text = trimmed(content);
  sodium_memzero(content.data(), content.size());
  const std::string& trusted = tf::deployment_config().release_public_key;
  if (text == trusted)
    throw Failure{"the key file " + shown_path(path) +
                  " holds the public key; sign with the private key file (release.key) made "
                  "with it"};
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  bool ok = unbase64(text, seed);
  sodium_memzero(text.data(), text.size());
  if (!ok) throw Failure{"the key file " + shown_path(path) + " holds no release key"};
  crypto_sign_seed_keypair(pair.pk.data(), pair.sk.data(), seed.data());
  sodium_memzero(seed.data(), seed.size());
  std::string pub = base64(pair.pk.data(), pair.pk.size());
  if (pub != trusted)
    throw Failure{"the key in " + shown_path(path) +
                  " is not the release key this build trusts: its " + "public half is " + pub +
                  ", the build's is " + trusted +
                  "; no program of this build would take a manifest signed with it"};
}

void check_version(const std::string& version, const Options& opts) {
  if (!tf::parse_version(version))
    throw Failure{"the version " + shown(version) +
                  " cannot be released: a version is one to four numbers joined by points, "
                  "like 1.2.0"};
  auto prev = opts.find("previous");
  if (prev == opts.end()) return;
  if (!tf::parse_version(prev->second))
    throw Failure{"the previous version " + shown(prev->second) +
                  " is not one to four numbers joined by points, like 1.1.0"};
  if (!tf::version_is_newer(version, prev->second))
    throw Failure{"the version " + version + " is not newer than the previous release " +
                  prev->second + "; the updater would never offer it"};
}

void check_text(const std::string& value, const char* option) {
  if (!tf::text::is_utf8(value))
    throw Failure{std::string("the value of --") + option + " is not UTF-8 text"};
}

// Every manifest is read as the updater reads it: the installer's program and this tool's
// `verify` share read_manifest. Versions are compared with "0", below every real version.
constexpr const char* kLowestVersion = "0";

int sign(const Options& opts) {
  const tf::DeploymentConfig& build = tf::deployment_config();
  std::string version = need(opts, "version");
  std::string url = need(opts, "url");
  std::string notes = optional_value(opts, "notes", "");
  check_version(version, opts);
  check_text(url, "url");
  check_text(notes, "notes");
  if (tf::Status usable = tf::check_installer_url(url); !usable) throw Failure{usable.error()};
  std::string digest = installer_digest(need(opts, "installer"));
  KeyPair pair;
  load_key(need(opts, "key"), pair);

  std::string text = tf::release_text(build.release_tag, version, digest);
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), pair.sk.data());

  tf::Json manifest{{"version", version},
                    {"url", url},
                    {"sha256", digest},
                    {"sig", base64(sig.data(), sig.size())},
                    {"notes", notes}};
  std::string out = manifest.dump(2) + "\n";
  // What the updater of this build will make of it, before anyone publishes it.
  tf::UpdaterConfig reader{.manifest_url = build.update_url,
                           .release_public_key = build.release_public_key,
                           .release_tag = build.release_tag,
                           .download_dir = {}};
  auto read = tf::read_manifest(reader, out, kLowestVersion);
  if (!read) throw Failure{"the updater would refuse this manifest: " + read.error()};
  if (!*read || (*read)->version != version || (*read)->sha256 != digest)
    throw Failure{"the updater would offer nothing from this manifest; nothing was written"};

  auto file = opts.find("out");
  if (file == opts.end()) {
    std::cout << out;
  } else {
    write_replacing(file->second, out);
    std::cerr << "wrote " << file->second << " for version " << version << "\n";
  }
  return 0;
}

int verify(const Options& opts) {
  const tf::DeploymentConfig& build = tf::deployment_config();
  tf::UpdaterConfig reader{.manifest_url = build.update_url,
                           .release_public_key = build.release_public_key,
                           .release_tag = checked_tag(opts),
                           .download_dir = {}};
  if (auto key = opts.find("public-key"); key != opts.end()) {
    fs::path path = key->second;
    reader.release_public_key =
        trimmed(read_whole(open_regular(path, "public key"), 4096, path, "public key"));
  }
  fs::path manifest_path = need(opts, "manifest");
  // One byte more than the updater reads, so that its reading refuses a larger one.
  std::string body = read_at_most(open_regular(manifest_path, "manifest"),
                                  tf::kMaxManifestBytes + 1, manifest_path, "manifest");
  auto read = tf::read_manifest(reader, body, kLowestVersion);
  if (!read) throw Failure{"the updater refuses this manifest: " + read.error()};
  if (!*read)
    throw Failure{"the manifest offers no version (its version is missing or not newer than " +
                  std::string(kLowestVersion) + "), so the updater takes nothing from it"};
  const tf::ReleaseOffer& offer = **read;
  auto installer = opts.find("installer");
  if (installer != opts.end() && installer_digest(installer->second) != offer.sha256)
    throw Failure{"the installer's digest differs from the manifest's sha256"};
  std::cout << "verified: version " << offer.version << " at " << offer.url << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) {
    std::cerr << "tonefold-release: libsodium cannot start\n";
    return 1;
  }
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  std::string command = argv[1];
  try {
    if (command == "keygen") return keygen(parse(argc, argv, 2, {"dir"}));
    if (command == "sign")
      return sign(
          parse(argc, argv, 2, {"key", "installer", "version", "url", "previous", "notes", "out"}));
    if (command == "verify")
      return verify(parse(argc, argv, 2, {"manifest", "public-key", "installer", "tag"}));
    if (command == "-h" || command == "--help") {
      std::cout << kUsage;
      return 0;
    }
    std::cerr << "tonefold-release: unknown command " << command << "\n" << kUsage;
    return 2;
  } catch (const Failure& f) {
    std::cerr << "tonefold-release: " << f.text << "\n";
    return f.code;
  }
}
