// The Windows platform layer under Wine: child processes (arguments, pipes, cancellation, time
// limits, the job that ends them with the host), files (replacement, exclusive creation,
// locks, bounded reads) and path identity without letter case.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tf::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The helper program sits beside this one.
fs::path helper() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / "tonefold_windows_child_helper.exe";
}

std::string hex_of(const std::string& utf8) {
  std::wstring w = path_from_text(utf8).wstring();
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (wchar_t c : w)
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 0xf];
  return out;
}

TEST(WindowsProcess, HostileArgumentsArriveExactly) {
  const std::vector<std::string> args = {"plain",
                                         "with space",
                                         "",
                                         "\"quoted\"",
                                         "trailing\\",
                                         "trail \\\\",
                                         "a\\\"b",
                                         "&|^<>%PATH%",
                                         "C:\\x y\\z\\",
                                         "\xc3\xa9t\xc3\xa9 \xe2\x99\xab",
                                         "-i",
                                         "tab\there",
                                         "\\\\server\\share"};
  std::vector<std::string> call = {"args"};
  call.insert(call.end(), args.begin(), args.end());
  auto run = run_capture({.program = helper(), .args = call});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  std::string expected;
  for (const std::string& a : args) expected += hex_of(a) + "\n";
  EXPECT_EQ(run->out, expected);
}

TEST(WindowsProcess, ExitCodesAndStartFailures) {
  auto ok = run_capture({.program = helper(), .args = {"exit", "7"}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->exit_code, 7);
  auto missing =
      run_capture({.program = helper().parent_path() / "no-such-program.exe", .args = {}});
  EXPECT_FALSE(missing);
  auto bad_text = run_capture({.program = helper(), .args = {"args", "\xff"}});
  EXPECT_FALSE(bad_text);
  auto waited = run_and_wait({.program = helper(), .args = {"exit", "3"}});
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(*waited, 3);
}

TEST(WindowsProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
  constexpr std::size_t kBytes = 3 * 1024 * 1024;  // far more than a pipe holds
  auto run = run_capture({.program = helper(), .args = {"flood", std::to_string(kBytes)}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out.size(), kBytes);
  EXPECT_EQ(run->err.size(), kBytes);
}

TEST(WindowsProcess, CancelFlagEndsTheChildAndTheWait) {
  CancelFlag cancel;
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.set();
  });
  auto run = run_capture({.program = helper(), .args = {"sleep"}}, &cancel);
  later.join();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "cancelled");
}

TEST(WindowsProcess, TimeLimitEndsTheChild) {
  auto run = run_capture({.program = helper(), .args = {"sleep"}}, nullptr,
                         std::chrono::milliseconds(300));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), kTimedOut);
}

TEST(WindowsProcess, EnginesDoNotOutliveTheirHost) {
  // The host starts a child and dies without ending it; the job ends the child.
  auto run = run_capture({.program = helper(), .args = {"host", helper().string()}});
  ASSERT_TRUE(run) << run.error();
  const DWORD pid = static_cast<DWORD>(std::stoul(run->out));
  HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (child) {
    EXPECT_EQ(WaitForSingleObject(child, 60000), WAIT_OBJECT_0);
    CloseHandle(child);
  }
  EXPECT_FALSE(process_runs(pid));
}

TEST(WindowsProcess, FindProgramTakesOnlyExecutables) {
  TempDir dir;
  write_file(dir / "tool.exe", "MZ");
  write_file(dir / "script.cmd", "echo");
  test::ScopedEnv path("PATH", dir.path().string() + ";C:\\nowhere");
  EXPECT_EQ(find_program("tool"), dir / "tool.exe");
  EXPECT_EQ(find_program("tool.exe"), dir / "tool.exe");
  EXPECT_EQ(find_program("script"), std::nullopt);
}

TEST(WindowsFiles, ReplaceCreateAndRead) {
  TempDir dir;
  write_file(dir / "target.json", "old");
  write_file(dir / "new.tmp", "new");
  ASSERT_TRUE(replace_durably(dir / "new.tmp", dir / "target.json"));
  EXPECT_EQ(read_file(dir / "target.json"), "new");
  EXPECT_FALSE(fs::exists(dir / "new.tmp"));
  EXPECT_FALSE(replace_durably(dir / "gone.tmp", dir / "target.json"));

  File made;
  EXPECT_EQ(create_new_file(dir / "target.json", false, made), Created::exists);
  EXPECT_EQ(create_new_file(dir / "fresh", false, made), Created::made);
  ASSERT_TRUE(made.write_all("abc"));
  made.close();
  EXPECT_EQ(read_regular_file(dir / "fresh", 3), "abc");
  EXPECT_EQ(read_regular_file(dir / "fresh", 2), std::nullopt);
  EXPECT_EQ(read_regular_file(dir.path(), 100), std::nullopt);  // a folder
  EXPECT_EQ(read_regular_file(dir / "missing", 100), std::nullopt);

  File log = open_for_append(dir / "log");
  ASSERT_TRUE(log.write_all("one\n"));
  File again = open_for_append(dir / "log");
  ASSERT_TRUE(again.write_all("two\n"));
  ASSERT_TRUE(log.write_all("three\n"));
  log.close();
  again.close();
  EXPECT_EQ(read_file(dir / "log"), "one\ntwo\nthree\n");
}

TEST(WindowsFiles, LockIsExclusive) {
  TempDir dir;
  auto first = FileLock::try_take(dir / "run.lock", true);
  ASSERT_TRUE(first);
  EXPECT_FALSE(FileLock::try_take(dir / "run.lock", true));
  EXPECT_FALSE(FileLock::try_take(dir / "missing.lock", false));
  first.reset();
  EXPECT_TRUE(FileLock::try_take(dir / "run.lock", false));
}

TEST(WindowsFiles, PathIdentityIgnoresLetterCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\Music\\Song.MP3", "c:\\music\\song.mp3", true},
      {"C:\\M\\\xc3\x89T\xc3\x89.mp3", "C:\\M\\\xc3\xa9t\xc3\xa9.mp3", true},  // ÉTÉ, été
      {"C:\\M\\a.mp3", "C:\\M\\b.mp3", false},
      {"C:\\M\\a.mp3", "C:\\M\\a.mp3 ", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_key(path_from_text(c.a)) == path_key(path_from_text(c.b)), c.same)
        << c.a << " / " << c.b;
  EXPECT_EQ(path_text(path_from_text("C:\\\xc3\xa9t\xc3\xa9")), "C:\\\xc3\xa9t\xc3\xa9");
}

TEST(WindowsFiles, FileIdentityFollowsTheFileNotTheName) {
  TempDir dir;
  write_file(dir / "a", "x");
  auto id = regular_file_id(dir / "a");
  ASSERT_TRUE(id);
  EXPECT_EQ(file_id(dir / "A"), id);  // the same file by another letter case
  EXPECT_EQ(regular_file_id(dir.path()), std::nullopt);
  fs::rename(dir / "a", dir / "b");
  EXPECT_EQ(regular_file_id(dir / "b"), id);
}

TEST(WindowsFolders, FromTheEnvironmentAndKnownFolders) {
  TempDir dir;
  test::ScopedEnv roaming("APPDATA", (dir / "roaming").string());
  test::ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
  EXPECT_EQ(config_base(), dir / "roaming");
  EXPECT_EQ(engine_base(), dir / "local");
  EXPECT_EQ(update_cache_dir(), dir / "local" / "Tonefold" / "updates");
  EXPECT_EQ(default_output_folder().filename(), "Tonefold");
  test::ScopedEnv relative("APPDATA", "relative\\folder");  // not absolute: the known folder
  EXPECT_TRUE(config_base().is_absolute());
}

}  // namespace
}  // namespace tf::platform
