// Where the data, engine, output and update folders are, and the careful file replacement.

#include "storage/data_dir.h"

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "support/temp_dir.h"

namespace tf::test {
namespace {

namespace fs = std::filesystem;

TEST(Folders, FollowTheXdgVariablesThenHome) {
  struct Case {
    std::optional<std::string> home, config, data, cache;
    std::string config_base, engine_base, update_cache;
  };
  const std::vector<Case> cases = {
      {"/h", "/c", "/d", "/k", "/c", "/d", "/k/Tonefold/updates"},
      {"/h", std::nullopt, std::nullopt, std::nullopt, "/h/.config", "/h/.local/share",
       "/h/.cache/Tonefold/updates"},
      {"/h", "", "", "", "/h/.config", "/h/.local/share", "/h/.cache/Tonefold/updates"},
      {"/h", "rel/c", "rel/d", "rel/k", "/h/.config", "/h/.local/share",
       "/h/.cache/Tonefold/updates"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ".", "./Tonefold",
       "./Tonefold/updates"},
      {"", std::nullopt, std::nullopt, std::nullopt, ".", "./Tonefold", "./Tonefold/updates"},
      {std::nullopt, "/c", std::nullopt, std::nullopt, "/c", "/c/Tonefold", "/c/Tonefold/updates"},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home), config("XDG_CONFIG_HOME", c.config),
        data("XDG_DATA_HOME", c.data), cache("XDG_CACHE_HOME", c.cache);
    std::string label =
        "HOME=" + c.home.value_or("(unset)") + " XDG_CONFIG_HOME=" + c.config.value_or("(unset)");
    EXPECT_EQ(platform::config_base(), fs::path(c.config_base)) << label;
    EXPECT_EQ(platform::engine_base(), fs::path(c.engine_base)) << label;
    EXPECT_EQ(platform::update_cache_dir(), fs::path(c.update_cache)) << label;
  }
}

TEST(Folders, DefaultOutputFolderIsRelativeWithoutHome) {
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(platform::default_output_folder(), fs::path("Music/Tonefold"));
}

TEST(DataDir, IsCreatedWithItsParentsOnEveryCall) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "a/b").string());
  EXPECT_EQ(data_dir(), dir / "a/b/Tonefold");
  EXPECT_TRUE(fs::is_directory(dir / "a/b/Tonefold"));
  fs::remove_all(dir / "a");
  (void)data_dir();
  EXPECT_TRUE(fs::is_directory(dir / "a/b/Tonefold"));
}

TEST(DataDir, TemporarySiblingNames) {
  struct Case {
    std::string target, tmp;
  };
  for (const Case& c :
       {Case{"/d/history.json", "/d/history.json.tmp"},
        Case{"/d/settings.json", "/d/settings.json.tmp"}, Case{"/d/plain", "/d/plain.json.tmp"},
        Case{"/d/.hidden", "/d/.hidden.json.tmp"}, Case{"/d/a.b.c", "/d/a.b.json.tmp"}})
    EXPECT_EQ(temp_sibling(c.target), fs::path(c.tmp)) << c.target;
}

TEST(DataDir, WriteJsonFileReplacesTheWholeFile) {
  TempDir dir;
  fs::path target = dir / "history.json";
  write_json_file(target, {});
  EXPECT_EQ(read_file(target), "[]");
  write_json_file(target, {Json{{"b", 1}, {"a", "x y"}}, Json(1.5), Json::array({1, "2"})});
  EXPECT_EQ(read_file(target), R"([{"a":"x y","b":1},1.5,[1,"2"]])");
  EXPECT_FALSE(fs::exists(dir / "history.json.tmp"));
}

TEST(DataDir, FailedTemporaryWriteLeavesTheTargetAlone) {
  TempDir dir;
  fs::path target = dir / "history.json";
  write_file(target, "[1]");
  fs::create_directories(dir / "history.json.tmp");
  write_json_file(target, {Json(2)});
  EXPECT_EQ(read_file(target), "[1]");
  replace_file(dir / "missing-folder/x.json", "{}");
  EXPECT_FALSE(fs::exists(dir / "missing-folder"));
}

}  // namespace
}  // namespace tf::test
