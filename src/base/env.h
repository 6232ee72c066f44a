#pragma once
// Environment variables as the program reads them: a variable counts as set when it exists
// and its value is valid UTF-8 text, also when that text is empty.

#include <optional>
#include <string>

namespace tf {

// The value of `name`, or nullopt when it is unset or not valid UTF-8. Safe from any thread
// as long as nobody changes the environment meanwhile.
std::optional<std::string> env_text(const char* name);

}  // namespace tf
