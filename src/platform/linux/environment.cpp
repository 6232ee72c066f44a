#include "platform/environment.h"

#include <cstdlib>

namespace tf::platform {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> ui_languages() {
  return {};
}

}  // namespace tf::platform
