// A release manifest as the update check reads it: parsed and checked against the build's own
// release key, and against a fixed fuzzing key so that inputs can get past the signature (the
// seed corpus holds manifests signed with it; mutations keeping the signed fields reach the
// checks after it).

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/deployment_config.h"
#include "base/product.h"
#include "updater/updater.h"

namespace {

// The fuzzing signer's Ed25519 seed; fuzz/corpus/release_manifest/ is signed with it.
constexpr std::string_view kFuzzSeed = "tonefold fuzzing signer, no use!";
static_assert(kFuzzSeed.size() == crypto_sign_SEEDBYTES);

std::string fuzz_public_key() {
  if (sodium_init() < 0) std::abort();
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(),
                           reinterpret_cast<const unsigned char*>(kFuzzSeed.data()));
  std::string out(sodium_base64_ENCODED_LEN(pk.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), pk.data(), pk.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

tf::UpdaterConfig config_with_key(std::string key) {
  const tf::DeploymentConfig& d = tf::deployment_config();
  return {d.update_url, std::move(key), d.release_tag, "/nonexistent"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tf::UpdaterConfig built_in =
      config_with_key(tf::deployment_config().release_public_key);
  static const tf::UpdaterConfig fuzzing = config_with_key(fuzz_public_key());
  std::string_view body(reinterpret_cast<const char*>(data), size);

  // Nobody holds the built-in key's private half: nothing may pass it.
  auto read = tf::read_manifest(built_in, body, tf::product::version);
  if (read && *read) std::abort();

  read = tf::read_manifest(fuzzing, body, tf::product::version);
  if (read && *read) {
    // An offer is what the download trusts: a version that names a file, newer than ours, an
    // https address and a digest to compare with.
    const tf::ReleaseOffer& offer = **read;
    if (!tf::check_installer_url(offer.url) || !tf::parse_version(offer.version) ||
        !tf::version_is_newer(offer.version, tf::product::version) ||
        offer.version.find('/') != std::string::npos || offer.sha256.size() != 64)
      std::abort();
  }
  return 0;
}
