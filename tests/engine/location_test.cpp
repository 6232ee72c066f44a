// Engine location, the runs check, the encoder listing and its cache.

#include "engine/location.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "support/processes.h"
#include "support/scripts.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tf::test::ScopedEnv;
using tf::test::TempDir;

namespace {

class EngineLocation : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(tf::test::no_children_within()); }
  // An engine location on this test's engine folder, with TFD_FFMPEG's value `override`.
  tf::EngineLocation located(std::optional<fs::path> override = std::nullopt) const {
    return {std::move(override), folder};
  }
  TempDir home;
  const fs::path folder = home / "Tonefold" / "engine";
  // The engine's file name on this platform: ffmpeg, ffmpeg.exe on Windows.
  const fs::path engine_name = tf::platform::path_from_text(tf::platform::engine_file_name());
  ScopedEnv no_system_engine{"PATH", tf::test::path_without_engine(home.path())};
  const tf::EngineLocation own{std::nullopt, folder};
};

TEST_F(EngineLocation, EngineFolderIsCreatedWhenLookedAt) {
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(own.path(), folder / engine_name);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(own.present());
  fs::remove(folder);
  EXPECT_EQ(own.folder(), folder);  // made again when it went away meanwhile
  EXPECT_TRUE(fs::is_directory(folder));
}

#ifndef _WIN32  // links: the Windows runtime under Wine cannot make them
TEST_F(EngineLocation, PresenceIsARegularFileTest) {
  const fs::path exe = own.folder() / "ffmpeg";
  fs::create_directory(exe);  // a folder of that name does not count
  EXPECT_FALSE(own.present());
  fs::remove(exe);
  fs::create_symlink("/usr/bin/ffmpeg", exe);  // a link to a file counts
  EXPECT_TRUE(own.present());
  fs::remove(exe);
  fs::create_symlink(home / "nowhere", exe);
  EXPECT_FALSE(own.present());
}
#endif

TEST_F(EngineLocation, OverrideIsUsedAsItIsEvenWhenMissingOrEmpty) {
  fs::copy_file(tf::test::real_engine(), own.folder() / engine_name);
  const tf::EngineLocation missing = located(home / "missing");
  EXPECT_EQ(missing.path(), home / "missing");
  EXPECT_FALSE(missing.present());
  EXPECT_TRUE(missing.encoders().empty());
  const tf::EngineLocation empty = located(fs::path());
  EXPECT_EQ(empty.path(), fs::path());
  EXPECT_FALSE(empty.present());
  EXPECT_TRUE(own.present());
}

#ifndef _WIN32  // Windows never searches the path for it (twin: tests/windows/platform_test.cpp)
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
  const fs::path own_exe = own.folder() / "ffmpeg";
  struct Case {
    std::string path;
    fs::path expected;
  } cases[] = {
      {a.string() + ":" + b.string() + "::" + c.string(), c / "ffmpeg"},
      {(home / "d").string() + ":" + c.string(), home / "d" / "ffmpeg"},
      {a.string() + ":" + b.string(), own_exe},  // nothing found: the engine folder's, missing
      {"", own_exe},
  };
  for (const Case& k : cases) {
    ScopedEnv path("PATH", k.path);
    EXPECT_EQ(own.path(), k.expected) << k.path;
    EXPECT_EQ(own.present(), k.expected != own_exe) << k.path;
  }
  {
    // A relative entry counts from the current folder; the result is absolute.
    const fs::path before = fs::current_path();
    fs::current_path(home.path());
    ScopedEnv path("PATH", "c");
    EXPECT_EQ(own.path(), c / "ffmpeg");
    fs::current_path(before);
  }
  // An engine of its own comes before the system's, and TFD_FFMPEG before both.
  ScopedEnv path("PATH", c.string());
  fs::create_symlink("/usr/bin/ffmpeg", own_exe);
  EXPECT_EQ(own.path(), own_exe);
  const tf::EngineLocation overridden = located(home / "missing");
  EXPECT_EQ(overridden.path(), home / "missing");
  EXPECT_FALSE(overridden.present());
}
#endif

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
  tf::EncoderSet set = located(tf::test::real_engine()).encoders();
  for (const char* name : {"libmp3lame", "aac", "flac", "pcm_s16le"})
    EXPECT_TRUE(set.count(name)) << name;
  EXPECT_FALSE(set.count("libopencore_amrnb"));  // neither engine has an AMR encoder
  EXPECT_TRUE(tf::engine_runs(tf::test::real_engine()));
  EXPECT_FALSE(tf::engine_runs(home / "missing"));
#ifndef _WIN32
  EXPECT_FALSE(tf::engine_runs("/bin/false"));
#endif
}

#ifndef _WIN32  // shell scripts stand in for the engine
TEST_F(EngineLocation, EncoderCacheHoldsNonEmptyListingsUntilForgotten) {
  const fs::path count = home / "runs";
  auto listing_engine = tf::test::write_script(
      home / "lists", "echo run >> '" + count.string() + "'\necho ' A..... aac  AAC'\n");
  auto silent_engine =
      tf::test::write_script(home / "silent", "echo run >> '" + count.string() + "'\n");
  auto runs = [&] {
    std::string s = tf::test::read_file(count);
    return std::count(s.begin(), s.end(), '\n');
  };
  const tf::EngineLocation silent = located(silent_engine);
  EXPECT_TRUE(silent.encoders().empty());
  EXPECT_TRUE(silent.encoders().empty());
  EXPECT_EQ(runs(), 2);  // an empty listing is never cached
  const tf::EngineLocation listing = located(listing_engine);
  EXPECT_EQ(listing.encoders(), tf::EncoderSet{"aac"});
  EXPECT_EQ(listing.encoders(), tf::EncoderSet{"aac"});
  EXPECT_EQ(runs(), 3);
  EXPECT_EQ(located(listing_engine).encoders(), tf::EncoderSet{"aac"});  // each app its own
  EXPECT_EQ(runs(), 4);
  listing.forget_encoders();
  EXPECT_EQ(listing.encoders(), tf::EncoderSet{"aac"});
  EXPECT_EQ(runs(), 5);
}

TEST_F(EngineLocation, CallersDuringAListingShareItsRun) {
  const fs::path count = home / "runs";
  auto slow_engine = tf::test::write_script(
      home / "slow", "echo run >> '" + count.string() + "'\nsleep 0.3\necho ' A..... aac  AAC'\n");
  const tf::EngineLocation location = located(slow_engine);
  std::vector<tf::EncoderSet> seen(3);
  std::vector<std::thread> callers;
  for (auto& set : seen) callers.emplace_back([&] { set = location.encoders(); });
  for (auto& t : callers) t.join();
  for (const auto& set : seen) EXPECT_EQ(set, tf::EncoderSet{"aac"});
  EXPECT_EQ(tf::test::read_file(count), "run\n");
}

TEST_F(EngineLocation, AHungListingOffersNothingAndTheNextCallAsksAgain) {
  // Each engine hangs on its first listing and answers the next. The hung one is stopped at
  // the limit, offers nothing and is not kept: the next call lists. (The fixture's search path
  // holds no sleep: it is named in full.)
  struct Case {
    const char* name;
    const char* hang;
  } cases[] = {
      {"streams-open", "exec /bin/sleep 30"},
      {"streams-closed", "exec >/dev/null 2>&1; exec /bin/sleep 30"},
  };
  tf::test::Watchdog guard(60s, "an encoder listing of a hung engine");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path marker = home / (std::string(c.name) + ".hung");
    const tf::EngineLocation location = located(tf::test::write_script(
        home / c.name, "if [ ! -e '" + marker.string() + "' ]; then : > '" + marker.string() +
                           "'; " + c.hang + "; fi\necho ' A..... aac  AAC'\n"));
    EXPECT_TRUE(location.encoders(500ms).empty());
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(location.encoders(500ms), tf::EncoderSet{"aac"});
  }
}

TEST_F(EngineLocation, CallersDuringAHungListingTakeItsFailure) {
  // get_state coming while the start-up task lists waits for that listing, failed or not,
  // rather than running a hung engine once more after it.
  const fs::path count = home / "runs";
  const tf::EngineLocation location = located(tf::test::write_script(
      home / "hangs", "echo run >> '" + count.string() + "'\nexec /bin/sleep 30\n"));
  tf::test::Watchdog guard(60s, "encoder listings of a hung engine");
  tf::EncoderSet first{"not listed"};
  std::thread start_up([&] { first = location.encoders(2s); });
  for (int i = 0; i < 500 && !fs::exists(count); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(location.encoders(2s).empty());
  start_up.join();
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(tf::test::read_file(count), "run\n");
}

TEST(EngineRuns, OnlyAnEngineThatEndsWithZeroWithinTheLimitRuns) {
  // The check after an installation holds the install lock: an engine that never answers
  // "-version" must not keep it for good.
  TempDir home;
  struct Case {
    const char* script;
    bool runs;
  } cases[] = {
      {"[ \"$1\" = -version ] && exit 0; exit 1", true},
      {"exit 1", false},
      {"exec /bin/sleep 30", false},
      {"exec >/dev/null 2>&1; exec /bin/sleep 30", false},
  };
  tf::test::Watchdog guard(60s, "engine checks of hung engines");
  for (const Case& c : cases) {
    const fs::path engine = tf::test::write_script(home / "ffmpeg", c.script);
    EXPECT_EQ(tf::engine_runs(engine, 500ms), c.runs) << c.script;
  }
  EXPECT_TRUE(tf::test::no_children_within());
}

TEST_F(EngineLocation, AListingPastTheCaptureLimitOffersNothing) {
  // Real encoder lines, but more of them than any engine has: not a listing to trust. (The
  // tools are named in full: this fixture's search path holds no engine and little else.)
  auto flooding_engine = tf::test::write_script(
      home / "floods", "/usr/bin/yes ' A..... aac  AAC' | /usr/bin/head -c " +
                           std::to_string(tf::platform::kCaptureLimit + 1) + "\n");
  EXPECT_TRUE(located(flooding_engine).encoders().empty());
}

// Linux names and links; the Windows twin is in tests/windows/platform_test.cpp.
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

#endif

}  // namespace
