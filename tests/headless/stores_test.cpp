// Settings and history through the headless host, as the page would use them.

#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/temp_dir.h"

namespace tf::test {
namespace {

namespace fs = std::filesystem;

TEST(HeadlessSettings, PatchesAreCheckedSavedAndSurviveARestart) {
  TempDir dir;
  const fs::path file = dir / "config/Tonefold/settings.json";
  Json expected;
  {
    HeadlessProcess host(headless_env(dir.path()));
    expected = ok(host.call("get_state"))["settings"];
    struct Step {
      Json patch;
      Json changes;  // members expected to change; the rest stay
    };
    const std::vector<Step> steps = {
        {{{"bitrate", 5000}}, {{"bitrate", 1536}}},
        {{{"bitrate", 0}}, {{"bitrate", 8}}},
        {{{"bitrate", -5}}, Json::object()},
        {Json::parse(R"({"bitrate": 192.5})"), Json::object()},
        {Json::parse(R"({"bitrate": 1e3})"), Json::object()},
        {{{"parallel", 0}}, {{"parallel", 1}}},
        {{{"parallel", 20}}, {{"parallel", 8}}},
        {{{"sample_rate", 44100}}, {{"sample_rate", 44100}}},
        {{{"sample_rate", 44000}}, Json::object()},
        {{{"channels", 3}}, Json::object()},
        {{{"channels", 1}}, {{"channels", 1}}},
        {{{"theme", "neon"}}, Json::object()},
        {{{"theme", "system"}}, {{"theme", "system"}}},
        {{{"folder", "  \t"}}, Json::object()},
        {{{"folder", "  /srv/music "}}, {{"folder", "  /srv/music "}}},
        {{{"format", "dts"}}, {{"format", "dts"}}},
        {{{"format", "xyz"}}, Json::object()},
        {{{"save_mode", "same"}}, {{"save_mode", "same"}}},
        {{{"keep_tags", false}}, {{"keep_tags", false}}},
        {{{"format", "opus"}, {"bitrate", 128}}, {{"format", "opus"}, {"bitrate", 128}}},
        {Json::array({{{"theme", "dark"}}}), Json::object()},
        {"theme", Json::object()},
    };
    for (const Step& s : steps) {
      fs::remove(file);
      expected.update(s.changes);
      EXPECT_EQ(ok(host.call("save_settings", {{"patch", s.patch}})), expected) << s.patch.dump();
      EXPECT_TRUE(fs::exists(file)) << "written on every call: " << s.patch.dump();
    }
    EXPECT_EQ(ok(host.call("get_state"))["settings"], expected);
    EXPECT_EQ(host.finish(), 0);
  }
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"folder\": \"  /srv/music \",\n"
            "  \"save_mode\": \"same\",\n"
            "  \"format\": \"opus\",\n"
            "  \"bitrate\": 128,\n"
            "  \"sample_rate\": 44100,\n"
            "  \"channels\": 1,\n"
            "  \"parallel\": 8,\n"
            "  \"keep_tags\": false,\n"
            "  \"theme\": \"system\"\n"
            "}");
  HeadlessProcess again(headless_env(dir.path()));
  EXPECT_EQ(ok(again.call("get_state"))["settings"], expected);
}

TEST(HeadlessSettings, AnyBadFileGivesAllDefaults) {
  const std::vector<std::string> bad = {
      R"({"bitrate": "192", "theme": "dark"})",
      R"({"theme": "dark", "parallel": -1})",
      R"({"theme": "dark", "bitrate": 192.0})",
      R"({"theme": "dark", "theme": "ocean"})",
      R"({"theme": "dark"} {})",
      R"({"theme": "dark")",
      R"(["theme", "dark"])",
      "",
      "\xFF\xFE{}",
  };
  for (const std::string& text : bad) {
    TempDir dir;
    fs::create_directories(dir / "config/Tonefold");
    write_file(dir / "config/Tonefold/settings.json", text);
    HeadlessProcess host(headless_env(dir.path()));
    Json settings = ok(host.call("get_state"))["settings"];
    EXPECT_EQ(settings["theme"], "light") << text;
    EXPECT_EQ(settings["bitrate"], 192) << text;
    EXPECT_EQ(settings["folder"], (dir / "home/Music/Tonefold").string()) << text;
    EXPECT_EQ(host.finish(), 0);
    // The bad file stays until the next save replaces it.
    EXPECT_EQ(read_file(dir / "config/Tonefold/settings.json"), text);
  }
  TempDir dir;
  fs::create_directories(dir / "config/Tonefold/settings.json");  // a folder in its place
  HeadlessProcess host(headless_env(dir.path()));
  EXPECT_EQ(ok(host.call("get_state"))["settings"]["theme"], "light");
}

TEST(HeadlessHistory, ListRemoveClear) {
  TempDir dir;
  const fs::path file = dir / "config/Tonefold/history.json";
  fs::create_directories(dir / "out");
  write_file(dir / "out/a.mp3", "a");
  fs::create_directories(file.parent_path());
  Json stored = Json::array({
      {{"at", 3},
       {"bitrate", 192},
       {"file", (dir / "out/a.mp3").string()},
       {"format", "MP3"},
       {"name", "a.mp3"},
       {"size", 1},
       {"src", "/v/a.mp4"}},
      {{"at", 2}, {"name", "no file member"}},
      {{"at", 1},
       {"bitrate", 0},
       {"file", (dir / "out/gone.flac").string()},
       {"format", "FLAC"},
       {"name", "gone.flac"},
       {"size", 9},
       {"src", "/v/b.mp4"}},
  });
  write_file(file, stored.dump());

  HeadlessProcess host(headless_env(dir.path()));
  Json listed = ok(host.call("history_list"));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["exists"], true);
  EXPECT_EQ(listed[1], (Json{{"at", 2}, {"name", "no file member"}, {"exists", false}}));
  EXPECT_EQ(listed[2]["exists"], false);

  EXPECT_EQ(ok(host.call("history_remove", {{"file", (dir / "out/gone.flac").string()}})), nullptr);
  EXPECT_EQ(ok(host.call("history_remove", {{"file", (dir / "OUT/a.mp3").string()}})), nullptr);
  EXPECT_EQ(Json::parse(read_file(file)), Json::array({stored[0], stored[1]}));
  EXPECT_TRUE(fs::exists(dir / "out/a.mp3"));

  EXPECT_EQ(ok(host.call("history_clear")), nullptr);
  EXPECT_EQ(read_file(file), "[]");
  EXPECT_TRUE(fs::exists(dir / "out/a.mp3"));  // never touches the converted files
  EXPECT_EQ(ok(host.call("history_list")), Json::array());
}

TEST(HeadlessHistory, MalformedFileListsEmptyUntilReplaced) {
  for (const std::string& text : {std::string("{\"file\":\"/x\"}"), std::string("[{]")}) {
    TempDir dir;
    const fs::path file = dir / "config/Tonefold/history.json";
    fs::create_directories(file.parent_path());
    write_file(file, text);
    HeadlessProcess host(headless_env(dir.path()));
    EXPECT_EQ(ok(host.call("history_list")), Json::array()) << text;
    EXPECT_EQ(read_file(file), text);
    EXPECT_EQ(ok(host.call("history_remove", {{"file", "/x"}})), nullptr);
    EXPECT_EQ(read_file(file), "[]");
  }
}

TEST(HeadlessHistory, FiveThousandEntries) {
  TempDir dir;
  const fs::path file = dir / "config/Tonefold/history.json";
  fs::create_directories(file.parent_path());
  Json stored = Json::array();
  for (int i = 0; i < 5000; ++i)
    stored.push_back({{"at", 10000 - i},
                      {"bitrate", 192},
                      {"file", "/m/" + std::to_string(i)},
                      {"format", "MP3"},
                      {"name", std::to_string(i)},
                      {"size", i},
                      {"src", "/v/" + std::to_string(i)}});
  write_file(file, stored.dump());
  HeadlessProcess host(headless_env(dir.path()));
  Json listed = ok(host.call("history_list"));
  ASSERT_EQ(listed.size(), 5000u);
  EXPECT_EQ(listed[4999]["file"], "/m/4999");
  EXPECT_EQ(ok(host.call("history_remove", {{"file", "/m/2500"}})), nullptr);
  EXPECT_EQ(ok(host.call("history_list")).size(), 4999u);
}

}  // namespace
}  // namespace tf::test
