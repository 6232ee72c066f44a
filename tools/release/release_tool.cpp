// tonefold-release: makes the release signer's key pair and signs release manifests.
//
//   tonefold-release keygen --dir DIR
//   tonefold-release sign --key FILE --installer FILE --version V --url https://...
//                         [--previous V] [--notes TEXT] [--tag TAG] [--out FILE]
//   tonefold-release verify --manifest FILE --public-key FILE [--installer FILE] [--tag TAG]
//
// The private half is the 32-byte Ed25519 seed as base64 in a file of mode 0600; it is never
// printed. The manifest is what the updater reads: version, url, sha256, sig, notes, with sig
// over  tag + version + "|" + sha256  (updater/updater.h, release_text).
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "updater/updater.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  tonefold-release keygen --dir DIR\n"
    "  tonefold-release sign --key FILE --installer FILE --version V --url https://...\n"
    "                        [--previous V] [--notes TEXT] [--tag TAG] [--out FILE]\n"
    "  tonefold-release verify --manifest FILE --public-key FILE [--installer FILE] [--tag TAG]\n";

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

// A small text file (a key, a manifest): at most 1 MiB.
std::string read_small(const fs::path& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw Failure{std::string("cannot read the ") + what + " " + path.string() + ": " +
                  std::strerror(errno)};
  std::string text(1 << 20, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw Failure{std::string("cannot read the ") + what + " " + path.string()};
  return text;
}

// The installer's SHA-256 as lower-case hex, read in pieces.
std::string installer_digest(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    throw Failure{"cannot read the installer " + path.string() + ": not a regular file"};
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw Failure{"cannot read the installer " + path.string() + ": " + std::strerror(errno)};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = static_cast<std::size_t>(in.gcount());
    total += n;
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buf.data()), n);
  }
  if (in.bad()) throw Failure{"cannot read the installer " + path.string() + ": read error"};
  if (total == 0) throw Failure{"the installer " + path.string() + " is empty"};
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  return tf::to_hex(digest.data(), digest.size());
}

// Writes a whole file under a temporary name, then renames it into place.
void write_file(const fs::path& path, const std::string& text, mode_t mode, bool exclusive) {
  if (exclusive) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw Failure{"cannot create " + path.string() + ": " + std::strerror(errno)};
    ::fchmod(fd, mode);  // whatever the umask took away
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
      ::unlink(path.c_str());
      throw Failure{"cannot write " + path.string()};
    }
    return;
  }
  fs::path tmp = path;
  tmp += ".tmp";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  std::error_code ec;
  if (!out) throw Failure{"cannot write " + tmp.string()};
  fs::rename(tmp, path, ec);
  if (ec) throw Failure{"cannot write " + path.string() + ": " + ec.message()};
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
    opts[name.substr(2)] = argv[++i];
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
  write_file(key, secret_text, 0600, true);
  sodium_memzero(secret_text.data(), secret_text.size());
  std::string pub_text = base64(pk.data(), pk.size());
  write_file(pub, pub_text + "\n", 0644, true);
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

void load_key(const fs::path& path, KeyPair& pair) {
  std::string text = trimmed(read_small(path, "key file"));
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  bool ok = unbase64(text, seed);
  sodium_memzero(text.data(), text.size());
  if (!ok) throw Failure{"the key file " + path.string() + " holds no release key"};
  crypto_sign_seed_keypair(pair.pk.data(), pair.sk.data(), seed.data());
  sodium_memzero(seed.data(), seed.size());
}

void check_version(const std::string& version, const Options& opts) {
  if (!tf::version_usable_in_file_name(version))
    throw Failure{"the version '" + version +
                  "' cannot be released: use digits and points, like 1.2.0"};
  auto prev = opts.find("previous");
  if (prev != opts.end() && !tf::version_is_newer(version, prev->second))
    throw Failure{"the version " + version + " is not newer than the previous release " +
                  prev->second + "; the updater would never offer it"};
}

void check_url(const std::string& url) {
  if (!url.starts_with("https://") || url.size() <= 8)
    throw Failure{
        "the installer address must begin with https:// (the updater refuses any "
        "other): " +
        url};
}

int sign(const Options& opts) {
  std::string version = need(opts, "version");
  std::string url = need(opts, "url");
  std::string tag = checked_tag(opts);
  check_version(version, opts);
  check_url(url);
  std::string digest = installer_digest(need(opts, "installer"));
  KeyPair pair;
  load_key(need(opts, "key"), pair);

  std::string text = tf::release_text(tag, version, digest);
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), pair.sk.data());
  std::string sig_text = base64(sig.data(), sig.size());
  // What the updater will do with it, before anyone publishes it.
  if (!tf::release_signature_valid(base64(pair.pk.data(), pair.pk.size()), tag, version, digest,
                                   sig_text))
    throw Failure{"the signature does not verify; nothing was written"};

  tf::Json manifest{{"version", version},
                    {"url", url},
                    {"sha256", digest},
                    {"sig", sig_text},
                    {"notes", optional_value(opts, "notes", "")}};
  std::string out = manifest.dump(2) + "\n";
  auto file = opts.find("out");
  if (file == opts.end()) {
    std::cout << out;
  } else {
    write_file(file->second, out, 0644, false);
    std::cerr << "wrote " << file->second << " for version " << version << "\n";
  }
  return 0;
}

int verify(const Options& opts) {
  std::string tag = checked_tag(opts);
  std::string pub = trimmed(read_small(need(opts, "public-key"), "public key"));
  tf::Json manifest =
      tf::Json::parse(read_small(need(opts, "manifest"), "manifest"), nullptr, false);
  if (!manifest.is_object()) throw Failure{"the manifest is not a JSON object"};
  auto text = [&](const char* name) {
    auto it = manifest.find(name);
    return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string version = text("version"), sha = text("sha256");
  for (char& c : sha) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  check_url(text("url"));
  if (!tf::release_signature_valid(pub, tag, version, sha, text("sig")))
    throw Failure{"the signature does not verify with this public key"};
  auto installer = opts.find("installer");
  if (installer != opts.end() && installer_digest(installer->second) != sha)
    throw Failure{"the installer's digest differs from the manifest's sha256"};
  std::cout << "verified: version " << version << "\n";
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
      return sign(parse(argc, argv, 2,
                        {"key", "installer", "version", "url", "previous", "notes", "tag", "out"}));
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
