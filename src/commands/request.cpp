/*
 * Turns one line of text into a Request, checking size, nesting, shape and command name in that
 * order and stopping at the first failure, which goes into error.
 */
#include "commands/request.h"

#include "base/json_text.h"
#include "commands/command_table.h"
#include "commands/door.h"
#include "commands/texts.h"

namespace tf {

Result<Json> parse_message(std::string_view text, const std::string& malformed) {
  // Checked before parsing, so an oversized text costs no parse.
  if (text.size() > kMaxRequestBytes) return fail(tr(kRequestTooLong));
  JsonText parsed = parse_json_text(text);
  if (parsed.fault == JsonFault::too_deep) return fail(tr(kRequestTooDeep));
  if (parsed.fault != JsonFault::none || !parsed.value.is_object()) return fail(malformed);
  return std::move(parsed.value);
}

Request parse_request(std::string_view line) {
  Request request;
  Result<Json> message = parse_message(line, kNotARequest);
  if (!message) {
    request.error = message.error();
    return request;
  }
  Json& object = *message;
  // Taken before cmd is checked, so a request with a bad or unknown command still carries its id.
  if (auto it = object.find("id"); it != object.end()) request.id = std::move(*it);
  auto cmd = object.find("cmd");
  if (cmd == object.end() || !cmd->is_string()) {
    request.error = kNotARequest;
    return request;
  }
  const std::string& name = cmd->get_ref<const std::string&>();
  // Points into the static command table, so it stays valid after the parsed object is gone.
  request.command = find_command(name);
  if (!request.command) {
    request.error = unknown_command_message(name);
    return request;
  }
  if (auto it = object.find("args"); it != object.end()) request.args = std::move(*it);
  return request;
}

}  // namespace tf
