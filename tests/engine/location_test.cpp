// Engine location, the runs check, the encoder listing and its cache.

#include "engine/location.h"

#include <gtest/gtest.h>

#include "support/processes.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tf::test::ScopedEnv;
using tf::test::TempDir;

namespace {

class EngineLocation : public ::testing::Test {
 protected:
  void SetUp() override { tf::reset_encoder_cache(); }
  void TearDown() override {
    tf::reset_encoder_cache();
    EXPECT_TRUE(tf::test::no_children_within());
  }
  TempDir home;
  ScopedEnv xdg{"XDG_DATA_HOME", home.path().string()};
  ScopedEnv no_override{"TFD_FFMPEG", std::nullopt};
  ScopedEnv no_system_engine{"PATH", tf::test::path_without_engine(home.path())};
};

TEST_F(EngineLocation, EngineFolderIsCreatedUnderTheDataHome) {
  const fs::path expected = home / "Tonefold" / "engine";
  EXPECT_EQ(tf::engine_dir(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(tf::engine_path(), expected / "ffmpeg");
  EXPECT_FALSE(tf::engine_present());
}

TEST_F(EngineLocation, PresenceIsARegularFileTest) {
  const fs::path exe = tf::engine_dir() / "ffmpeg";
  fs::create_directory(exe);  // a folder of that name does not count
  EXPECT_FALSE(tf::engine_present());
  fs::remove(exe);
  fs::create_symlink("/usr/bin/ffmpeg", exe);  // a link to a file counts
  EXPECT_TRUE(tf::engine_present());
  fs::remove(exe);
  fs::create_symlink(home / "nowhere", exe);
  EXPECT_FALSE(tf::engine_present());
}

TEST_F(EngineLocation, OverrideIsUsedAsItIsEvenWhenMissingOrEmpty) {
  fs::create_symlink("/usr/bin/ffmpeg", tf::engine_dir() / "ffmpeg");
  {
    ScopedEnv env("TFD_FFMPEG", (home / "missing").string());
    EXPECT_EQ(tf::engine_path(), home / "missing");
    EXPECT_FALSE(tf::engine_present());
    EXPECT_TRUE(tf::engine_encoders().empty());
  }
  {
    ScopedEnv env("TFD_FFMPEG", "");
    EXPECT_EQ(tf::engine_path(), fs::path());
    EXPECT_FALSE(tf::engine_present());
  }
  EXPECT_TRUE(tf::engine_present());
}

// Without TFD_FFMPEG and without an engine of its own, Tonefold takes the system's: the first
// executable regular file named ffmpeg on the search path.
TEST_F(EngineLocation, SystemEngineIsTheFirstExecutableFileOnTheSearchPath) {
  const fs::path a = home / "a", b = home / "b", c = home / "c";
  fs::create_directories(a / "ffmpeg");  // a folder of that name is passed over
  fs::create_directories(b);
  fs::create_directories(c);
  tf::test::write_file(b / "ffmpeg", "not executable");
  tf::test::write_script(c / "ffmpeg", "exit 0\n");
  fs::create_directories(home / "d");
  fs::create_symlink("/usr/bin/ffmpeg", home / "d" / "ffmpeg");  // a link to a file counts
  const fs::path own = tf::engine_dir() / "ffmpeg";
  struct Case {
    std::string path;
    fs::path expected;
  } cases[] = {
      {a.string() + ":" + b.string() + "::" + c.string(), c / "ffmpeg"},
      {(home / "d").string() + ":" + c.string(), home / "d" / "ffmpeg"},
      {a.string() + ":" + b.string(), own},  // nothing found: the engine folder's, missing
      {"", own},
  };
  for (const Case& k : cases) {
    ScopedEnv path("PATH", k.path);
    EXPECT_EQ(tf::engine_path(), k.expected) << k.path;
    EXPECT_EQ(tf::engine_present(), k.expected != own) << k.path;
  }
  {
    // A relative entry counts from the current folder; the result is absolute.
    const fs::path before = fs::current_path();
    fs::current_path(home.path());
    ScopedEnv path("PATH", "c");
    EXPECT_EQ(tf::engine_path(), c / "ffmpeg");
    fs::current_path(before);
  }
  // An engine of its own comes before the system's, and TFD_FFMPEG before both.
  ScopedEnv path("PATH", c.string());
  fs::create_symlink("/usr/bin/ffmpeg", own);
  EXPECT_EQ(tf::engine_path(), own);
  ScopedEnv env("TFD_FFMPEG", (home / "missing").string());
  EXPECT_EQ(tf::engine_path(), home / "missing");
  EXPECT_FALSE(tf::engine_present());
}

TEST(EncoderList, KeepsTheSecondWordOfSixCharacterAudioFlagFields) {
  struct Case {
    const char* listing;
    tf::EncoderSet expected;
  } cases[] = {
      {" A....D aac                  AAC\n V....D libx264 H.264\n", {"aac"}},
      {" A..... = Audio\n", {"="}},                   // the legend line passes the test too
      {" A...D aac five\n A.....D aac seven\n", {}},  // 5 and 7 characters
      {"A..... flac\r\n", {"flac"}},                  // a carriage return before the line feed
      {" A..X.D dca DCA\n A..... alone\n A.....\n", {"dca", "alone"}},
      {"\xff A..... broken\n", {}},  // the first word is then U+FFFD, not a flag field
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(tf::parse_encoder_list(c.listing), c.expected) << c.listing;
}

TEST_F(EngineLocation, RealEngineListsItsEncodersAndRunsCheck) {
  ScopedEnv env("TFD_FFMPEG", "/usr/bin/ffmpeg");
  tf::EncoderSet set = tf::engine_encoders();
  for (const char* name : {"libmp3lame", "aac", "flac", "libvorbis", "libopus", "pcm_s16le"})
    EXPECT_TRUE(set.count(name)) << name;
  EXPECT_FALSE(set.count("libopencore_amrnb"));  // Debian's engine has no AMR encoder
  EXPECT_TRUE(tf::engine_runs("/usr/bin/ffmpeg"));
  EXPECT_FALSE(tf::engine_runs("/bin/false"));
  EXPECT_FALSE(tf::engine_runs(home / "missing"));
}

TEST_F(EngineLocation, EncoderCacheHoldsNonEmptyListingsUntilReset) {
  const fs::path count = home / "runs";
  auto listing_engine = tf::test::write_script(
      home / "lists", "echo run >> '" + count.string() + "'\necho ' A..... aac  AAC'\n");
  auto silent_engine =
      tf::test::write_script(home / "silent", "echo run >> '" + count.string() + "'\n");
  auto runs = [&] {
    std::string s = tf::test::read_file(count);
    return std::count(s.begin(), s.end(), '\n');
  };
  {
    ScopedEnv env("TFD_FFMPEG", silent_engine.string());
    EXPECT_TRUE(tf::engine_encoders().empty());
    EXPECT_TRUE(tf::engine_encoders().empty());
    EXPECT_EQ(runs(), 2);  // an empty listing is never cached
  }
  ScopedEnv env("TFD_FFMPEG", listing_engine.string());
  EXPECT_EQ(tf::engine_encoders(), tf::EncoderSet{"aac"});
  EXPECT_EQ(tf::engine_encoders(), tf::EncoderSet{"aac"});
  EXPECT_EQ(runs(), 3);
  tf::reset_encoder_cache();
  EXPECT_EQ(tf::engine_encoders(), tf::EncoderSet{"aac"});
  EXPECT_EQ(runs(), 4);
}

TEST(FindEngineExe, FindsTheFirstFileNamedLikeTheEngine) {
  TempDir tree;
  fs::create_directories(tree / "release/bin/ffmpeg");  // a folder of that name: descended
  tf::test::write_file(tree / "release/ffmpeg.exe", "");
  tf::test::write_file(tree / "release/ffmpeg1", "");
  tf::test::write_file(tree / "release/bin/ffmpeg/FFmpeg", "x");
  fs::create_symlink(tree.path(), tree / "release/loop");  // must not recurse forever
  auto found = tf::find_engine_exe(tree.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->filename(), "FFmpeg");
  EXPECT_EQ(tf::test::read_file(*found), "x");

  TempDir empty;
  tf::test::write_file(empty / "ffmpeg-6.1.tar.xz", "");
  EXPECT_FALSE(tf::find_engine_exe(empty.path()));
  EXPECT_FALSE(tf::find_engine_exe(empty / "missing"));
}

}  // namespace
