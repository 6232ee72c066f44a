#pragma once
// Environment variables as the program reads them: a variable counts as set when it exists
// and its value is valid UTF-8 text, also when that text is empty. Only the run configuration
// (app/run_config.h) reads them, once, at start.

#include <optional>
#include <string>

namespace tf {

// The value of `name`, or nullopt when it is unset or not valid UTF-8. Safe from any thread
// as long as nobody changes the environment meanwhile.
std::optional<std::string> env_text(const char* name);
// The value's bytes as they are, valid text or not (for variables that name files).
std::optional<std::string> env_bytes(const char* name);

}  // namespace tf
