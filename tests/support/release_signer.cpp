/*
 * Makes Ed25519 key pairs with libsodium and signs manifests for test releases with them. Each way
 * to make a signer initialises the library before it creates keys. A manifest is built from the
 * installer's content: the content is hashed, the digest is signed together with tag and version,
 * and both go into the JSON that a test serves.
 */
#include "support/release_signer.h"

#include <sodium.h>

#include <stdexcept>

#include "base/hex.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace tf::test {

namespace {

void init() {
  // A repeated call returns 1, which is no failure, so this may run before each use.
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
}

std::string base64(const unsigned char* data, std::size_t n) {
  // The length counts the terminating zero: 32 bytes need 45 here and end as 44 characters.
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace

ReleaseSigner ReleaseSigner::generate() {
  init();
  ReleaseSigner s;
  crypto_sign_keypair(s.public_.data(), s.secret_.data());
  return s;
}

ReleaseSigner ReleaseSigner::from_seed(std::string_view seed) {
  init();
  // The call below takes no length and reads 32 bytes, so a shorter seed would be read past its
  // end.
  if (seed.size() != crypto_sign_SEEDBYTES) throw std::runtime_error("signer seed");
  ReleaseSigner s;
  crypto_sign_seed_keypair(s.public_.data(), s.secret_.data(),
                           reinterpret_cast<const unsigned char*>(seed.data()));
  return s;
}

ReleaseSigner ReleaseSigner::testbed() {
  return from_seed(read_file(testbed_dir() / "release.seed"));
}

std::string ReleaseSigner::public_key_base64() const {
  return base64(public_.data(), public_.size());
}

std::string ReleaseSigner::sign_base64(const std::string& text) const {
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), secret_.data());
  return base64(sig.data(), sig.size());
}

Json ReleaseSigner::manifest(const std::string& tag, const std::string& version,
                             const std::string& url, const std::string& installer,
                             const std::string& notes) const {
  std::string digest = sha256_hex(installer);
  // Address and notes stay outside the signature, so a test can change them without signing again.
  return {{"version", version},
          {"url", url},
          {"sha256", digest},
          {"sig", sign_base64(tag + version + "|" + digest)},
          {"notes", notes}};
}

std::string sha256_hex(const std::string& data) {
  init();
  std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return to_hex(d.data(), d.size());
}

}  // namespace tf::test
