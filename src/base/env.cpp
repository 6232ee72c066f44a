#include "base/env.h"

#include <cstdlib>

#include "base/text.h"

namespace tf {

std::optional<std::string> env_bytes(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_text(const char* name) {
  auto v = env_bytes(name);
  if (v && !text::is_utf8(*v)) return std::nullopt;
  return v;
}

}  // namespace tf
