// The quoting of a child's command line, read back by the system's own parser
// (CommandLineToArgvW in shell32), so a case passes only if the argument survives unchanged.
#include "platform/windows/command_line.h"

#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <string>
#include <vector>

namespace tf::platform::windows {
namespace {

// What the child gets: argv[1..] as the system splits the line.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  EXPECT_NE(argv, nullptr);
  std::vector<std::wstring> out;
  for (int i = 1; argv && i < count; ++i) out.emplace_back(argv[i]);
  LocalFree(argv);
  return out;
}

struct Case {
  const wchar_t* arg;
  const wchar_t* quoted;
};

const Case kCases[] = {
    {L"plain", L"plain"},
    {L"", L"\"\""},
    {L"two words", L"\"two words\""},
    {L"tab\there", L"\"tab\there\""},
    {L"new\nline", L"\"new\nline\""},
    {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    {L"\"", L"\"\\\"\""},
    {L"C:\\Music\\", L"C:\\Music\\"},
    {L"C:\\My Music\\", L"\"C:\\My Music\\\\\""},
    {L"C:\\My Music\\\\", L"\"C:\\My Music\\\\\\\\\""},
    {L"a\\\\b c", L"\"a\\\\b c\""},
    {L"a\\\"b", L"\"a\\\\\\\"b\""},
    {L"\\\\server\\share\\x y.wav", L"\"\\\\server\\share\\x y.wav\""},
    {L"Rock & Roll | A^B <in> >out %PATH% !x!", L"\"Rock & Roll | A^B <in> >out %PATH% !x!\""},
    {L"&|^<>", L"&|^<>"},
    {L"-i", L"-i"},
    {L"B\u00fcro \u266b \u65e5\u672c.flac", L"\"B\u00fcro \u266b \u65e5\u672c.flac\""},
    {L"\U0001F3B5.mp3", L"\U0001F3B5.mp3"},
    {L"  ", L"\"  \""},
};

TEST(WindowsCommandLine, QuotesEachArgumentByTheRuntimeRules) {
  for (const Case& c : kCases) EXPECT_EQ(quote_argument(c.arg), c.quoted) << "argument: " << c.arg;
}

TEST(WindowsCommandLine, TheSystemParserGivesBackEveryArgument) {
  std::vector<std::wstring> args;
  for (const Case& c : kCases) {
    // Alone, and all together (so a bad quote would swallow its neighbours).
    EXPECT_EQ(split(*command_line(L"C:\\Program Files\\Tonefold\\ffmpeg.exe", {c.arg})),
              std::vector<std::wstring>{c.arg})
        << "argument: " << c.arg;
    args.emplace_back(c.arg);
  }
  EXPECT_EQ(split(*command_line(L"ffmpeg.exe", args)), args);
}

TEST(WindowsCommandLine, RefusesWhatCannotBePassedWhole) {
  EXPECT_FALSE(command_line(L"ffmpeg.exe", {std::wstring(L"a\0b", 3)}));
  EXPECT_FALSE(command_line(L"C:\\a\"b\\ffmpeg.exe", {L"x"}));
  EXPECT_FALSE(command_line(L"ffmpeg.exe", {std::wstring(kMaxCommandLine, L'x')}));
  // The longest line that fits is still given.
  const std::wstring program = L"p";  // "p" and a blank take 4 units
  auto line = command_line(program, {std::wstring(kMaxCommandLine - 4, L'x')});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), kMaxCommandLine);
}

}  // namespace
}  // namespace tf::platform::windows
