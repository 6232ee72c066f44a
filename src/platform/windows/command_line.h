#pragma once
// The command line of a Windows child process. CreateProcessW takes one string, and the child's
// C runtime (or CommandLineToArgvW) splits it into arguments again; these functions build that
// string so every argument comes back exactly as given. No command interpreter reads the line,
// so & | ^ < > and % are ordinary characters and stay as they are.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tf::platform::windows {

// The longest command line CreateProcessW accepts, in UTF-16 units, without its terminating null.
inline constexpr std::size_t kMaxCommandLine = 32766;

// One argument as the child's runtime reads it back: bare when it has no blank or quote and is
// not empty, else in double quotes, with the backslashes before a quote (and before the closing
// quote) doubled and each inner quote escaped.
std::wstring quote_argument(std::wstring_view arg);

// The whole line: the program in quotes (a path holds no quote), then each argument quoted.
// Nothing when it cannot be passed whole: a null character anywhere, a quote in the program's
// path, or a line longer than CreateProcessW takes.
std::optional<std::wstring> command_line(std::wstring_view program,
                                         const std::vector<std::wstring>& args);

}  // namespace tf::platform::windows
