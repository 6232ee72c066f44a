#pragma once
// Reading one command request from outside: a line of the headless host's input, or a
// message of the window's bridge. Plain functions of the text, with no host needed, so that
// every front end applies the same limits.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace tf {

struct Command;

// The longest request accepted. A convert request for a full queue of 2000 files is about
// 1 MB; the limit keeps one request from costing the window's thread seconds and gigabytes.
inline constexpr std::size_t kMaxRequestBytes = 16 * 1024 * 1024;

inline constexpr const char* kNotARequest = "a request is a JSON object with a string `cmd`";

// Parses a message of at most kMaxRequestBytes that must be one JSON object, nested at most
// kMaxJsonDepth deep, with nothing after it. Fails with kRequestTooLong, kRequestTooDeep
// (commands/texts.h) or `malformed`.
Result<Json> parse_message(std::string_view text, const std::string& malformed);

// One request line of the headless host: {"id":ID,"cmd":NAME,"args":{...}}.
struct Request {
  Json id = nullptr;                 // the line's `id`, null when it has none or is unreadable
  const Command* command = nullptr;  // set when the line names a known command
  Json args = Json::object();        // `args` as given (any JSON value), {} when absent
  std::string error;                 // set, and command null, when the line is no request
};

// Reads a line (without its line break). A line that is not a request gets kNotARequest,
// kRequestTooLong or kRequestTooDeep; an unknown name unknown_command_message (door.h).
Request parse_request(std::string_view line);

}  // namespace tf
