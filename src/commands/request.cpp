#include "commands/request.h"

namespace tf {

Request parse_request(std::string_view line) {
  Request r;
  Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (request.is_object()) {
    if (auto it = request.find("id"); it != request.end()) r.id = *it;
  }
  auto cmd = request.is_object() ? request.find("cmd") : request.end();
  if (!request.is_object() || cmd == request.end() || !cmd->is_string()) {
    r.error = "a request is a JSON object with a string `cmd`";
    return r;
  }
  const std::string& name = cmd->get_ref<const std::string&>();
  r.command = find_command(name);
  if (!r.command) {
    r.error = "unknown command `" + name + "`";
    return r;
  }
  if (auto it = request.find("args"); it != request.end()) r.args = *it;
  return r;
}

}  // namespace tf
