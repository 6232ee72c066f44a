// The only translation unit that sees the build's deployment values. Keep every other symbol
// out of this file: a test host replaces it by linking its own deployment_config().
#include "app/deployment.h"

#include "app/deployment_config.h"

namespace tf {

const DeploymentConfig& deployment_config() {
  static const DeploymentConfig config{
      split_sources(deployment::engine_sources),
      deployment::update_url,
      deployment::release_public_key,
      deployment::release_tag,
      deployment::extra_ca_file,
      deployment::self_update,
  };
  return config;
}

}  // namespace tf
