#include "platform/windows/command_line.h"

namespace tf::platform::windows {

std::wstring quote_argument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one is doubled and the
    // quote escaped with one more.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows them too.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::optional<std::wstring> command_line(std::wstring_view program,
                                         const std::vector<std::wstring>& args) {
  // The program's name is read up to the next quote, with no escapes at all.
  if (program.find_first_of(std::wstring_view(L"\"\0", 2)) != std::wstring_view::npos)
    return std::nullopt;
  std::wstring line = L"\"" + std::wstring(program) + L"\"";
  for (const std::wstring& arg : args) {
    if (arg.find(L'\0') != std::wstring::npos) return std::nullopt;
    line += L' ';
    line += quote_argument(arg);
    if (line.size() > kMaxCommandLine) return std::nullopt;
  }
  return line;
}

}  // namespace tf::platform::windows
