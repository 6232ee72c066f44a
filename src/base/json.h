#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tf {
// Objects keep their members in byte order of the names, which is what every payload,
// answer and stored history entry relies on.
using Json = nlohmann::json;

// Compact JSON text: no white space, members in byte order, non-ASCII written as UTF-8 and
// invalid UTF-8 replaced. The one form of every answer, event and file the program writes.
inline std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace tf
