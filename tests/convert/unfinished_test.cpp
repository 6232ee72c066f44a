// The record of outputs in progress: what a run that ended without clean-up left behind is
// deleted at the next start, and nothing else.

#include "convert/unfinished.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "storage/history.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tf::test::ScopedEnv;
using tf::test::TempDir;

namespace {

TEST(UnfinishedOutputs, AnEndedRunsFilesGoWhenStillTheSameAndNotInTheHistory) {
  TempDir root;
  ScopedEnv config{"XDG_CONFIG_HOME", (root / "config").string()};
  const fs::path data = root / "config" / "Tonefold";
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
  tf::history_add("/src/finished.mp4", finished.string(), "MP3", 192, 7);
  fs::rename(replaced, root / "out" / "old.mp3");
  file("replaced.mp3");

  // A run that is still going: its record names `partial` too, and its lock is held.
  const fs::path live_lock = data / "unfinished-1.lock";
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().extension() == ".json" && e.path().filename().native().starts_with("unfinished-"))
      fs::copy_file(e.path(), data / "unfinished-1.json");
  int held = ::open(live_lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  tf::UnfinishedOutputs next(data);
  EXPECT_EQ(next.clean_up_ended_runs(), 2u);
  ::close(held);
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

}  // namespace
