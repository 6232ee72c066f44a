// The settings store in-process: parsing settings.json, the patch rules, the file's bytes.

#include "storage/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/files.h"
#include "storage/data_dir.h"
#include "support/temp_dir.h"

namespace tf::test {
namespace {

namespace fs = std::filesystem;

// The default output folder of these tests' runs.
const fs::path kMusic = "/home/someone/Music/Tonefold";

// An absolute folder on this system ("/a"; on Windows with the drive of the working folder).
std::string absolute_folder(const char* name) {
  // Normalised, so the text is the same each time it is built and can stand both in a patch and in
  // the record expected from it. PatchRules needs absolute paths because a save refuses a relative
  // one.
  return platform::path_text(fs::absolute(fs::path("/") / name).lexically_normal());
}

// The output folder is passed in, so the expected records come out the same whatever music folder
// the machine running the tests has.
Settings defaults() {
  return Settings::defaults(kMusic);
}

// Starts from fresh defaults on each call and returns a copy, so an expected record differs from
// the defaults only in what `change` sets. Comparing whole records then also catches a field that
// moved when it should not have.
Settings with(const std::function<void(Settings&)>& change) {
  Settings s = defaults();
  change(s);
  return s;
}

// A file is taken whole or not at all: a wrong type, a repeated key at any depth or bytes after
// the object give nullopt. A value of the right type is loaded even when a patch could not set it,
// and missing keys come from the defaults passed in.
TEST(SettingsParse, AcceptsOnlyWhollyValidFiles) {
  struct Case {
    std::string text;
    std::optional<Settings> expected;
  };
  // The local name hides the function from its own initialiser onwards, so the call has to be
  // qualified; a plain defaults() here would mean the variable being declared.
  const Settings defaults = test::defaults();
  const std::vector<Case> cases = {
      {"{}", defaults},
      {" \n\t{}\r\n ", defaults},
      {R"({"parallel": 5})", with([](Settings& s) { s.parallel = 5; })},
      {R"({"unknown": [1, {"a": 1, "a": 2}], "theme": "dark"})",
       with([](Settings& s) { s.theme = "dark"; })},
      // Loaded as they are, although save_settings would refuse them.
      {R"({"theme": "neon", "format": "xyz", "parallel": 99, "sample_rate": 1, "folder": ""})",
       with([](Settings& s) {
         // Values arrive unchanged, without the limits a patch goes through: 99 stays 99 here,
         // while PatchRules shows a patch with parallel 20 stored as 8.
         s.theme = "neon";
         s.format = "xyz";
         s.parallel = 99;
         s.sample_rate = 1;
         s.folder = "";
       })},
      {R"({"bitrate": 4294967295, "parallel": 18446744073709551615})", with([](Settings& s) {
         // The largest number each field accepts from a file: 2^32 - 1 for the bitrate and 2^64 -
         // 1 for parallel. One more for the bitrate, 4294967296, is among the refused texts below.
         s.bitrate = 4294967295u;
         s.parallel = 18446744073709551615ull;
       })},
      {R"({"folder": "C:\\Music\\Tonefold", "keep_tags": false, "save_mode": "same"})",
       with([](Settings& s) {
         // Both JSON and C++ double the backslashes, so the folder really holds single ones. It is
         // kept as plain text, so a Windows path loads on other systems too.
         s.folder = "C:\\Music\\Tonefold";
         s.keep_tags = false;
         s.save_mode = "same";
       })},
      // A file of a Tonefold before keep_folders: its default. A key this one does not know
      // (written by a later Tonefold) is passed over.
      {R"({"keep_folders": false})", with([](Settings& s) { s.keep_folders = false; })},
      {R"({"theme": "dark", "keep_tags": false})", with([](Settings& s) {
         s.theme = "dark";
         s.keep_tags = false;
       })},
      {R"({"keep_folders": true, "a_later_setting": {"x": [1]}})", defaults},
      // Any fault gives nothing at all, also for the fields that were valid.
      {R"({"keep_folders": "false", "theme": "dark"})", std::nullopt},
      {R"({"keep_folders": 0})", std::nullopt},
      {R"({"keep_folders": null})", std::nullopt},
      {R"({"keep_folders": true, "keep_folders": false})", std::nullopt},
      // A loudness target this version does not offer loads (the conversion takes it as off).
      {R"({"loudness": -14})", with([](Settings& s) { s.loudness = -14; })},
      {R"({"loudness": -18, "theme": "dark"})", with([](Settings& s) {
         s.loudness = -18;
         s.theme = "dark";
       })},
      {R"({"loudness": "-14", "theme": "dark"})", std::nullopt},
      // A rule a later version may add loads (the conversion takes it as the default); a
      // value of the wrong type fails the file.
      {R"({"existing": "skip", "after": "trash", "side_files": false, "keep_lossy": true})",
       with([](Settings& s) {
         // Each of these four differs from its default (rename, keep, true, false), so a key that
         // the parser dropped would show.
         s.existing = "skip";
         s.after = "trash";
         s.side_files = false;
         s.keep_lossy = true;
       })},
      {R"({"existing": "ask"})", with([](Settings& s) { s.existing = "ask"; })},
      {R"({"existing": 1, "theme": "dark"})", std::nullopt},
      {R"({"after": null})", std::nullopt},
      {R"({"keep_lossy": "yes"})", std::nullopt},
      {R"({"loudness": -14.0})", std::nullopt},
      {R"({"loudness": true})", std::nullopt},
      {R"({"loudness": 2147483648})", std::nullopt},
      {R"({"loudness": -2147483649})", std::nullopt},
      // Watched folders: the file's list is taken as it is; any fault in it fails the file.
      {R"({"watch": [{"path": "/in", "subfolders": true}, {"path": "rel", "subfolders": false}]})",
       with([](Settings& s) {
         // The relative path "rel" loads from a file, although a patch that holds a relative path
         // changes nothing (see PatchRules).
         s.watch = {{"/in", true}, {"rel", false}};
       })},
      {R"({"watch": []})", defaults},
      {R"({"watch": [{"path": "/in"}]})", std::nullopt},
      {R"({"watch": [{"path": "", "subfolders": true}]})", std::nullopt},
      {R"({"watch": [{"path": 1, "subfolders": true}]})", std::nullopt},
      {R"({"watch": [{"path": "/in", "subfolders": 1}]})", std::nullopt},
      {R"({"watch": {"path": "/in", "subfolders": true}})", std::nullopt},
      {R"({"watch": ["/in"]})", std::nullopt},
      {R"({"bitrate": "192", "theme": "dark"})", std::nullopt},
      {R"({"bitrate": 192.0})", std::nullopt},
      {R"({"bitrate": 1e3})", std::nullopt},
      {R"({"bitrate": -5})", std::nullopt},
      {R"({"bitrate": 4294967296})", std::nullopt},
      {R"({"channels": null})", std::nullopt},
      {R"({"keep_tags": 1})", std::nullopt},
      {R"({"folder": 7})", std::nullopt},
      {R"({"theme": "dark", "theme": "light"})", std::nullopt},
      {R"({"x": 1, "x": 2})", std::nullopt},
      {R"({} trailing)", std::nullopt},
      {std::string(R"({"theme": "dark"})") + '\0' + "trailing", std::nullopt},
      {R"({}{})", std::nullopt},
      {R"({"theme": "dark")", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
      {"null", std::nullopt},
      {"\"{}\"", std::nullopt},
  };
  // The rows carry no label, so the text itself is printed to tell which one failed.
  for (const Case& c : cases) EXPECT_EQ(parse_settings(c.text, defaults), c.expected) << c.text;
}

class SettingsFiles : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from `dir`, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  fs::path file = dir / "Tonefold/settings.json";

  // The folder is there before each test of this class. Saving without it is left to the
  // SettingsDataFolder tests, which do not use this fixture.
  void SetUp() override { fs::create_directories(file.parent_path()); }
  // Reads the disk anew on every call, so it shows what the next start would find, whatever a
  // SharedSettings holds in memory.
  Settings load() const { return load_settings(file, defaults()); }
};

TEST_F(SettingsFiles, BadOrMissingFileGivesDefaults) {
  EXPECT_EQ(load(), defaults());
  EXPECT_FALSE(fs::exists(file));  // the defaults are never written on their own

  fs::create_directories(file);  // a folder where the file should be
  EXPECT_EQ(load(), defaults());
  // Works because the folder is still empty; it has to go so that a real file can take the name.
  fs::remove(file);

  write_file(file, R"({"parallel": 5, "theme": "ocean"})");
  EXPECT_EQ(load(), with([](Settings& s) {
              s.parallel = 5;
              s.theme = "ocean";
            }));
  // The bitrate is a string, so the valid parallel of 5 is lost with it and the default of 3 comes
  // back.
  write_file(file, R"({"parallel": 5, "bitrate": "192"})");
  EXPECT_EQ(load(), defaults());
}

// Each key of a patch is judged alone, unlike a file, where one fault loses everything. Whole
// numbers outside the range of bitrate (8 to 1536) or parallel (1 to 8) move to the nearest end; a
// wrong type or a value not on offer leaves that field as it was.
TEST_F(SettingsFiles, PatchRules) {
  struct Case {
    Json patch;
    std::function<void(Settings&)> change;  // what the patch does to the defaults
  };
  auto nothing = [](Settings&) {};
  // A braced list of pairs that start with a string becomes a JSON object, so real arrays need
  // Json::array. The sample rate 4294967296 + 44100 would look like a valid 44100 if it were cut
  // to 32 bits before the check, so it must change nothing.
  const std::vector<Case> cases = {
      {{{"bitrate", 5000}}, [](Settings& s) { s.bitrate = 1536; }},
      {{{"bitrate", 0}}, [](Settings& s) { s.bitrate = 8; }},
      {{{"bitrate", 7}}, [](Settings& s) { s.bitrate = 8; }},
      {{{"bitrate", 320}}, [](Settings& s) { s.bitrate = 320; }},
      {{{"bitrate", 18446744073709551615ull}}, [](Settings& s) { s.bitrate = 1536; }},
      {{{"bitrate", -5}}, nothing},
      {{{"bitrate", 192.5}}, nothing},
      {Json::parse(R"({"bitrate": 192.0})"), nothing},
      {Json::parse(R"({"bitrate": 1e3})"), nothing},
      {{{"bitrate", "256"}}, nothing},
      {{{"parallel", 0}}, [](Settings& s) { s.parallel = 1; }},
      {{{"parallel", 20}}, [](Settings& s) { s.parallel = 8; }},
      {{{"parallel", 5}}, [](Settings& s) { s.parallel = 5; }},
      {{{"sample_rate", 44100}}, [](Settings& s) { s.sample_rate = 44100; }},
      {{{"sample_rate", 8000}}, [](Settings& s) { s.sample_rate = 8000; }},
      {{{"sample_rate", 96000}}, [](Settings& s) { s.sample_rate = 96000; }},
      {{{"sample_rate", 44000}}, nothing},
      {{{"sample_rate", 4294967296 + 44100ull}}, nothing},
      {{{"channels", 2}}, [](Settings& s) { s.channels = 2; }},
      {{{"channels", 3}}, nothing},
      {{{"keep_tags", false}}, [](Settings& s) { s.keep_tags = false; }},
      {{{"keep_tags", 0}}, nothing},
      {{{"keep_folders", false}}, [](Settings& s) { s.keep_folders = false; }},
      {{{"keep_folders", true}}, nothing},
      {{{"keep_folders", 0}}, nothing},
      {{{"keep_folders", "false"}}, nothing},
      {{{"keep_folders", false}, {"keep_tags", false}, {"theme", "neon"}},
       [](Settings& s) {
         // The unknown theme in the same patch is passed over without stopping the two valid keys.
         s.keep_folders = false;
         s.keep_tags = false;
       }},
      {{{"theme", "system"}}, [](Settings& s) { s.theme = "system"; }},
      {{{"theme", "aurora"}}, [](Settings& s) { s.theme = "aurora"; }},
      {{{"theme", "Dark"}}, nothing},
      {{{"theme", "neon"}}, nothing},
      {{{"folder", "   \t "}}, nothing},
      {{{"folder", ""}}, nothing},
      {{{"folder", "  /srv/music  "}}, [](Settings& s) { s.folder = "  /srv/music  "; }},
      {{{"save_mode", "same"}}, [](Settings& s) { s.save_mode = "same"; }},
      {{{"save_mode", "Same"}}, nothing},
      {{{"format", "dts"}}, [](Settings& s) { s.format = "dts"; }},
      {{{"format", "xyz"}}, nothing},
      {{{"format", "MP3"}}, nothing},
      {{{"format", "opus"}, {"bitrate", 128}},
       [](Settings& s) {
         s.format = "opus";
         s.bitrate = 128;
       }},
      {{{"format", "flac"}}, [](Settings& s) { s.format = "flac"; }},  // bitrate untouched
      {{{"loudness", -23}}, [](Settings& s) { s.loudness = -23; }},
      {{{"loudness", -16}}, [](Settings& s) { s.loudness = -16; }},
      {{{"loudness", -14}}, [](Settings& s) { s.loudness = -14; }},
      {{{"loudness", 0}}, nothing},  // already off
      {{{"loudness", -18}}, nothing},
      {{{"loudness", 14}}, nothing},
      {{{"loudness", "-14"}}, nothing},
      {Json::parse(R"({"loudness": -14.0})"), nothing},
      {{{"loudness", 18446744073709551615ull}}, nothing},
      {{{"existing", "skip"}}, [](Settings& s) { s.existing = "skip"; }},
      {{{"existing", "replace"}}, [](Settings& s) { s.existing = "replace"; }},
      {{{"existing", "overwrite"}}, nothing},
      {{{"existing", "Skip"}}, nothing},
      {{{"existing", true}}, nothing},
      {{{"after", "trash"}}, [](Settings& s) { s.after = "trash"; }},
      {{{"after", "delete"}}, nothing},
      {{{"after", 1}}, nothing},
      {{{"side_files", false}}, [](Settings& s) { s.side_files = false; }},
      {{{"side_files", "false"}}, nothing},
      {{{"keep_lossy", true}}, [](Settings& s) { s.keep_lossy = true; }},
      {{{"keep_lossy", 1}}, nothing},
      {{{"watch", Json::array({{{"path", absolute_folder("a")}, {"subfolders", true}},
                               {{"path", absolute_folder("b")}, {"subfolders", false}},
                               {{"path", absolute_folder("a")}, {"subfolders", false}}})}},
       [](Settings& s) {
         // The first entry for a path wins: "a" keeps subfolders true although it comes again with
         // false, and the order stays. The list of kMaxWatchedFolders + 1 equal entries below is
         // refused, so the length is checked before repeats are dropped.
         s.watch = {{absolute_folder("a"), true}, {absolute_folder("b"), false}};  // a path once
       }},
      {{{"watch", Json::array({{{"path", "relative"}, {"subfolders", true}}})}}, nothing},
      {{{"watch", Json::array({{{"path", absolute_folder("a")}}})}}, nothing},
      {{{"watch",
         Json::array({{{"path", absolute_folder("a") + std::string(kMaxWatchedPathBytes, 'a')},
                       {"subfolders", false}}})}},
       nothing},
      {{{"watch",
         Json(std::vector<Json>(kMaxWatchedFolders + 1,
                                Json{{"path", absolute_folder("a")}, {"subfolders", false}}))}},
       nothing},
      {{{"watch", "/a"}}, nothing},
      {{{"unknown", 1}, {"theme", "dark"}}, [](Settings& s) { s.theme = "dark"; }},
      {Json::array({1, 2}), nothing},
      {"theme", nothing},
      {nullptr, nothing},
  };
  for (const Case& c : cases) {
    // A new store for each case, so no patch builds on the one before it.
    SharedSettings shared(defaults(), file);
    // Without this, the text read below could be left over from the previous case; now it can only
    // come from this save.
    fs::remove(file);
    Settings expected = with(c.change);
    // The answer is the full record after the patch, not just the keys that were sent.
    nlohmann::ordered_json answer = shared.save(c.patch);
    EXPECT_EQ(shared.copy(), expected) << c.patch.dump();
    EXPECT_EQ(answer, settings_to_json(expected)) << c.patch.dump();
    // Written on every call, also when nothing changed.
    EXPECT_EQ(read_file(file), settings_file_text(expected)) << c.patch.dump();
  }
  // The last save must leave nothing behind under its temporary name.
  EXPECT_FALSE(fs::exists(temp_sibling(file)));
}

// In PatchRules a loudness of 0 meets a record that is already off. Here it has to replace -16,
// both in the answer and on the disk.
TEST_F(SettingsFiles, LoudnessTurnsOffAgainAndSurvivesARestart) {
  SharedSettings shared(defaults(), file);
  EXPECT_EQ(shared.save(Json{{"loudness", -16}})["loudness"], -16);
  EXPECT_EQ(load().loudness, -16);
  EXPECT_EQ(shared.save(Json{{"loudness", 0}})["loudness"], 0);
  EXPECT_EQ(load().loudness, 0);
}

// Pins the key order, the two-space indent, the missing newline at the end and the escaping:
// quote, backslash and tab are escaped, while ü and ï stay as plain UTF-8.
TEST_F(SettingsFiles, FileLayoutIsExact) {
  SharedSettings shared(defaults(), file);
  (void)shared.save(Json{{"folder", "/home/ünï/\"Mu\\sic\"\t"}, {"format", "opus"}});
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"folder\": \"/home/ünï/\\\"Mu\\\\sic\\\"\\t\",\n"
            "  \"save_mode\": \"folder\",\n"
            "  \"format\": \"opus\",\n"
            "  \"bitrate\": 192,\n"
            "  \"sample_rate\": 0,\n"
            "  \"channels\": 0,\n"
            "  \"parallel\": 3,\n"
            "  \"keep_tags\": true,\n"
            "  \"theme\": \"light\",\n"
            "  \"keep_folders\": true,\n"
            "  \"loudness\": 0,\n"
            "  \"existing\": \"rename\",\n"
            "  \"side_files\": true,\n"
            "  \"after\": \"keep\",\n"
            "  \"keep_lossy\": false,\n"
            "  \"watch\": []\n"
            "}");
  // The escaped folder must also read back to the very same text.
  EXPECT_EQ(load(), shared.copy());
}

TEST_F(SettingsFiles, UnwritableFileStillChangesTheRecord) {
#ifdef _WIN32
  GTEST_SKIP() << kNoFileSizeLimit;
#endif
  fs::create_directories(dir / "Tonefold");
  write_file(file, R"({"theme": "ocean"})");
  // Starts from the file's own "ocean", so memory and disk agree before the save that cannot be
  // written.
  SharedSettings shared(load(), file);
  nlohmann::ordered_json answer;
  {
    // The limit ends with this block, so the checks below run without it.
    ScopedFileSizeLimit no_room(0);  // the temporary file cannot be written
    answer = shared.save(Json{{"theme", "dark"}});
  }
  // The failed write is not reported in the answer: the caller gets the new theme, and it holds
  // until the program ends.
  EXPECT_EQ(answer["theme"], "dark");
  EXPECT_EQ(shared.copy().theme, "dark");
  EXPECT_EQ(read_file(file), R"({"theme": "ocean"})");  // the old file is intact
  // Exactly one entry, settings.json itself, so no half-written temporary file stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Tonefold"), fs::directory_iterator()), 1);
}

TEST(SettingsDataFolder, NotCreatableIsIgnored) {
  TempDir dir;
  // A regular file where a parent folder should be, so nothing can be created below it.
  write_file(dir / "blocker", "");
  const fs::path file = dir / "blocker" / "Tonefold" / "settings.json";
  EXPECT_EQ(load_settings(file, defaults()), defaults());
  SharedSettings shared(defaults(), file);
  // The save must neither throw nor lose the change, although it has nowhere to write.
  EXPECT_EQ(shared.save(Json{{"parallel", 2}})["parallel"], 2);
}

// The data folder may go while the program runs: the next save makes it again.
TEST(SettingsDataFolder, ASaveMakesTheFolderAgain) {
  TempDir dir;
  const fs::path file = dir / "config" / "Tonefold" / "settings.json";
  SharedSettings shared(defaults(), file);
  (void)shared.save(Json{{"parallel", 2}});
  // Takes the file away with its folder, so the value read at the end cannot come from the first
  // save.
  fs::remove_all(dir / "config");
  (void)shared.save(Json{{"parallel", 4}});
  // 4 is neither the default of 3 nor the earlier 2, so only the second save can have put it
  // there.
  EXPECT_EQ(load_settings(file, defaults()).parallel, 4u);
}

// Changing the record and writing the file must happen in the same order for all threads.
// Otherwise an older record could reach the disk last, and the file would differ from memory.
TEST_F(SettingsFiles, ConcurrentSavesLeaveTheLastRecordInTheFile) {
  SharedSettings shared(defaults(), file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it. `shared` is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // All values are in range, so none is moved to a limit: parallel stays within 1 to 8 and the
      // bitrate within 8 to 347. Each of the 160 saves has its own bitrate, so a stale file shows;
      // t = 2 and i = 7 give parallel 2 and bitrate 215.
      for (int i = 0; i < 40; ++i)
        (void)shared.save(Json{{"parallel", 1 + (t + i) % 8}, {"bitrate", 8 + t * 100 + i}});
    });
  }
  for (auto& t : threads) t.join();
  // Which save comes last is left open; the file only has to match the record that memory ended
  // with.
  EXPECT_EQ(read_file(file), settings_file_text(shared.copy()));
}

}  // namespace
}  // namespace tf::test
