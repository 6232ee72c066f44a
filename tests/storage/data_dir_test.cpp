// Where the data, engine, output and update folders are, and the careful file replacement.

#include "storage/data_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "app/run_config.h"
#include "platform/folders.h"
#include "support/temp_dir.h"

namespace tf::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// This user's home folder in the user database, as the system's own tools read it.
std::string database_home() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(Folders, FollowTheXdgVariablesThenHome) {
  const std::string db = database_home();
  ASSERT_TRUE(db.starts_with("/")) << "this user has no absolute home folder: " << db;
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
      // No HOME, or an empty one: the user database's home folder, never the current folder.
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, db + "/.config",
       db + "/.local/share", db + "/.cache/Tonefold/updates"},
      {"", std::nullopt, std::nullopt, std::nullopt, db + "/.config", db + "/.local/share",
       db + "/.cache/Tonefold/updates"},
      {std::nullopt, "/c", std::nullopt, std::nullopt, "/c", db + "/.local/share",
       db + "/.cache/Tonefold/updates"},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home), config("XDG_CONFIG_HOME", c.config),
        data("XDG_DATA_HOME", c.data), cache("XDG_CACHE_HOME", c.cache);
    std::string label =
        "HOME=" + c.home.value_or("(unset)") + " XDG_CONFIG_HOME=" + c.config.value_or("(unset)");
    EXPECT_EQ(platform::config_base().value(), fs::path(c.config_base)) << label;
    EXPECT_EQ(platform::engine_base().value(), fs::path(c.engine_base)) << label;
    EXPECT_EQ(platform::update_cache_dir().value(), fs::path(c.update_cache)) << label;
  }
}

TEST(Folders, DefaultOutputFolderFallsBackToTheUserDatabase) {
  TempDir no_user_dirs;  // no user-dirs.dirs naming a Music folder
  ScopedEnv config("XDG_CONFIG_HOME", no_user_dirs.path().string());
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv home("HOME", value ? std::optional<std::string>(value) : std::nullopt);
    EXPECT_EQ(platform::default_output_folder().value(),
              fs::path(database_home()) / "Music/Tonefold");
  }
}

// A relative home folder would put every folder under whatever folder the program was started
// in: it is refused by name, for every folder that is built on it.
TEST(Folders, ARelativeHomeIsRefused) {
  const std::string refused =
      "The home folder \"here/me\" is not an absolute path. Set HOME to an absolute folder.";
  ScopedEnv home("HOME", "here/me"), config("XDG_CONFIG_HOME", std::nullopt),
      data("XDG_DATA_HOME", std::nullopt), cache("XDG_CACHE_HOME", std::nullopt);
  for (const Result<fs::path>& folder :
       {platform::config_base(), platform::engine_base(), platform::default_output_folder(),
        platform::update_cache_dir()}) {
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), refused);
  }
  const Result<RunConfig> run = RunConfig::from_environment();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), refused);
}

// The run configuration takes the folders and the variables as they are at start; nothing
// is created by reading them.
TEST(RunConfig, TakesTheFoldersAndVariablesOfTheEnvironment) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string()), config("XDG_CONFIG_HOME", (dir / "c").string()),
      data("XDG_DATA_HOME", (dir / "d").string()), cache("XDG_CACHE_HOME", std::nullopt);
  ScopedEnv ffmpeg("TFD_FFMPEG", "/opt/caf\xe9/ffmpeg"), log("TFD_LOG", std::nullopt),
      add("TFD_ADD", "/a|/b"), autoconvert("TFD_AUTOCONVERT", ""), page("TFD_PAGE", "hist\xffory"),
      update_url("TFD_UPDATE_URL", "https://u/m.json"), autoupdate("TFD_AUTOUPDATE", std::nullopt);
  const RunConfig c = RunConfig::from_environment().value();
  EXPECT_EQ(c.data_folder, dir / "c/Tonefold");
  EXPECT_EQ(c.engine_folder, dir / "d/Tonefold/engine");
  EXPECT_EQ(c.update_folder, dir / ".cache/Tonefold/updates");
  EXPECT_FALSE(fs::exists(dir / "c"));
  EXPECT_FALSE(fs::exists(dir / "d"));
  EXPECT_EQ(c.engine_override, "/opt/caf\xe9/ffmpeg");  // names a file: its bytes as they are
  EXPECT_EQ(c.log_file, std::nullopt);
  EXPECT_EQ(c.add, "/a|/b");
  EXPECT_TRUE(c.autoconvert);             // set to the empty value counts as set
  EXPECT_EQ(c.start_page, std::nullopt);  // not valid text: not set
  EXPECT_EQ(c.update_url, "https://u/m.json");
  EXPECT_FALSE(c.autoupdate);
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
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"history.json"});
}

TEST(DataDir, FailedTemporaryWriteLeavesTheTargetAlone) {
  TempDir dir;
  fs::path target = dir / "history.json";
  write_file(target, "[1]");
  {
    ScopedFileSizeLimit no_room(0);
    write_json_file(target, {Json(2)});
  }
  EXPECT_EQ(read_file(target), "[1]");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"history.json"});  // nothing left over
  replace_file(dir / "missing-folder/x.json", "{}");
  EXPECT_FALSE(fs::exists(dir / "missing-folder"));
}

// Two programs replacing the same file at once: every read by a third sees one writer's whole
// file, never a mix or a cut, and no temporary file stays behind.
TEST(DataDir, TwoWritersAtOnceNeverShowAPartialFile) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  const std::string texts[2] = {std::string(65536, 'a'), std::string(32768, 'b')};
  write_file(target, texts[0]);
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    if (writers[w] == 0) {
      for (int i = 0; i < 100; ++i) replace_file(target, texts[w]);
      ::_exit(0);
    }
    ASSERT_GT(writers[w], 0);
  }
  int partial = 0, reads = 0, running = 2;
  while (running > 0) {
    std::string seen = read_file(target);
    ++reads;
    if (seen != texts[0] && seen != texts[1]) ++partial;
    for (pid_t& w : writers)
      if (w > 0 && ::waitpid(w, nullptr, WNOHANG) == w) {
        w = 0;
        --running;
      }
  }
  EXPECT_EQ(partial, 0) << "of " << reads << " reads";
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
}

// Only a regular file is read, and only up to the limit; a FIFO without a writer or a device
// answers at once instead of blocking or never ending.
TEST(DataDir, ReadTextFileTakesOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  write_file(dir / "abc", "abc");
  write_file(dir / "empty", "");
  fs::create_symlink(dir / "abc", dir / "link-to-abc");
  fs::create_symlink("/dev/zero", dir / "zero");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directories(dir / "folder");
  struct Case {
    std::string name;
    std::size_t limit;
    std::optional<std::string> expected;
  };
  for (const Case& c : {Case{"abc", 3, "abc"}, Case{"abc", 2, std::nullopt}, Case{"empty", 0, ""},
                        Case{"link-to-abc", 10, "abc"}, Case{"zero", 10, std::nullopt},
                        Case{"fifo", 10, std::nullopt}, Case{"folder", 10, std::nullopt},
                        Case{"missing", 10, std::nullopt}})
    EXPECT_EQ(read_text_file(dir / c.name, c.limit), c.expected) << c.name << " " << c.limit;
}

TEST(DataDir, StaleTemporariesOfEndedWritersOnly) {
  TempDir dir;
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), self = std::to_string(::getpid());
  for (const std::string& name : std::vector<std::string>{
           "a.json.tmp-" + dead + "-1", "b.json.tmp-" + dead + "-7", "a.json.tmp-" + self + "-1",
           "a.json.tmp-" + dead + "-", "a.json.tmp-" + dead + "-1x", "c.json.tmp-" + dead + "-1",
           "a.json.tmp", "a.json"})
    write_file(dir / name, "x");
  fs::create_symlink(dir / "a.json", dir / ("a.json.tmp-" + dead + "-2"));
  fs::create_directories(dir / ("b.json.tmp-" + dead + "-3"));
  remove_stale_temporaries(dir.path(), {"a.json", "b.json"});
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"a.json.tmp-" + self + "-1", "a.json.tmp-" + dead + "-",
                                   "a.json.tmp-" + dead + "-1x", "c.json.tmp-" + dead + "-1",
                                   "a.json.tmp", "a.json", "a.json.tmp-" + dead + "-2",
                                   "b.json.tmp-" + dead + "-3"}));
}

}  // namespace
}  // namespace tf::test
