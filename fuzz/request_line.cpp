// A request line of the headless host: the line parser, then the command's own argument
// reader from the command table (which reads and checks without acting), and the answer a
// bad line gets, serialised.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "commands/args.h"
#include "commands/command_table.h"
#include "commands/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  tf::Request request = tf::parse_request(line);
  if (!request.command) {
    (void)tf::Json{{"id", request.id}, {"err", request.error}}.dump(
        -1, ' ', false, tf::Json::error_handler_t::replace);
    return 0;
  }
  if (request.command->read_args) {
    try {
      request.command->read_args(request.args);
    } catch (const tf::ArgError& e) {
      (void)tf::Json{{"id", request.id}, {"err", e.what()}}.dump(
          -1, ' ', false, tf::Json::error_handler_t::replace);
    }
  }
  return 0;
}
