// The history store in-process: history.json in a temporary data folder.

#include "storage/history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/files.h"
#include "storage/data_dir.h"
#include "support/history_listing.h"
#include "support/temp_dir.h"

namespace tf::test {
namespace {

namespace fs = std::filesystem;

class History : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir / "Tonefold/history.json";
  HistoryStore history{file};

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
  EXPECT_EQ(history.list(), Json::array());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(History, AddWritesACompactEntryWithKeysInByteOrder) {
  auto before = now_seconds();
  history.add("/videos/a.mp4", "/music/a.mp3", "MP3", 192, 12345);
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

TEST_F(History, AnEvenedEntryKeepsItsTargetBesideEntriesWithout) {
  // An entry written before the target was kept, as an older version wrote it.
  write_file(file, R"([{"at":1,"bitrate":192,"file":"/m/old.mp3","format":"MP3","name":"old.mp3",)"
                   R"("size":1,"src":"/v/old.mp4"}])");
  history.add("/v/a.mp4", "/m/a.flac", "FLAC", 0, 2, -14);
  history.add("/v/b.mp4", "/m/b.flac", "FLAC", 0, 3);
  const std::string text = read_file(file);
  EXPECT_NE(text.find(R"("format":"FLAC","loudness":-14,"name":"a.flac")"), std::string::npos);
  Json listed = history.list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_FALSE(listed[0].contains("loudness"));
  EXPECT_EQ(listed[1]["loudness"], -14);
  EXPECT_FALSE(listed[2].contains("loudness"));
  EXPECT_EQ(listed[2]["file"], "/m/old.mp3");
}

TEST_F(History, SameOutputPathReplacesTheOldEntryAtTheFront) {
  history.add("/v/a.mp4", "/m/a.mp3", "MP3", 192, 1);
  history.add("/v/b.mp4", "/m/b.flac", "FLAC", 0, 2);
  history.add("/v/A.mp4", "/m/A.mp3", "MP3", 128, 3);  // another file: case counts
  history.add("/v/a2.mp4", "/m/a.mp3", "OPUS", 96, 4);
  Json entries = stored();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["file"], "/m/a.mp3");
  EXPECT_EQ(entries[0]["src"], "/v/a2.mp4");
  EXPECT_EQ(entries[0]["format"], "OPUS");
  EXPECT_EQ(entries[1]["file"], "/m/A.mp3");
  EXPECT_EQ(entries[2]["file"], "/m/b.flac");
  EXPECT_EQ(entries[2]["bitrate"], 0);
}

TEST_F(History, KeepsItsLimitNewestFirst) {
  std::vector<Json> items;
  for (std::size_t i = 0; i < kHistoryLimit; ++i)
    items.push_back({{"file", "/m/" + std::to_string(i) + ".mp3"}, {"at", kHistoryLimit - i}});
  write_json_file(file, items);
  history.add("/v/new.mp4", "/m/new.mp3", "MP3", 192, 1);
  // As the next run reads the files.
  HistoryStore next(file);
  Json entries = Json::parse(next.page_text("", 0, 2));
  EXPECT_EQ(entries["count"], kHistoryLimit);
  EXPECT_EQ(entries["entries"][0]["file"], "/m/new.mp3");
  EXPECT_EQ(entries["entries"][1]["file"], "/m/0.mp3");
  entries = Json::parse(next.page_text("", kHistoryLimit - 1, 2));
  ASSERT_EQ(entries["entries"].size(), 1u);
  // The oldest is gone.
  EXPECT_EQ(entries["entries"][0]["file"], "/m/" + std::to_string(kHistoryLimit - 2) + ".mp3");
}

TEST_F(History, MalformedFilesListAsEmptyAndAreReplacedByTheNextWrite) {
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  for (const std::string& bad :
       std::vector<std::string>{"{\"file\":\"/m/a.mp3\"}", "garbage", "[1,2", "", "null", deep,
                                std::string("[{}]\0", 5)}) {
    write_file(file, bad);
    EXPECT_EQ(history.list(), Json::array()) << bad;
    EXPECT_EQ(read_file(file), bad);  // listing never repairs
    history.add("/v/a.mp4", "/m/a.mp3", "MP3", 192, 1);
    EXPECT_EQ(stored().size(), 1u) << bad;
  }
}

TEST_F(History, ForeignElementsSurviveRewritesUnchanged) {
  write_file(file, R"([{"name":"no file here","at":1},{"file":42},7,"text",{"file":"/m/a.mp3"}])");
  history.add("/v/b.mp4", "/m/b.mp3", "MP3", 192, 1);
  history.remove("/m/a.mp3");
  Json entries = stored();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[1], Json::parse(R"({"name":"no file here","at":1})"));
  EXPECT_EQ(entries[2], Json::parse(R"({"file":42})"));
  EXPECT_EQ(entries[3], 7);
  EXPECT_EQ(entries[4], "text");

  Json listed = history.list();
  ASSERT_EQ(listed.size(), 3u);  // bare values are not listed
  EXPECT_EQ(listed[1], Json::parse(R"({"name":"no file here","at":1,"exists":false})"));
  EXPECT_EQ(listed[2]["exists"], false);
}

TEST_F(History, ListTellsWhatExistsNow) {
  fs::create_directories(dir / "out/folder");
  write_file(dir / "out/a.mp3", "x");
  history.add("/v/1", (dir / "out/a.mp3").string(), "MP3", 192, 1);
  history.add("/v/2", (dir / "out/folder").string(), "MP3", 192, 1);
  history.add("/v/3", (dir / "out/gone.mp3").string(), "MP3", 192, 1);
  // A stale `exists` in the file is replaced, never trusted.
  Json entries = stored();
  entries[0]["exists"] = true;
  write_json_file(file, entries.get<std::vector<Json>>());

  std::string before = read_file(file);
  Json listed = history.list();
  EXPECT_EQ(read_file(file), before);  // listing never writes
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["exists"], false);
  EXPECT_EQ(listed[1]["exists"], true);
  EXPECT_EQ(listed[2]["exists"], true);
  fs::remove(dir / "out/a.mp3");
  EXPECT_EQ(history.list()[2]["exists"], false);
}

// The listing is written from each entry's kept text, with `exists` put in by hand: it must be
// byte for byte what writing out the listed entries as values gives, whatever the file holds.
TEST_F(History, ListTextIsTheListedEntriesWrittenOut) {
  write_file(dir / "here.mp3", "x");
  // Paths as they stand inside a JSON string (a Windows path's backslashes escaped).
  auto in_json = [](const fs::path& p) {
    const std::string quoted = Json(platform::path_text(p)).dump();
    return quoted.substr(1, quoted.size() - 2);
  };
  const std::string here = in_json(dir / "here.mp3");
  const std::string gone = in_json(dir / "gone.mp3");
  struct Case {
    const char* label;
    std::string text;  // history.json as another program may have left it
  };
  const std::vector<Case> cases = {
      {"empty history", "[]"},
      {"entries as a write puts them",
       R"([{"at":2,"bitrate":192,"file":")" + here +
           R"(","format":"MP3","name":"here.mp3","size":1,"src":"/v/a"},{"at":1,"file":")" + gone +
           R"("}])"},
      {"unknown members on both sides of exists",
       R"([{"zzz":[1,{"b":2,"a":null}],"file":")" + here +
           R"(","custom":{"exists":true},"Exists":1,"exist":"","exists_":2,"existsA":3,"e":4}])"},
      {"only members sorting before exists", R"([{"at":1,"bitrate":2},{"Z":0},{"":""}])"},
      {"only members sorting after exists", R"([{"file":")" + here + R"("},{"f":1}])"},
      {"an object without members", "[{}]"},
      {"exists stored in the file",
       R"([{"exists":"yes","file":")" + here + R"("},{"at":1,"exists":{"nested":[true]}},)" +
           R"({"exists":true,"file":")" + gone + R"("},{"exists":false}])"},
      {"non-ASCII and escaped text",
       std::string(
           R"([{"name":"Ünïcödé – 日本 🎵","src":"tab\t quote\" back\\ slash \u0001 \u007f \/",)") +
           R"("k\"ey\n":"\ud83c\udfb5","file":")" + here + R"("}])"},
      {"numbers", R"([{"a":-0.0,"b":1.5e300,"c":18446744073709551615,"d":-5,"e":0.1}])"},
      {"bare elements between objects",
       R"([7,{"file":")" + here + R"("},"text",null,[{"file":"x"}],true,{"file":42}])"},
      {"white space and a repeated member",
       "[ {\"file\" : \"/a\",\n \"file\":\"" + here + "\", \"at\":1} ,\t{ } ]"},
  };
  for (const Case& c : cases) {
    write_file(file, c.text);
    const std::string expected = listing_by_value(c.text);
    EXPECT_EQ(history.list_text(), expected) << c.label;
    EXPECT_EQ(history.list(), Json::parse(expected)) << c.label;
    // The kept texts are what a rewrite puts in the file: every element keeps its value.
    history.remove("/no such file");
    EXPECT_EQ(Json::parse(read_file(file)), Json::parse(c.text)) << c.label;
    EXPECT_EQ(history.list_text(), expected) << c.label << " after a rewrite";
  }
}

// Many outputs in one folder are told from one reading of the folder; the answer must be
// what looking each path up says, links and folders included.
TEST_F(History, ListTellsWhatExistsInAFolderOfMany) {
  const fs::path out = dir / "many";
  fs::create_directories(out / "a folder");
  for (int i = 0; i < 40; ++i) write_file(out / ("file " + std::to_string(i) + ".mp3"), "x");
#ifndef _WIN32  // the Windows C++ runtime cannot make links: there they are missing names
  fs::create_symlink(out / "file 1.mp3", out / "link to a file");
  fs::create_symlink(out / "gone.mp3", out / "link to nothing");
  fs::create_symlink(out / "a folder", out / "link to a folder");
#endif
  std::vector<fs::path> outputs = {out / "a folder",        out / "link to a file",
                                   out / "link to nothing", out / "link to a folder",
                                   out / "gone.mp3",        out / "a folder/inside.mp3",
                                   out / "file 1.mp3/x",    dir / "elsewhere.mp3"};
  for (int i = 0; i < 20; ++i) outputs.push_back(out / ("file " + std::to_string(i * 3) + ".mp3"));
  for (const fs::path& p : outputs) history.add("/v/x", p.string(), "MP3", 192, 1);

  Json listed = history.list();
  ASSERT_EQ(listed.size(), outputs.size());
  for (const Json& e : listed) {
    const fs::path p = e["file"].get<std::string>();
    EXPECT_EQ(e["exists"], fs::exists(p)) << p;
  }
  // A folder far larger than the paths asked about in it is not read whole; same answers.
  for (int i = 40; i < 1200; ++i) write_file(out / ("file " + std::to_string(i) + ".mp3"), "x");
  listed = history.list();
  for (const Json& e : listed) {
    const fs::path p = e["file"].get<std::string>();
    EXPECT_EQ(e["exists"], fs::exists(p)) << p;
  }
}

TEST_F(History, RemoveAndClear) {
  history.remove("/m/none.mp3");  // no file yet: creates it holding []
  EXPECT_EQ(read_file(file), "[]");
  history.add("/v/a", "/m/a.mp3", "MP3", 192, 1);
  history.add("/v/b", "/m/b.mp3", "MP3", 192, 1);
  std::string before = read_file(file);
  history.remove("/m/A.mp3");
  EXPECT_EQ(read_file(file), before);
  history.remove("/m/a.mp3");
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0]["file"], "/m/b.mp3");
  write_file(dir / "converted.mp3", "keep me");
  history.clear();
  EXPECT_EQ(read_file(file), "[]");
  EXPECT_EQ(read_file(dir / "converted.mp3"), "keep me");
}

TEST_F(History, FailedWriteKeepsTheOldFile) {
#ifdef _WIN32
  GTEST_SKIP() << kNoFileSizeLimit;
#endif
  history.add("/v/a", "/m/a.mp3", "MP3", 192, 1);
  std::string before = read_file(file);
  {
    ScopedFileSizeLimit no_room(0);  // the temporary file cannot be written
    history.add("/v/b", "/m/b.mp3", "MP3", 192, 1);
    history.clear();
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
    history.clear();
    history.add("/v/x", c.file, "MP3", 192, 1);
    EXPECT_EQ(stored()[0]["name"], c.name) << c.file;
  }
}

// The store keeps what it last read or wrote; whatever another program does to the file in
// between must show in the next operation, also a change that keeps the size and the time.
TEST_F(History, AnotherWritersChangeIsSeenByTheNextOperation) {
  struct Case {
    const char* label;
    std::function<void()> change;  // turns the history's one entry /m/a.mp3 into /m/b.mp3
  };
  const std::vector<Case> cases = {
      {"rewritten in place, same size, time put back",
       [&] {
         const auto time = fs::last_write_time(file);
         std::string text = read_file(file);
         text.replace(text.find("/m/a.mp3"), 8, "/m/b.mp3");
         std::ofstream(file, std::ios::in | std::ios::out | std::ios::binary) << text;
         fs::last_write_time(file, time);
       }},
      {"replaced by another store",
       [&] {
         HistoryStore other(file);
         other.clear();
         other.add("/v/a.mp4", "/m/b.mp3", "MP3", 192, 1);
       }},
  };
  for (const Case& c : cases) {
    history.clear();
    history.add("/v/a.mp4", "/m/a.mp3", "MP3", 192, 1);
    ASSERT_EQ(history.list()[0]["file"], "/m/a.mp3");
    c.change();
    EXPECT_EQ(history.list()[0]["file"], "/m/b.mp3") << c.label;
    EXPECT_EQ(history.files(), std::set<std::string>{"/m/b.mp3"}) << c.label;
    history.add("/v/c.mp4", "/m/c.mp3", "MP3", 192, 1);  // builds on the other writer's file
    Json entries = stored();
    ASSERT_EQ(entries.size(), 2u) << c.label;
    EXPECT_EQ(entries[1]["file"], "/m/b.mp3") << c.label;
  }
  write_file(file, "not json");
  EXPECT_EQ(history.list(), Json::array());
  fs::remove(file);
  EXPECT_EQ(history.list(), Json::array());
}

TEST_F(History, ConcurrentAddsAllLand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i)
        history.add("/v/x", "/m/" + std::to_string(t) + "-" + std::to_string(i), "MP3", 192, 1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored().size(), 100u);
}

}  // namespace
}  // namespace tf::test
