#include "base/json_text.h"

namespace tf {

std::size_t json_nesting_depth(std::string_view text, std::size_t stop_above) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > stop_above) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

JsonText parse_json_text(std::string_view text, std::size_t max_depth) {
  // The parser takes a NUL byte for the end of its input, so "{...}\0garbage" would pass as
  // the object alone. No valid JSON text holds a raw NUL (inside a string it must be escaped).
  if (text.find('\0') != std::string_view::npos) return {nullptr, JsonFault::malformed};
  if (json_nesting_depth(text, max_depth) > max_depth) return {nullptr, JsonFault::too_deep};
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return {nullptr, JsonFault::malformed};
  return {std::move(value), JsonFault::none};
}

}  // namespace tf
