// The Windows platform layer under Wine: child processes (arguments, pipes, cancellation, time
// limits, the job that ends them with the host), files (replacement, exclusive creation,
// locks, bounded reads), path identity without letter case, environment variables outside
// the ANSI code page, and the engine's and the unpacker's Windows names.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/run_config.h"
#include "base/catalogue.h"
#include "engine/location.h"
#include "events/events.h"
#include "events/payloads.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/folder_watch.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/trash.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace tf::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The helper program sits beside this one.
fs::path helper() {
  // A null module handle asks for the running test program's own file, so the helper is found
  // whatever the current directory is.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / "tonefold_windows_child_helper.exe";
}

// Builds the same text as hex() in the helper program: four digits for each UTF-16 unit, highest
// first, so é (bytes c3 a9) becomes 00e9. Plain hex digits keep the comparison free of any code
// page between the child's output and the test.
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
  // The first word picks the helper's mode; the helper prints from its third argv entry on, so
  // what comes back is exactly the list above.
  std::vector<std::string> call = {"args"};
  call.insert(call.end(), args.begin(), args.end());
  auto run = run_capture({.program = helper(), .args = call});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  // One line per argument, in order. The empty argument still gives a bare newline, so an argument
  // that was dropped, split or joined to its neighbour changes the lines and fails the comparison.
  std::string expected;
  for (const std::string& a : args) expected += hex_of(a) + "\n";
  EXPECT_EQ(run->out, expected);
}

TEST(WindowsProcess, ExitCodesAndStartFailures) {
  // A nonzero exit code is still a successful run: the result holds a value and carries the code.
  // An error is kept for cases such as the two below, where the child does not start.
  auto ok = run_capture({.program = helper(), .args = {"exit", "7"}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->exit_code, 7);
  auto missing =
      run_capture({.program = helper().parent_path() / "no-such-program.exe", .args = {}});
  EXPECT_FALSE(missing);
  // The byte ff cannot occur in UTF-8, so this argument has no exact wide form. The call has to
  // fail rather than start the child with altered text.
  auto bad_text = run_capture({.program = helper(), .args = {"args", "\xff"}});
  EXPECT_FALSE(bad_text);
  // Here the value is the exit code itself, with no captured output around it.
  auto waited = run_and_wait({.program = helper(), .args = {"exit", "3"}});
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(*waited, 3);
}

TEST(WindowsProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
  constexpr std::size_t kBytes = 3 * 1024 * 1024;  // far more than a pipe holds
  // The helper writes 64 KiB to one stream, then 64 KiB to the other, 48 rounds for 3 MiB, and
  // each write blocks while its pipe is full. A parent that read one stream to its end before the
  // other would leave both processes waiting for each other.
  auto run = run_capture({.program = helper(), .args = {"flood", std::to_string(kBytes)}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out.size(), kBytes);
  EXPECT_EQ(run->err.size(), kBytes);
}

TEST(WindowsProcess, CaptureKeepsAtMostItsLimitAndStopsAChildThatPrintsMore) {
  // The limit is inclusive and counts each stream by itself: both may reach kCaptureLimit in the
  // same run.
  auto at = run_capture({.program = helper(), .args = {"flood", std::to_string(kCaptureLimit)}});
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(at->out.size(), kCaptureLimit);
  EXPECT_EQ(at->err.size(), kCaptureLimit);
  // A single byte more on each stream turns the whole result into an error; the caller does not
  // get a shortened output.
  auto past =
      run_capture({.program = helper(), .args = {"flood", std::to_string(kCaptureLimit + 1)}});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), kOutputTooLong);
}

TEST(WindowsProcess, CancelFlagEndsTheChildAndTheWait) {
  CancelFlag cancel;
  // run_capture blocks this thread, so the flag has to be set from another one. The helper's sleep
  // mode does not end by itself, which means a return from the call shows that the flag worked.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.set();
  });
  auto run = run_capture({.program = helper(), .args = {"sleep"}}, &cancel);
  // Join before the assertions: a failed ASSERT leaves the function, and destroying a thread that
  // is still joinable would terminate the whole test program.
  later.join();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "cancelled");
}

TEST(WindowsProcess, TimeLimitEndsTheChild) {
  // With no cancel flag and a child that sleeps without end, the time limit is what can bring this
  // call back.
  auto run = run_capture({.program = helper(), .args = {"sleep"}}, nullptr,
                         std::chrono::milliseconds(300));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), kTimedOut);
}

TEST(WindowsProcess, EnginesDoNotOutliveTheirHost) {
  // The host starts a child and dies without ending it; the job ends the child.
  auto run = run_capture({.program = helper(), .args = {"host", helper().string()}});
  ASSERT_TRUE(run) << run.error();
  // The host's output is the grandchild's process id and a newline; stoul stops at the newline.
  const DWORD pid = static_cast<DWORD>(std::stoul(run->out));
  // A null handle is fine here: the grandchild may be gone before it can be opened. SYNCHRONIZE is
  // the one right that the wait below needs.
  HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (child) {
    EXPECT_EQ(WaitForSingleObject(child, 60000), WAIT_OBJECT_0);
    CloseHandle(child);
  }
  EXPECT_FALSE(process_runs(pid));
}

TEST(WindowsProcess, KillAndDroppingTheHandleEndTheChild) {
  auto killed = Process::start({.program = helper(), .args = {"sleep"}});
  ASSERT_TRUE(killed) << killed.error();
  killed->kill();
  // kill() does not return before the child has been collected, so no wait() is needed in between.
  // The exit code is kept, and wait() can still hand it out afterwards.
  EXPECT_TRUE(killed->reaped());
  killed->kill();  // a second kill is harmless
  auto code = killed->wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 137);  // what a SIGKILLed child gives on Linux
  // Declared outside the block because the process id is needed after both handles are gone.
  DWORD pid = 0;
  {
    auto dropped = Process::start({.program = helper(), .args = {"sleep"}});
    ASSERT_TRUE(dropped) << dropped.error();
    pid = static_cast<DWORD>(dropped->pid());
    // At the end of the block, moved is destroyed first and then the emptied dropped. Ending the
    // child is the work of the handle that owns it at that point.
    Process moved = std::move(*dropped);  // the moved-from handle owns nothing
  }
  EXPECT_TRUE(test::ends_within(static_cast<pid_t>(pid), std::chrono::seconds(60)));
  EXPECT_TRUE(test::no_children_within());
}

TEST(WindowsProcess, FindProgramTakesOnlyExecutables) {
  TempDir dir;
  // The content is a stub, not a program that could run: the search has to decide by name without
  // starting anything.
  write_file(dir / "tool.exe", "MZ");
  write_file(dir / "script.cmd", "echo");
  test::ScopedEnv path("PATH", dir.path().string() + ";C:\\nowhere");
  EXPECT_EQ(find_program("tool"), dir / "tool.exe");
  EXPECT_EQ(find_program("tool.exe"), dir / "tool.exe");
  // script.cmd does lie in a searched folder. It is passed over because of its extension, not
  // because it is missing.
  EXPECT_EQ(find_program("script"), std::nullopt);
}

TEST(WindowsFiles, ReplaceCreateAndRead) {
  TempDir dir;
  write_file(dir / "target.json", "old");
  write_file(dir / "new.tmp", "new");
  // The target already exists and is replaced in one call; the source name is gone afterwards, as
  // after a move.
  ASSERT_TRUE(replace_durably(dir / "new.tmp", dir / "target.json"));
  EXPECT_EQ(read_file(dir / "target.json"), "new");
  EXPECT_FALSE(fs::exists(dir / "new.tmp"));
  EXPECT_FALSE(replace_durably(dir / "gone.tmp", dir / "target.json"));

  File made;
  EXPECT_EQ(create_new_file(dir / "target.json", false, made), Created::exists);
  EXPECT_EQ(create_new_file(dir / "fresh", false, made), Created::made);
  ASSERT_TRUE(made.write_all("abc"));
  made.close();
  // The limit is inclusive: three bytes fit a limit of 3. With a limit of 2 the answer is nothing
  // at all, not the first two bytes.
  EXPECT_EQ(read_regular_file(dir / "fresh", 3), "abc");
  EXPECT_EQ(read_regular_file(dir / "fresh", 2), std::nullopt);
  EXPECT_EQ(read_regular_file(dir.path(), 100), std::nullopt);  // a folder
  EXPECT_EQ(read_regular_file(dir / "missing", 100), std::nullopt);

  // Two handles on one file are open at the same time, and each write must land at the current
  // end. If the first handle went on from its own offset 4, "three" would overwrite "two".
  File log = open_for_append(dir / "log");
  ASSERT_TRUE(log.write_all("one\n"));
  File again = open_for_append(dir / "log");
  ASSERT_TRUE(again.write_all("two\n"));
  ASSERT_TRUE(log.write_all("three\n"));
  log.close();
  again.close();
  EXPECT_EQ(read_file(dir / "log"), "one\ntwo\nthree\n");
}

// The recycle bin through the shell: a file is moved there or left where it is, never deleted,
// whatever the shell can do here (Wine's may not recycle at all); a folder and a missing file
// are refused.
TEST(WindowsFiles, TrashNeverDeletes) {
  TempDir dir;
  write_file(dir / "song.mp4", "the source");
  const Trashed result = move_to_trash(dir / "song.mp4");
  if (result != Trashed::moved) {
    EXPECT_EQ(read_file(dir / "song.mp4"), "the source");
  } else {
    EXPECT_FALSE(fs::exists(dir / "song.mp4"));
  }
  fs::create_directories(dir / "folder");
  EXPECT_EQ(move_to_trash(dir / "folder"), Trashed::failed);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(move_to_trash(dir / "missing"), Trashed::failed);
  EXPECT_FALSE(sync_file(dir / "folder"));
  write_file(dir / "out.mp3", "an output");
  EXPECT_TRUE(sync_file(dir / "out.mp3"));
}

TEST(WindowsFiles, LockIsExclusive) {
  TempDir dir;
  // The second argument says whether a missing lock file may be created. With false, a missing
  // file is a refusal, as missing.lock shows below.
  auto first = FileLock::try_take(dir / "run.lock", true);
  ASSERT_TRUE(first);
  // Refused even inside the same process, so the lock belongs to the object that took it and not
  // to the process.
  EXPECT_FALSE(FileLock::try_take(dir / "run.lock", true));
  EXPECT_FALSE(FileLock::try_take(dir / "missing.lock", false));
  // Dropping the object frees the lock but leaves the file in place; otherwise the last attempt,
  // which may not create it, would fail.
  first.reset();
  EXPECT_TRUE(FileLock::try_take(dir / "run.lock", false));
}

// ReadDirectoryChangesW: a file written into a watched folder and one renamed into it are
// reported. (Wine reports nothing from subfolders; the watch service's listings cover those.)
TEST(WindowsFolderWatch, ReportsWhatArrives) {
  TempDir dir;
  std::filesystem::create_directories(dir / "w/sub");
  std::mutex mutex;
  std::condition_variable seen;
  std::vector<std::filesystem::path> arrived;
  platform::FolderWatch watch([&](const platform::FolderChange& c) {
    if (c.kind != platform::FolderChange::Kind::arrived) return;
    std::lock_guard lock(mutex);
    arrived.push_back(c.path.filename());
    seen.notify_all();
  });
  ASSERT_TRUE(watch.ok());
  watch.add(dir / "w", true);
  auto wait_for = [&](const char* name) {
    std::unique_lock lock(mutex);
    return seen.wait_for(lock, std::chrono::seconds(2), [&] {
      return std::find(arrived.begin(), arrived.end(), std::filesystem::path(name)) !=
             arrived.end();
    });
  };
  // The watch's thread opens the folder on its own time: write until it sees.
  for (int i = 0; i < 20 && !wait_for("a.wav"); ++i) std::ofstream(dir / "w/a.wav") << i;
  EXPECT_TRUE(wait_for("a.wav"));
  std::ofstream(dir / "b.part") << "x";
  std::filesystem::rename(dir / "b.part", dir / "w/b.wav");
  EXPECT_TRUE(wait_for("b.wav"));
  watch.remove(dir / "w");
}

TEST(WindowsFiles, PathIdentityIgnoresLetterCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Folding must reach beyond ASCII: É and é differ in their second UTF-8 byte, 89 against a9. A
  // trailing blank is not folded away, so the last pair stays two paths.
  const Case cases[] = {
      {"C:\\Music\\Song.MP3", "c:\\music\\song.mp3", true},
      {"C:\\M\\\xc3\x89T\xc3\x89.mp3", "C:\\M\\\xc3\xa9t\xc3\xa9.mp3", true},  // ÉTÉ, été
      {"C:\\M\\a.mp3", "C:\\M\\b.mp3", false},
      {"C:\\M\\a.mp3", "C:\\M\\a.mp3 ", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_key(path_from_text(c.a)) == path_key(path_from_text(c.b)), c.same)
        << c.a << " / " << c.b;
  // Folding belongs to the key alone; turning text into a path and back keeps every letter as it
  // was.
  EXPECT_EQ(path_text(path_from_text("C:\\\xc3\xa9t\xc3\xa9")), "C:\\\xc3\xa9t\xc3\xa9");
}

TEST(WindowsFiles, FileIdentityFollowsTheFileNotTheName) {
  TempDir dir;
  write_file(dir / "a", "x");
  auto id = regular_file_id(dir / "a");
  ASSERT_TRUE(id);
  EXPECT_EQ(file_id(dir / "A"), id);  // the same file by another letter case
  EXPECT_EQ(regular_file_id(dir.path()), std::nullopt);
  // A rename changes the name but not the file, so the identity taken before it must still match
  // afterwards.
  fs::rename(dir / "a", dir / "b");
  EXPECT_EQ(regular_file_id(dir / "b"), id);
}

TEST(WindowsFolders, FromTheEnvironmentAndKnownFolders) {
  TempDir dir;
  test::ScopedEnv roaming("APPDATA", (dir / "roaming").string());
  test::ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
  test::ScopedEnv temp("TMP", (dir / "temp").string());
  // None of these folders has been created; the answers come from the variables alone and do not
  // depend on what is on disk.
  EXPECT_EQ(config_base().value(), dir / "roaming");
  EXPECT_EQ(engine_base().value(), dir / "local");
  // Installers go to our own folder inside the user's temporary folder, under a Windows name.
  EXPECT_EQ(update_cache_dir().value(), dir / "temp" / "Tonefold" / "updates");
  EXPECT_EQ(installer_file_name("1.2.0"), "Tonefold-setup-1.2.0.exe");
  EXPECT_EQ(default_output_folder().value().filename(), "Tonefold");
  test::ScopedEnv relative("APPDATA", "relative\\folder");  // not absolute: the known folder
  EXPECT_TRUE(config_base().value().is_absolute());
}

TEST(WindowsEnvironment, ValuesOutsideTheCodePageArriveWhole) {
  TempDir dir;
  // "journal été ♫.log": é is in the ANSI code page, ♫ is not.
  const std::string log_name =
      path_text(dir.path()) + "\\journal \xc3\xa9t\xc3\xa9 \xe2\x99\xab.log";
  test::ScopedEnv log("TFD_LOG", log_name);
  EXPECT_EQ(env_value("TFD_LOG"), log_name);
  const RunConfig config = RunConfig::from_environment().value();
  ASSERT_TRUE(config.log_file);
  EXPECT_EQ(*config.log_file, path_from_text(log_name));

  // The sink drops every event, so the line read back below can have come only through the log
  // file.
  struct Ignore : EventSink {
    void deliver(const Json&) override {}
  };
  // The channel is a temporary, destroyed at the end of this statement and so before the log is
  // read.
  EventChannel(std::make_shared<Ignore>(), config.log_file).emit_logged(payload::batch_done());
  EXPECT_EQ(read_file(path_from_text(log_name)), "{\"type\":\"batch_done\"}\n");

  // A lone surrogate is no text: the variable counts as unset.
  ASSERT_TRUE(SetEnvironmentVariableW(L"TFD_PAGE", L"hist\xd800ory"));
  // The value was set through the wide system call because UTF-8 text cannot carry half a
  // surrogate pair. In the literal, the escape ends at d800, since the o after it is no hex digit.
  EXPECT_EQ(env_value("TFD_PAGE"), std::nullopt);
  EXPECT_EQ(RunConfig::from_environment().value().start_page, std::nullopt);
  // A null value deletes the variable, so later tests in this process do not inherit it. The
  // checks above are EXPECTs, which do not leave the function, so this line is reached even when
  // they fail.
  SetEnvironmentVariableW(L"TFD_PAGE", nullptr);
  EXPECT_EQ(env_value("TFD_NOT_SET_ANYWHERE"), std::nullopt);
}

TEST(WindowsEnvironment, TheLanguageIsTheUsersInterfaceLanguage) {
  // The user's interface languages, as Windows names them ("en-US").
  const std::vector<std::string> names = ui_languages();
  ASSERT_FALSE(names.empty());
  for (const std::string& n : names) EXPECT_FALSE(n.empty());

  // With no locale variable set they choose the language; one that is set counts first, as
  // gettext reads them on Windows too.
  test::ScopedEnv language("LANGUAGE", std::nullopt), all("LC_ALL", std::nullopt),
      messages("LC_MESSAGES", std::nullopt), lang("LANG", std::nullopt);
  EXPECT_EQ(RunConfig::language_from_environment(),
            choose_language(wanted_languages({}, names), built_in_languages()));
  test::ScopedEnv german("LANG", "de_DE.UTF-8");
  EXPECT_EQ(RunConfig::language_from_environment(), "de");
}

TEST(WindowsEngine, TheEngineIsFfmpegExeInTheEngineFolderOnly) {
  TempDir dir;
  const EngineLocation own{std::nullopt, dir / "engine"};
  EXPECT_EQ(own.path(), dir / "engine" / "ffmpeg.exe");
  // path() names the place even while nothing is there; present() looks at the disk on each call.
  // That is why the same constant object can answer false here and true at the end of the test.
  EXPECT_FALSE(own.present());
  // An engine on the search path is never taken.
  fs::create_directories(dir / "bin");
  write_file(dir / "bin" / "ffmpeg.exe", "MZ");
  test::ScopedEnv path("PATH", (dir / "bin").string());
  EXPECT_EQ(own.path(), dir / "engine" / "ffmpeg.exe");
  EXPECT_FALSE(own.present());
  write_file(dir / "engine" / "ffmpeg", "the Linux name");
  EXPECT_FALSE(own.present());
  write_file(dir / "engine" / "ffmpeg.exe", "MZ");
  EXPECT_TRUE(own.present());
}

TEST(WindowsEngine, ArchiveSearchTakesFfmpegExeInAnyLetterCase) {
  TempDir tree;
  fs::create_directories(tree / "release" / "bin");
  // A folder and three files whose names come close, to show that the whole file name has to
  // match. The one real match lies a level deeper and is told apart by its content, "x".
  fs::create_directories(tree / "release" / "ffmpeg.exe.d");
  write_file(tree / "release" / "ffmpeg", "the Linux name");
  write_file(tree / "release" / "ffmpeg.exe.bak", "");
  write_file(tree / "release" / "xffmpeg.exe", "");
  write_file(tree / "release" / "bin" / "FFmpeg.EXE", "x");
  auto found = find_engine_exe(tree.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->filename(), "FFmpeg.EXE");
  EXPECT_EQ(read_file(*found), "x");
}

TEST(WindowsEngine, UnpackerIsTarFromTheSystemFolderElseTheSearchPath) {
  wchar_t system[MAX_PATH];
  // On success this returns the length without the final zero; it returns 0 on failure and the
  // needed size when the buffer is too small. The two assertions below therefore accept only a
  // filled buffer.
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<UINT>(MAX_PATH));
  const fs::path system_tar = fs::path(system) / "tar.exe";
  TempDir dir;
  fs::create_directories(dir / "bin");
  write_file(dir / "bin" / "tar.exe", "MZ");
  // Records whether this test put tar.exe into the system folder. Only then is it removed at the
  // end, so a system that brings its own keeps it.
  bool made = false;
  if (!fs::exists(system_tar)) {
    // Wine has no tar.exe of its own: the search path's, else the bare name.
    {
      test::ScopedEnv path("PATH", (dir / "bin").string());
      EXPECT_EQ(archive_unpacker(), dir / "bin" / "tar.exe");
    }
    {
      // This folder does not exist, so the search finds nothing, and the result is the bare name
      // rather than an error.
      test::ScopedEnv path("PATH", (dir / "elsewhere").string());
      EXPECT_EQ(archive_unpacker(), fs::path("tar"));
    }
    // This run's own Wine prefix: a tar.exe in its system folder goes away with it.
    std::error_code ec;
    made = fs::copy_file(helper(), system_tar, ec);
    if (!made) GTEST_SKIP() << "the system folder cannot be written: " << ec.message();
  }
  // The search path again holds a tar.exe, so both candidates exist and the check shows which one
  // wins.
  test::ScopedEnv path("PATH", (dir / "bin").string());
  EXPECT_EQ(archive_unpacker(), system_tar);
  if (made) fs::remove(system_tar);
}

}  // namespace
}  // namespace tf::platform
