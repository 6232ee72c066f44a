#pragma once
// JSON text that comes from outside (a pipe, the page, a file another program may have
// written): one value, nothing after it, and a bounded nesting depth.

#include <cstddef>
#include <string_view>

#include "base/json.h"

namespace tf {

// Far deeper than anything the page sends or the program writes (three or four levels), and
// shallow enough that copying, comparing or writing out a value never runs out of stack:
// those operations of the JSON library recurse once per level.
inline constexpr std::size_t kMaxJsonDepth = 64;

enum class JsonFault {
  none,
  malformed,  // not one JSON value, or bytes after it (a NUL byte included)
  too_deep,   // arrays and objects nested more than the allowed depth
};

struct JsonText {
  Json value;  // null unless fault is none
  JsonFault fault = JsonFault::none;
};

// Parses `text` as exactly one JSON value; white space may surround it, anything else is
// malformed. Nesting deeper than `max_depth` is refused by a scan before the parser builds
// anything. Never throws; callable from any thread.
JsonText parse_json_text(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The deepest nesting of arrays and objects in `text`, counting brackets outside strings;
// stops counting once `stop_above` is exceeded and returns that depth. Exact for valid JSON.
std::size_t json_nesting_depth(std::string_view text, std::size_t stop_above);

}  // namespace tf
