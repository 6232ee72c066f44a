// The history store in-process: history.json in a temporary data folder.

#include "storage/history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "storage/data_dir.h"
#include "support/temp_dir.h"

namespace tf::test {
namespace {

namespace fs = std::filesystem;

class History : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv config{kConfigHome, dir.path().string()};
  fs::path file = dir / "Tonefold/history.json";

  void SetUp() override { fs::create_directories(file.parent_path()); }
  Json stored() { return Json::parse(read_file(file)); }
};

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(History, EmptyWithoutAFileAndNothingCreated) {
  fs::remove(file.parent_path());
  EXPECT_EQ(history_list(), Json::array());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(History, AddWritesACompactEntryWithKeysInByteOrder) {
  auto before = now_seconds();
  history_add("/videos/a.mp4", "/music/a.mp3", "MP3", 192, 12345);
  auto after = now_seconds();
  std::string text = read_file(file);
  Json entries = Json::parse(text);
  ASSERT_EQ(entries.size(), 1u);
  auto at = entries[0]["at"].get<std::int64_t>();
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  EXPECT_EQ(text, "[{\"at\":" + std::to_string(at) +
                      ",\"bitrate\":192,\"file\":\"/music/a.mp3\",\"format\":\"MP3\","
                      "\"name\":\"a.mp3\",\"size\":12345,\"src\":\"/videos/a.mp4\"}]");
  EXPECT_FALSE(fs::exists(temp_sibling(file)));
}

TEST_F(History, SameOutputPathReplacesTheOldEntryAtTheFront) {
  history_add("/v/a.mp4", "/m/a.mp3", "MP3", 192, 1);
  history_add("/v/b.mp4", "/m/b.flac", "FLAC", 0, 2);
  history_add("/v/A.mp4", "/m/A.mp3", "MP3", 128, 3);  // another file: case counts
  history_add("/v/a2.mp4", "/m/a.mp3", "OPUS", 96, 4);
  Json entries = stored();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["file"], "/m/a.mp3");
  EXPECT_EQ(entries[0]["src"], "/v/a2.mp4");
  EXPECT_EQ(entries[0]["format"], "OPUS");
  EXPECT_EQ(entries[1]["file"], "/m/A.mp3");
  EXPECT_EQ(entries[2]["file"], "/m/b.flac");
  EXPECT_EQ(entries[2]["bitrate"], 0);
}

TEST_F(History, KeepsAtMost5000NewestFirst) {
  std::vector<Json> items;
  for (int i = 0; i < 5000; ++i)
    items.push_back({{"file", "/m/" + std::to_string(i) + ".mp3"}, {"at", 5000 - i}});
  write_json_file(file, items);
  history_add("/v/new.mp4", "/m/new.mp3", "MP3", 192, 1);
  Json entries = stored();
  ASSERT_EQ(entries.size(), 5000u);
  EXPECT_EQ(entries[0]["file"], "/m/new.mp3");
  EXPECT_EQ(entries[1]["file"], "/m/0.mp3");
  EXPECT_EQ(entries[4999]["file"], "/m/4998.mp3");  // the oldest, 4999, is gone
}

TEST_F(History, MalformedFilesListAsEmptyAndAreReplacedByTheNextWrite) {
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  for (const std::string& bad :
       std::vector<std::string>{"{\"file\":\"/m/a.mp3\"}", "garbage", "[1,2", "", "null", deep,
                                std::string("[{}]\0", 5)}) {
    write_file(file, bad);
    EXPECT_EQ(history_list(), Json::array()) << bad;
    EXPECT_EQ(read_file(file), bad);  // listing never repairs
    history_add("/v/a.mp4", "/m/a.mp3", "MP3", 192, 1);
    EXPECT_EQ(stored().size(), 1u) << bad;
  }
}

TEST_F(History, ForeignElementsSurviveRewritesUnchanged) {
  write_file(file, R"([{"name":"no file here","at":1},{"file":42},7,"text",{"file":"/m/a.mp3"}])");
  history_add("/v/b.mp4", "/m/b.mp3", "MP3", 192, 1);
  history_remove("/m/a.mp3");
  Json entries = stored();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[1], Json::parse(R"({"name":"no file here","at":1})"));
  EXPECT_EQ(entries[2], Json::parse(R"({"file":42})"));
  EXPECT_EQ(entries[3], 7);
  EXPECT_EQ(entries[4], "text");

  Json listed = history_list();
  ASSERT_EQ(listed.size(), 3u);  // bare values are not listed
  EXPECT_EQ(listed[1], Json::parse(R"({"name":"no file here","at":1,"exists":false})"));
  EXPECT_EQ(listed[2]["exists"], false);
}

TEST_F(History, ListTellsWhatExistsNow) {
  fs::create_directories(dir / "out/folder");
  write_file(dir / "out/a.mp3", "x");
  history_add("/v/1", (dir / "out/a.mp3").string(), "MP3", 192, 1);
  history_add("/v/2", (dir / "out/folder").string(), "MP3", 192, 1);
  history_add("/v/3", (dir / "out/gone.mp3").string(), "MP3", 192, 1);
  // A stale `exists` in the file is replaced, never trusted.
  Json entries = stored();
  entries[0]["exists"] = true;
  write_json_file(file, entries.get<std::vector<Json>>());

  std::string before = read_file(file);
  Json listed = history_list();
  EXPECT_EQ(read_file(file), before);  // listing never writes
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["exists"], false);
  EXPECT_EQ(listed[1]["exists"], true);
  EXPECT_EQ(listed[2]["exists"], true);
  fs::remove(dir / "out/a.mp3");
  EXPECT_EQ(history_list()[2]["exists"], false);
}

TEST_F(History, RemoveAndClear) {
  history_remove("/m/none.mp3");  // no file yet: creates it holding []
  EXPECT_EQ(read_file(file), "[]");
  history_add("/v/a", "/m/a.mp3", "MP3", 192, 1);
  history_add("/v/b", "/m/b.mp3", "MP3", 192, 1);
  std::string before = read_file(file);
  history_remove("/m/A.mp3");
  EXPECT_EQ(read_file(file), before);
  history_remove("/m/a.mp3");
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0]["file"], "/m/b.mp3");
  write_file(dir / "converted.mp3", "keep me");
  history_clear();
  EXPECT_EQ(read_file(file), "[]");
  EXPECT_EQ(read_file(dir / "converted.mp3"), "keep me");
}

TEST_F(History, FailedWriteKeepsTheOldFile) {
#ifdef _WIN32
  GTEST_SKIP() << kNoFileSizeLimit;
#endif
  history_add("/v/a", "/m/a.mp3", "MP3", 192, 1);
  std::string before = read_file(file);
  {
    ScopedFileSizeLimit no_room(0);  // the temporary file cannot be written
    history_add("/v/b", "/m/b.mp3", "MP3", 192, 1);
    history_clear();
  }
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
            1);  // no temporary file left behind
}

TEST_F(History, EntryNames) {
  struct Case {
    std::string file, name;
  };
  for (const Case& c : {Case{"/m/a.mp3", "a.mp3"}, Case{"rel.mp3", "rel.mp3"},
                        Case{"/m/dir/", "dir"}, Case{"/", ""}, Case{"/m/..", ""}}) {
    history_clear();
    history_add("/v/x", c.file, "MP3", 192, 1);
    EXPECT_EQ(stored()[0]["name"], c.name) << c.file;
  }
}

TEST_F(History, ConcurrentAddsAllLand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i)
        history_add("/v/x", "/m/" + std::to_string(t) + "-" + std::to_string(i), "MP3", 192, 1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored().size(), 100u);
}

}  // namespace
}  // namespace tf::test
