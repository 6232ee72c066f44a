// The record of outputs in progress: what a run that ended without clean-up left behind is
// deleted at the next start, and nothing else.

#include "convert/unfinished.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "storage/history.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tf::test::TempDir;

namespace {

// Another process that holds the lock of `lock_file` until the returned guard ends it.
struct LockHolder {
  explicit LockHolder(const fs::path& lock_file) {
    int ready[2], done[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(done), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0 ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      char c;
      (void)!::read(done[0], &c, 1);  // until the test lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    release_fd = done[1];
    char ok = '0';
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::close(release_fd);
    int status;
    ::waitpid(pid, &status, 0);
  }
  pid_t pid;
  int release_fd;
};

TEST(UnfinishedOutputs, AnEndedRunsFilesGoWhenStillTheSameAndNotInTheHistory) {
  TempDir root;
  const fs::path data = root / "config" / "Tonefold";
  tf::HistoryStore history(data / "history.json");
  fs::create_directories(data);
  fs::create_directories(root / "out");
  auto file = [&](const std::string& name) {
    tf::test::write_file(root / "out" / name, "partial");
    return root / "out" / name;
  };
  const fs::path partial = file("partial.mp3"), finished = file("finished.mp3"),
                 replaced = file("replaced.mp3"), named = file("caf\xe9.mp3");
  {
    tf::UnfinishedOutputs ended(data);  // a run that ends at the end of this scope
    for (const fs::path& p : {partial, finished, replaced, named}) ASSERT_TRUE(ended.add(p));
    EXPECT_FALSE(ended.add(root / "out" / "missing.mp3"));
  }
  // After the run: one output made it into the history; another was replaced by a new file
  // of the same name (the old one kept alive under another name, so its inode stays taken).
  history.add("/src/finished.mp4", finished.string(), "MP3", 192, 7);
  fs::rename(replaced, root / "out" / "old.mp3");
  file("replaced.mp3");

  // A run that is still going: its record names `partial` too, and its lock is held.
  const fs::path live_lock = data / "unfinished-1.lock";
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().extension() == ".json" && e.path().filename().native().starts_with("unfinished-"))
      fs::copy_file(e.path(), data / "unfinished-1.json");
  {
    LockHolder live(live_lock);
    tf::UnfinishedOutputs next(data);
    EXPECT_EQ(next.clean_up_ended_runs(history), 2u);
  }
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(named));
  EXPECT_TRUE(fs::exists(finished));                       // in the history
  EXPECT_TRUE(fs::exists(root / "out" / "replaced.mp3"));  // another file now
  EXPECT_TRUE(fs::exists(root / "out" / "old.mp3"));
  // The ended run's record is gone; the live run's stays for its own owner.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(data)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"history.json", "unfinished-1.json", "unfinished-1.lock"}));
}

// A run killed while a child it had just forked was still on its way to start a program: the
// child has the run's descriptors for that moment, but not its lock.
TEST(UnfinishedOutputs, ARunsLockEndsWithItEvenWhileAChildItForkedLivesOn) {
  TempDir root;
  const fs::path data = root / "config" / "Tonefold";
  tf::HistoryStore history(data / "history.json");
  fs::create_directories(data);
  const fs::path partial = root / "partial.mp3";
  tf::test::write_file(partial, "partial");

  int child_ready[2];
  ASSERT_EQ(::pipe(child_ready), 0);
  pid_t run = ::fork();
  if (run == 0) {
    tf::UnfinishedOutputs outputs(data);
    if (!outputs.add(partial)) ::_exit(1);
    if (::fork() == 0) {  // keeps every descriptor of the run, as a child before exec does
      pid_t self = ::getpid();
      (void)!::write(child_ready[1], &self, sizeof self);
      ::alarm(60);  // ends by itself should the test stop before it ends the child
      ::pause();
      ::_exit(0);
    }
    ::_exit(0);  // ends without clean-up, like a kill
  }
  ::close(child_ready[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  pid_t child = 0;
  ASSERT_EQ(::read(child_ready[0], &child, sizeof child), ssize_t(sizeof child));  // it lives
  ::close(child_ready[0]);

  tf::UnfinishedOutputs next(data);
  EXPECT_EQ(next.clean_up_ended_runs(history), 1u);
  EXPECT_FALSE(fs::exists(partial));

  // The child was handed to another parent when the run ended; that one reaps it.
  ::kill(child, SIGKILL);
}

}  // namespace

// The record is a journal of entries and clearings: read back, it leaves open exactly what was
// entered and not cleared, whatever a kill cut short, and an earlier version's array still counts.
TEST(UnfinishedOutputs, TheJournalLeavesOpenWhatWasNotCleared) {
  const std::string a = R"({"path":"2f612e6d7033","dev":1,"ino":2})";  // "/a.mp3"
  const std::string b = R"({"path":"2f622e6d7033","dev":1,"ino":3})";  // "/b.mp3"
  const std::string done_a = R"({"done":"2f612e6d7033"})";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> open;
  } cases[] = {
      {"entered, one cleared", a + "\n" + b + "\n" + done_a + "\n", {"/b.mp3"}},
      {"entered again after its clearing", a + "\n" + done_a + "\n" + a + "\n", {"/a.mp3"}},
      {"a last line cut by a kill", a + "\n" + b.substr(0, 20), {"/a.mp3"}},
      {"a clearing cut by a kill", a + "\n" + done_a.substr(0, 12), {"/a.mp3"}},
      {"lines that are no entries", "junk\n{\"path\":3}\n[1]\n" + b + "\n", {"/b.mp3"}},
      {"an earlier version's array", "[" + a + "," + b + "]", {"/a.mp3", "/b.mp3"}},
      {"an empty record", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> open;
    for (const auto& [path, id] : tf::read_unfinished_record(c.text)) open.push_back(path);
    EXPECT_EQ(open, c.open) << c.what;
  }
}

// A long run folds its journal many times; a kill at any point leaves a record naming exactly
// the outputs still in progress.
TEST(UnfinishedOutputs, AFoldedJournalStillNamesWhatWasInProgress) {
  TempDir root;
  const fs::path data = root / "config" / "Tonefold";
  tf::HistoryStore history(data / "history.json");
  fs::create_directories(root / "out");
  const fs::path partial = root / "out" / "partial.mp3", finished = root / "out" / "done.mp3";
  tf::test::write_file(partial, "partial");
  {
    tf::UnfinishedOutputs ended(data);
    ASSERT_TRUE(ended.add(partial));
    for (int i = 0; i < 1400; ++i) {  // past the fold size twice, in lines
      const fs::path each = root / "out" / ("f" + std::to_string(i) + ".mp3");
      tf::test::write_file(each, "x");
      ASSERT_TRUE(ended.add(each));
      ended.remove(each);
    }
    tf::test::write_file(finished, "whole");
    ASSERT_TRUE(ended.add(finished));
    ended.remove(finished);
    for (const auto& e : fs::directory_iterator(data)) {
      if (e.path().extension() == ".json" && e.path().filename().native().starts_with("unf")) {
        EXPECT_LE(fs::file_size(e.path()), tf::kUnfinishedFoldBytes);
      }
    }
  }
  tf::UnfinishedOutputs next(data);
  EXPECT_EQ(next.clean_up_ended_runs(history), 1u);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(fs::exists(finished));
  EXPECT_TRUE(fs::exists(root / "out" / "f1399.mp3"));
}
