#pragma once
// One request line of the headless host: {"id":ID,"cmd":NAME,"args":{...}}.

#include <string>
#include <string_view>

#include "base/json.h"
#include "commands/command_table.h"

namespace tf {

struct Request {
  Json id = nullptr;                 // echoed in the answer; null when absent
  const Command* command = nullptr;  // null when the line is not a request: see `error`
  Json args = Json::object();        // as sent; absent counts as {}
  std::string error;
};

// Reads one line (without its newline). Never throws.
Request parse_request(std::string_view line);

}  // namespace tf
