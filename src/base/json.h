#pragma once

#include <nlohmann/json.hpp>

namespace tf {
// Objects keep their members in byte order of the names, which is what every payload,
// answer and stored history entry relies on.
using Json = nlohmann::json;
}  // namespace tf
