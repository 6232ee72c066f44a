#pragma once
// Reading a command's arguments member by member, with the bridge's error texts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"

namespace tf {

// The most entries a list argument may hold (`paths`, `ids`, `items`): far above a full queue
// (2000 files) or history (5000 entries), and cheap to read on the window's thread.
inline constexpr std::size_t kMaxListEntries = 10000;

// Thrown by Args; run_command turns it into the command's error text.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Usage: Args a(args, "history_remove"); std::string file = a.string("file");
// Members the command does not ask for are ignored. A non-object `args` counts as {}.
class Args {
 public:
  Args(const Json& args, std::string command) : args_(args), command_(std::move(command)) {}

  std::string string(const char* name) const;
  bool boolean(const char* name) const;
  // Absent or null gives nullopt.
  std::optional<bool> optional_boolean(const char* name) const;
  std::optional<std::uint64_t> optional_unsigned(const char* name) const;
  std::vector<std::string> strings(const char* name) const;
  std::vector<std::uint64_t> unsigned_list(const char* name) const;
  // The member, which must be an array of at most kMaxListEntries; `expected_what` names the
  // expected type in the error ("an array of items").
  const Json& array(const char* name, const char* expected_what) const;
  // The member itself, which must be present (any JSON type).
  const Json& any(const char* name) const;
  // The member or nullptr when absent.
  const Json* find(const char* name) const;

  // "invalid args `NAME` for command `COMMAND`: REASON"
  [[noreturn]] void fail(const char* name, const std::string& reason) const;

  const std::string& command() const { return command_; }

 private:
  const Json& required(const char* name) const;

  const Json& args_;
  std::string command_;
};

}  // namespace tf
