#pragma once
// The deployment values of this build, as one record: engine sources, the default release
// manifest address, the release trust root, the extra certificate authority and whether the
// program updates itself.
//
// They are defined in exactly one translation unit, app/deployment.cpp, from the values in
// cmake/Deployment.cmake. Nothing read at run time replaces them. A test host may link its
// own definition of deployment_config() instead (tests/testbed), which is how the end-to-end
// tests give a build their own addresses, key and certificate authority.

#include <string>
#include <vector>

namespace tf {

struct DeploymentConfig {
  std::vector<std::string> engine_sources;  // tried in order
  std::string update_url;                   // default release manifest address
  std::string release_public_key;           // Ed25519, 44 characters of base64
  std::string release_tag;                  // 12 characters, ends in '|'
  std::string extra_ca_file;                // empty in release builds
  bool self_update = true;                  // off: updates come with the system's packages
};

// Safe from any thread; the record lives for the whole process.
const DeploymentConfig& deployment_config();

// Splits the build's ';'-separated engine source list.
std::vector<std::string> split_sources(const std::string& list);

}  // namespace tf
