#pragma once
// Signs test release manifests the way the release signer does: Ed25519 over
// release tag + version + "|" + lower-case sha256. The keys live only in the build tree
// (the testbed's) or in memory (fresh pairs).

#include <array>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tf::test {

class ReleaseSigner {
 public:
  // A fresh key pair, held in memory only.
  static ReleaseSigner generate();
  // The pair made from a 32-byte Ed25519 seed.
  static ReleaseSigner from_seed(std::string_view seed);
  // The testbed's key pair (the key built into the testbed host).
  static ReleaseSigner testbed();

  std::string public_key_base64() const;
  std::string sign_base64(const std::string& text) const;

  // A manifest for `version` whose installer at `url` has the given content. The signature
  // covers tag + version + "|" + the lower-case digest; `sha256` in the manifest is that digest.
  Json manifest(const std::string& tag, const std::string& version, const std::string& url,
                const std::string& installer, const std::string& notes) const;

 private:
  std::array<unsigned char, 32> public_{};
  std::array<unsigned char, 64> secret_{};
};

std::string sha256_hex(const std::string& data);

}  // namespace tf::test
