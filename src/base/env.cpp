/*
 * Reads variables through the platform layer, either as raw bytes or with values that are not
 * UTF-8 treated as unset.
 */
#include "base/env.h"

#include "base/text.h"
#include "platform/environment.h"

namespace tf {

std::optional<std::string> env_bytes(const char* name) {
  return platform::env_value(name);
}

std::optional<std::string> env_text(const char* name) {
  auto v = env_bytes(name);
  if (v && !text::is_utf8(*v)) return std::nullopt;
  return v;
}

}  // namespace tf
