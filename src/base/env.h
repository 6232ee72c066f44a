#pragma once
// Environment variables as the program reads them: a variable counts as set when it exists
// and its value is valid UTF-8 text, also when that text is empty.

#include <optional>
#include <string>
#include <string_view>

namespace tf {

// The value of `name`, or nullopt when it is unset or not valid UTF-8. Safe from any thread
// as long as nobody changes the environment meanwhile.
std::optional<std::string> env_text(const char* name);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_utf8(std::string_view text);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace tf
