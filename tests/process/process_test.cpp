// The process layer, against real programs: arguments, descriptors, exit codes, kill and
// reaping, cancellation, bounded output, the parent-death signal and detached starts.

#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"

using namespace std::chrono_literals;
using tf::platform::CancelFlag;
using tf::platform::Output;
using tf::platform::Process;
using tf::platform::ProcessOptions;
using tf::platform::run_capture;

namespace {

// When this program is started with TF_PROCESS_TEST_HOLDER set, it plays a Tonefold that
// starts a long child, prints the child's pid and waits to be killed.
[[maybe_unused]] const bool holder_mode = [] {
  if (!std::getenv("TF_PROCESS_TEST_HOLDER")) return false;
  auto p = Process::start({"/bin/sleep", {"30"}});
  if (!p) std::_Exit(2);
  std::cout << p->pid() << std::endl;
  ::pause();
  std::_Exit(0);
}();

class ProcessTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(tf::test::no_children_within()) << "child left behind"; }
};

TEST_F(ProcessTest, CapturesBothStreamsAndTheExitCode) {
  auto r = run_capture({"/bin/sh", {"-c", "printf out; printf err >&2; exit 3"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exit_code, 3);
}

TEST_F(ProcessTest, PassesEachArgumentUnchangedWithoutAShell) {
  const std::vector<std::string> args = {"a b",        "'q'", "\"d\"", "$HOME",
                                         "; rm -rf x", "",    "-x",    "Grüße"};
  std::vector<std::string> printf_args = {"%s|"};
  printf_args.insert(printf_args.end(), args.begin(), args.end());
  auto r = run_capture({"/usr/bin/printf", printf_args});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "a b|'q'|\"d\"|$HOME|; rm -rf x||-x|Grüße|");
}

TEST_F(ProcessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // More than a pipe buffer on each stream, interleaved: both must be drained together.
  auto r = run_capture({"/bin/sh",
                        {"-c",
                         "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123"
                         "456789; echo abcdefghijabcdefghijabcdefghijabcdefghij >&2; "
                         "i=$((i+1)); done"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out.size(), 2000u * 41);
  EXPECT_EQ(r->err.size(), 2000u * 41);
}

TEST_F(ProcessTest, CaptureKeepsAtMostItsLimitAndStopsAChildThatPrintsMore) {
  // Each child prints its bytes and then stays (its streams open) until killed: a run that
  // is past the limit must stop the child rather than wait for it. The time limit is only a
  // guard that keeps a faulty capture from waiting the full 30 s.
  const std::string limit = std::to_string(tf::platform::kCaptureLimit);
  const std::string past = std::to_string(tf::platform::kCaptureLimit + 1);
  struct Case {
    std::string script;
    bool past_limit;
  } cases[] = {
      {"head -c " + limit + " /dev/zero; head -c " + limit + " /dev/zero >&2", false},
      {"head -c " + past + " /dev/zero; exec sleep 30", true},
      {"head -c " + past + " /dev/zero >&2; exec sleep 30", true},
      {"while :; do echo 'a warning for every packet' >&2; done", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = run_capture({"/bin/sh", {"-c", c.script}}, nullptr, 20s);
    if (!c.past_limit) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->out.size(), tf::platform::kCaptureLimit);
      EXPECT_EQ(r->err.size(), tf::platform::kCaptureLimit);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), tf::platform::kOutputTooLong);
  }
}

TEST_F(ProcessTest, TimeLimitEndsARunWhoseChildIsStillRunning) {
  // However a child holds on, the run ends at its limit with the child killed and reaped:
  // also when it has closed its streams, so that there is nothing left to read and only its
  // end is waited for. A child that ends within the limit gives its code as usual.
  struct Case {
    const char* script;
    int exit_code;  // -1: timed out
  } cases[] = {
      {"echo started; exec sleep 30", -1},
      {"exec >/dev/null 2>&1; exec sleep 30", -1},
      {"exec >&- 2>&-; exec sleep 30", -1},
      {"exec >/dev/null 2>&1; exit 4", 4},
  };
  tf::test::Watchdog guard(20s, "a capture run past its time limit");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = run_capture({"/bin/sh", {"-c", c.script}}, nullptr, 300ms);
    if (c.exit_code >= 0) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->exit_code, c.exit_code);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), tf::platform::kTimedOut);
    EXPECT_TRUE(tf::test::child_pids().empty());
  }
}

TEST(KeptOutput, HoldsTheHeadAndTheLastPartWithinItsSize) {
  // Whatever the pieces, the text is the whole stream while it fits, else its first `head`
  // bytes, a line break and its last `tail` bytes.
  std::string stream;
  for (int i = 0; stream.size() < 1000; ++i) stream += std::to_string(i) + ",";
  auto expected = [&](std::size_t head, std::size_t tail, std::size_t length) {
    const std::string_view s = std::string_view(stream).substr(0, length);
    if (s.size() <= head + tail) return std::string(s);
    return std::string(s.substr(0, head)) + "\n" + std::string(s.substr(s.size() - tail));
  };
  struct Case {
    std::size_t head, tail, length;
  } cases[] = {{16, 16, 0},   {16, 16, 20},   {16, 16, 32},  {16, 16, 33},
               {16, 16, 999}, {0, 16, 999},   {16, 0, 999},  {0, 0, 5},
               {100, 7, 500}, {3, 250, 1000}, {64, 64, 128}, {64, 64, 129}};
  for (const Case& c : cases) {
    for (std::size_t piece : {1, 5, 16, 17, 100, 1000}) {
      SCOPED_TRACE(::testing::Message() << "head " << c.head << ", tail " << c.tail << ", length "
                                        << c.length << ", pieces of " << piece);
      tf::platform::KeptOutput kept(c.head, c.tail);
      for (std::size_t at = 0; at < c.length; at += piece)
        kept.append(std::string_view(stream).substr(at, std::min(piece, c.length - at)));
      EXPECT_EQ(kept.text(), expected(c.head, c.tail, c.length));
      EXPECT_EQ(kept.cut(), c.length > c.head + c.tail);
    }
  }
}

TEST_F(ProcessTest, PumpHandsEachStreamToItsSinkAndStopsWhenOneWantsNoMore) {
  // A conversion's error stream: a flood far past what is kept, between a first and a last
  // line that are both kept.
  auto p = Process::start(
      {"/bin/sh",
       {"-c", "echo first >&2; head -c 50000000 /dev/zero >&2; echo progress; echo last >&2"}});
  ASSERT_TRUE(p) << p.error();
  std::string out;
  tf::platform::KeptOutput err(1024, 1024);
  EXPECT_EQ(tf::platform::pump_output(
                *p,
                [&](std::string_view piece) {
                  out.append(piece);
                  return true;
                },
                [&](std::string_view piece) {
                  err.append(piece);
                  return true;
                }),
            tf::platform::PumpEnd::drained);
  auto code = p->wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(out, "progress\n");
  const std::string text = err.text();
  EXPECT_EQ(text.size(), 1024u + 1 + 1024);
  EXPECT_TRUE(text.starts_with("first\n")) << text.substr(0, 16);
  EXPECT_TRUE(text.ends_with("last\n"));

  // A sink that wants no more ends the child at once, streams still open.
  auto endless = Process::start({"/usr/bin/yes", {}});
  ASSERT_TRUE(endless) << endless.error();
  std::size_t pieces = 0;
  EXPECT_EQ(tf::platform::pump_output(
                *endless, [&](std::string_view) { return ++pieces < 3; },
                [](std::string_view) { return true; }),
            tf::platform::PumpEnd::stopped);
  EXPECT_EQ(pieces, 3u);
  EXPECT_TRUE(endless->reaped());
}

TEST_F(ProcessTest, StandardInputIsTheNullDevice) {
  auto cat = run_capture({"/bin/cat", {}});
  ASSERT_TRUE(cat) << cat.error();
  EXPECT_EQ(cat->exit_code, 0);
  EXPECT_EQ(cat->out, "");
  auto link = run_capture({"/usr/bin/readlink", {"/proc/self/fd/0"}});
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(link->out, "/dev/null\n");
}

TEST_F(ProcessTest, ChildInheritsNoOtherDescriptor) {
  // A descriptor opened without close-on-exec, as a careless library might.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  auto r = run_capture({"/bin/ls", {"/proc/self/fd"}});
  ::close(leaky);
  ASSERT_TRUE(r) << r.error();
  // ls itself holds one descriptor (3) for the folder it lists.
  EXPECT_EQ(r->out, "0\n1\n2\n3\n");
}

TEST_F(ProcessTest, BackgroundChildRunsBelowOurPriorityAndOthersAtIt) {
  errno = 0;
  const int ours = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  for (bool background : {false, true}) {
    auto r = run_capture({.program = "/usr/bin/nice", .args = {}, .background = background});
    ASSERT_TRUE(r) << r.error();
    const int expected = background ? std::min(ours + 10, 19) : ours;
    EXPECT_EQ(r->out, std::to_string(expected) + "\n") << "background " << background;
  }
}

TEST_F(ProcessTest, StartFailuresGiveTheSystemsTextAndLeaveNothing) {
  tf::test::TempDir dir;
  tf::test::write_file(dir / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::filesystem::path program;
    const char* text;
  } cases[] = {
      {dir / "missing", "No such file or directory"},
      {dir / "not-executable", "Permission denied"},
      {dir.path(), "Permission denied"},
  };
  for (const Case& c : cases) {
    auto p = Process::start({c.program, {}});
    ASSERT_FALSE(p) << c.program;
    EXPECT_EQ(p.error(), c.text) << c.program;
  }
}

TEST_F(ProcessTest, ExitBySignalReads128PlusTheSignal) {
  auto r = run_capture({"/bin/sh", {"-c", "kill -TERM $$"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 128 + SIGTERM);
}

TEST_F(ProcessTest, KillEndsAndReapsTheChild) {
  auto p = Process::start({"/bin/sleep", {"30"}});
  ASSERT_TRUE(p) << p.error();
  const pid_t pid = p->pid();
  p->kill();
  EXPECT_TRUE(p->reaped());
  EXPECT_NE(::kill(pid, 0), 0);  // no such process: not even a zombie
  p->kill();                     // a second kill is harmless
  auto code = p->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 128 + SIGKILL);
}

TEST_F(ProcessTest, DroppingTheHandleKillsAndReaps) {
  pid_t pid;
  {
    auto p = Process::start({"/bin/sleep", {"30"}});
    ASSERT_TRUE(p) << p.error();
    pid = p->pid();
    Process moved = std::move(*p);  // ownership moves; the moved-from handle owns nothing
    EXPECT_EQ(moved.pid(), pid);
  }
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(ProcessTest, ChildOutlivesTheThreadThatStartedIt) {
  // The parent-death signal must follow Tonefold, not the (short-lived) thread that asked.
  std::optional<Process> held;
  std::thread([&] {
    auto p = Process::start({"/bin/sleep", {"30"}});
    if (p) held.emplace(std::move(*p));
  }).join();
  ASSERT_TRUE(held);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(tf::test::ends_within(held->pid(), 0ms)) << "killed with its starting thread";
  held->kill();
}

TEST_F(ProcessTest, ChildDiesWithItsParentProcess) {
  tf::test::ScopedEnv env("TF_PROCESS_TEST_HOLDER", "1");
  auto holder = Process::start({"/proc/self/exe", {}});
  ASSERT_TRUE(holder) << holder.error();
  std::string line;
  pollfd pfd{holder->stdout_fd(), POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, 5000) > 0)
    if (!tf::platform::read_some(holder->stdout_fd(), line)) break;
  ASSERT_NE(line.find('\n'), std::string::npos) << "holder did not report its child";
  const pid_t grandchild = std::stoi(line);
  EXPECT_FALSE(tf::test::ends_within(grandchild, 0ms));
  holder->kill();  // a crash: no clean-up code runs in the holder
  EXPECT_TRUE(tf::test::ends_within(grandchild, 3s)) << "engine outlived Tonefold";
}

TEST_F(ProcessTest, CancelFlagWakesPollAndKillsACaptureRun) {
  CancelFlag flag;
  pollfd pfd{flag.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&pfd, 1, 0), 0);
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    flag.set();
    flag.set();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto r = run_capture({"/bin/sleep", {"30"}}, &flag);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(flag.is_set());
  EXPECT_EQ(::poll(&pfd, 1, 0), 1);
}

TEST_F(ProcessTest, RunAndWaitGivesTheExitCodeWithoutCapturing) {
  auto code =
      tf::platform::run_and_wait({"/bin/sh", {"-c", "echo hidden; exit 5"}, Output::discard});
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 5);
}

TEST_F(ProcessTest, DetachedProgramIsNotOurChildAndRunsInItsOwnSession) {
  tf::test::TempDir dir;
  const auto out = dir / "stat";
  ASSERT_TRUE(tf::platform::spawn_detached(
      "/bin/sh",
      {"-c", "cat /proc/$$/stat > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"", "sh", out.string()}));
  std::string stat;
  for (int i = 0; i < 250 && stat.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    stat = tf::test::read_file(out);
  }
  ASSERT_FALSE(stat.empty());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  char state;
  pid_t ppid, pgrp, sid;
  fields >> state >> ppid >> pgrp >> sid;
  EXPECT_NE(ppid, ::getpid());
  EXPECT_NE(sid, ::getsid(0));

  auto missing = tf::platform::spawn_detached(dir / "missing", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
