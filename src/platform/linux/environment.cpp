/*
 * Copies environment values and command-line arguments into strings the caller owns.
 */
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

std::vector<std::string> program_arguments(int argc, char** argv) {
  // With argc 0 the range below would start past its own end.
  if (argc < 1 || !argv) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace tf::platform
