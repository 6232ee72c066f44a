// Settings and history through the headless host, as the page would use them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include "base/hex.h"
#include "support/headless_process.h"
#include "support/history_listing.h"
#include "support/media.h"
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
        {{{"keep_folders", "no"}}, Json::object()},
        {{{"keep_folders", false}}, {{"keep_folders", false}}},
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
            "  \"theme\": \"system\",\n"
            "  \"keep_folders\": false,\n"
            "  \"loudness\": 0,\n"
            "  \"existing\": \"rename\",\n"
            "  \"side_files\": true,\n"
            "  \"after\": \"keep\",\n"
            "  \"keep_lossy\": false,\n"
            "  \"watch\": []\n"
            "}");
  HeadlessProcess again(headless_env(dir.path()));
  EXPECT_EQ(ok(again.call("get_state"))["settings"], expected);
}

TEST(HeadlessSettings, AnyBadFileGivesAllDefaults) {
  const std::vector<std::string> bad = {
      R"({"bitrate": "192", "theme": "dark"})",
      R"({"theme": "dark", "parallel": -1})",
      R"({"theme": "dark", "bitrate": 192.0})",
      R"({"theme": "dark", "keep_folders": 1})",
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
  // One entry whose file exists, one without a `file` member and one whose file was never created,
  // in that order, so the three ways of working out `exists` are covered.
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
  // Entries need not be complete: this one is listed with the members it has, and `exists` is
  // false for want of a path.
  EXPECT_EQ(listed[1], (Json{{"at", 2}, {"name", "no file member"}, {"exists", false}}));
  EXPECT_EQ(listed[2]["exists"], false);

  EXPECT_EQ(ok(host.call("history_remove", {{"file", (dir / "out/gone.flac").string()}})), nullptr);
  // The path differs from the first entry's just in case, so it matches nothing. Removing what is
  // not there still answers null, not an error.
  EXPECT_EQ(ok(host.call("history_remove", {{"file", (dir / "OUT/a.mp3").string()}})), nullptr);
  // The entry for gone.flac is gone and the others are as they were stored. `exists` is worked out
  // for the listing and does not find its way into the file.
  EXPECT_EQ(Json::parse(read_file(file)), Json::array({stored[0], stored[1]}));
  EXPECT_TRUE(fs::exists(dir / "out/a.mp3"));

  EXPECT_EQ(ok(host.call("history_clear")), nullptr);
  // Clearing leaves a file with an empty array rather than deleting it.
  EXPECT_EQ(read_file(file), "[]");
  EXPECT_TRUE(fs::exists(dir / "out/a.mp3"));  // never touches the converted files
  EXPECT_EQ(ok(host.call("history_list")), Json::array());
}

// The listing line is exactly what the host printed when it wrote the listed entries out as a
// value: the same bytes for members around `exists`, a stored `exists`, escapes and bare values.
TEST(HeadlessHistory, ListingLineIsTheEntriesWrittenOut) {
  TempDir dir;
  const fs::path file = dir / "config/Tonefold/history.json";
  fs::create_directories(file.parent_path());
  write_file(dir / "here.mp3", "x");
  const std::string here = (dir / "here.mp3").string();
  // Written by hand so that its exact bytes are known. It holds an entry whose file exists, the
  // bare value 7, an entry that claims `exists` is true for a missing file and has another
  // `exists` nested in `zz`, and one with `Exists` in a different case. In the raw string \t is a
  // JSON escape, not a tab. The path is pasted in unescaped, which works as long as the temporary
  // folder's name has no quotes or backslashes.
  const std::string text =
      R"([{"at":2,"bitrate":192,"file":")" + here +
      R"(","format":"MP3","name":"Ünïcödé \"quoted\" 🎵","size":1,"src":"/v/a\tb"},7,)" +
      R"({"exists":true,"file":"/nowhere/gone.mp3","zz":{"exists":1}},{"Exists":0,"at":1}])";
  write_file(file, text);
  HeadlessProcess host(headless_env(dir.path()));
  // Sent as a raw line with a text id, so that the whole answer, id included, can be predicted.
  host.send_line(R"({"id":"list","cmd":"history_list"})");
  ASSERT_TRUE(host.next_answer());
  const std::string expected = R"({"id":"list","ok":)" + listing_by_value(text) + "}";
  // Looks through all lines read so far, because events share the output with the answers and may
  // stand before or after this one.
  EXPECT_NE(std::find(host.lines().begin(), host.lines().end(), expected), host.lines().end())
      << expected;
}

TEST(HeadlessHistory, MalformedFileListsEmptyUntilReplaced) {
  // The first text is valid JSON but not an array; the second is not valid JSON. Both count as an
  // empty history.
  for (const std::string& text : {std::string("{\"file\":\"/x\"}"), std::string("[{]")}) {
    TempDir dir;
    const fs::path file = dir / "config/Tonefold/history.json";
    fs::create_directories(file.parent_path());
    write_file(file, text);
    HeadlessProcess host(headless_env(dir.path()));
    EXPECT_EQ(ok(host.call("history_list")), Json::array()) << text;
    // Listing only reads, so the unusable text is still there. Removing an entry is a write, and
    // it replaces the text with an empty array although there was nothing to remove.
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
  // `at` falls as the index rises, from 10000 to 5001, so the newest entry comes first. The file
  // name carries the index, which ties a listed entry to its place.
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
  // The last entry stored is also the last one listed: the order is kept and the tail is not cut
  // off.
  EXPECT_EQ(listed[4999]["file"], "/m/4999");
  // Takes an entry from the middle, so exactly one must be missing afterwards.
  EXPECT_EQ(ok(host.call("history_remove", {{"file", "/m/2500"}})), nullptr);
  EXPECT_EQ(ok(host.call("history_list")).size(), 4999u);
}

// history_page through the host: one page of the listing, newest first, searched in the core;
// bad arguments are refused with their reason.
TEST(HeadlessHistory, PagesOfTheListing) {
  TempDir dir;
  const fs::path file = dir / "config/Tonefold/history.json";
  fs::create_directories(file.parent_path());
  Json stored = Json::array();
  for (int i = 0; i < 300; ++i)
    stored.push_back({{"at", 10000 - i},
                      {"file", "/m/" + std::to_string(i) + ".mp3"},
                      {"format", "MP3"},
                      {"name", std::to_string(i) + ".mp3"},
                      {"src", i % 2 ? "/v/Odd " + std::to_string(i) : "/v/even"}});
  write_file(file, stored.dump());
  HeadlessProcess host(headless_env(dir.path()));
  Json page = ok(host.call("history_page", {{"offset", 10}, {"limit", 2}}));
  EXPECT_EQ(page["total"], 300);
  EXPECT_EQ(page["count"], 300);
  ASSERT_EQ(page["entries"].size(), 2u);
  EXPECT_EQ(page["entries"][0]["file"], "/m/10.mp3");
  EXPECT_EQ(page["entries"][1]["exists"], false);
  page = ok(host.call("history_page", {{"query", "odd 29"}}));
  EXPECT_EQ(page["total"], 6);  // 29 and 291 to 299, odd ones
  EXPECT_EQ(page["entries"][0]["file"], "/m/29.mp3");
  EXPECT_EQ(ok(host.call("history_page", {}))["entries"].size(), 100u);
  EXPECT_EQ(ok(host.call("history_page", {{"limit", 100000}}))["entries"].size(), 300u);
  const std::vector<std::pair<Json, std::string>> bad = {
      {{{"offset", -1}},
       "invalid args `offset` for command `history_page`: expected an unsigned integer, found an "
       "integer"},
      {{{"query", 5}},
       "invalid args `query` for command `history_page`: expected a string, found an integer"},
      {{{"query", std::string(2000, 'q')}},
       "invalid args `query` for command `history_page`: the text is longer than 1024 bytes"},
  };
  for (const auto& [args, error] : bad)
    EXPECT_EQ(host.call("history_page", args).value("err", ""), error)
        << args.dump(0).substr(0, 80);
  EXPECT_EQ(host.finish(), 0);
}

// The remembered queue through the host: what was saved is what get_queue answers, in this
// run and the next; a converted row is not kept; a damaged file is an empty queue that the
// next save replaces.
TEST(HeadlessQueue, SavedRowsComeBackAfterARestart) {
  TempDir dir;
  const fs::path file = dir / "config/Tonefold/queue.json";
  const Json rows = Json::parse(R"([
    {"id":1,"path":"/v/b.mkv","track":1,"status":"wait"},
    {"id":2,"path":"/v/a.mp4","track":0,"status":"done"},
    {"id":3,"path":"/v/c.mov","track":0,"status":"error","error":"The disk is full."},
    {"id":4,"path":"/v/d.mp4","track":2,"status":"cancelled","error":"dropped"},
    {"id":5,"path":"/v/e.mp4","status":"work"}])");
  const Json remembered = Json::parse(R"([
    {"path":"/v/b.mkv","track":1,"status":"ready"},
    {"path":"/v/c.mov","track":0,"status":"error","error":"The disk is full."},
    {"path":"/v/d.mp4","track":2,"status":"cancelled"},
    {"path":"/v/e.mp4","track":0,"status":"ready"}])");
  {
    HeadlessProcess host(headless_env(dir.path()));
    EXPECT_EQ(ok(host.call("get_queue")), Json::array());
    EXPECT_EQ(ok(host.call("save_queue", {{"rows", rows}})), nullptr);
    EXPECT_EQ(ok(host.call("get_queue")), remembered);
    EXPECT_EQ(host.finish(), 0);
  }
  {
    HeadlessProcess host(headless_env(dir.path()));
    EXPECT_EQ(ok(host.call("get_queue")), remembered);
    EXPECT_EQ(ok(host.call("save_queue", {{"rows", Json::array()}})), nullptr);
    EXPECT_EQ(host.finish(), 0);
  }
  EXPECT_EQ(Json::parse(read_file(file))["rows"], Json::array());
  write_file(file, R"([{"path":["/v/a.mp4"],"status":"ready"}])");
  HeadlessProcess host(headless_env(dir.path()));
  EXPECT_EQ(ok(host.call("get_queue")), Json::array());
  EXPECT_EQ(ok(host.call("save_queue", {{"rows", rows}})), nullptr);
  EXPECT_EQ(host.finish(), 0);
  EXPECT_EQ(Json::parse(read_file(file))["rows"].size(), 4u);
}

// A file that came in through a dropped folder converts into that folder's tree in the output
// folder, also when its row comes back after a restart: the folder (bytes, here with a subfolder
// whose name is not UTF-8) is remembered with the row and given back by the listed probe.
TEST(HeadlessQueue, RowsKeepTheFolderTheyCameInThroughAfterARestart) {
  TempDir dir;
  const std::string sub = "CD \xff";  // not UTF-8
  copy_media(Media::mp3_with_cover, dir / "Lib" / sub / "song.mp3");
  auto env = headless_env(dir.path());
  env["TFD_FFMPEG"] = "/usr/bin/ffmpeg";
  const std::string shown_folder = "Lib/CD \xef\xbf\xbd";  // the page's text of the folder
  {
    HeadlessProcess host(env);
    const Json recs = ok(host.call("probe_files", {{"paths", {(dir / "Lib").string()}}}));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["folder"], shown_folder);
    const Json rows = {{{"id", recs[0]["id"]}, {"path", recs[0]["path"]}, {"status", "ready"}}};
    EXPECT_EQ(ok(host.call("save_queue", {{"rows", rows}})), nullptr);
    EXPECT_EQ(host.finish(), 0);
  }
  const Json file = Json::parse(read_file(dir / "config/Tonefold/queue.json"))["rows"];
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].value("path_hex", ""), to_hex((dir / "Lib" / sub / "song.mp3").string()));
  EXPECT_EQ(file[0].value("folder_hex", ""), to_hex("Lib/" + sub));

  HeadlessProcess host(env);
  const Json queue = ok(host.call("get_queue"));
  ASSERT_EQ(queue.size(), 1u);
  const Json recs = ok(host.call("probe_files", {{"paths", {queue[0]["path"]}}, {"listed", true}}));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["folder"], shown_folder);
  const fs::path out = dir / "out";
  ASSERT_TRUE(
      ok(host.call("save_settings", {{"patch", {{"format", "wav"}, {"folder", out.string()}}}}))
          .is_object());
  const Json items = {{{"id", recs[0]["id"]}, {"path", recs[0]["path"]}, {"duration", 2}}};
  EXPECT_EQ(ok(host.call("convert", {{"items", items}})), nullptr);
  EXPECT_EQ(host.finish(60s), 0);
  // Names in the output folder are cleaned as file names are: the byte that is not UTF-8 is
  // shown as U+FFFD there too.
  EXPECT_TRUE(fs::is_regular_file(out / "Lib" / "CD \xef\xbf\xbd" / "song.wav"));
  EXPECT_FALSE(fs::exists(out / "song.wav"));
}

// A row that came back after a restart and was converted in that run is gone from the file as
// soon as its "done" is out, before the page saves the queue again: a crash right then does not
// bring it back to be converted a second time.
TEST(HeadlessQueue, ARestoredRowConvertedBeforeAnySaveStaysGoneAfterACrash) {
  TempDir dir;
  const fs::path a = copy_media(Media::mp3_with_cover, dir / "in" / "a.mp3");
  const fs::path b = copy_media(Media::mp3_with_cover, dir / "in" / "b.mp3");
  auto env = headless_env(dir.path());
  env["TFD_FFMPEG"] = "/usr/bin/ffmpeg";
  {
    HeadlessProcess host(env);
    const Json recs = ok(host.call("probe_files", {{"paths", {a.string(), b.string()}}}));
    ASSERT_EQ(recs.size(), 2u);
    Json rows = Json::array();
    for (const Json& r : recs)
      rows.push_back({{"id", r["id"]}, {"path", r["path"]}, {"status", "ready"}});
    EXPECT_EQ(ok(host.call("save_queue", {{"rows", rows}})), nullptr);
    EXPECT_EQ(host.finish(), 0);
  }
  {
    HeadlessProcess host(env);
    const Json queue = ok(host.call("get_queue"));
    ASSERT_EQ(queue.size(), 2u);
    Json paths = Json::array();
    for (const Json& row : queue) paths.push_back(row["path"]);
    const Json recs = ok(host.call("probe_files", {{"paths", paths}, {"listed", true}}));
    ASSERT_EQ(recs.size(), 2u);
    ASSERT_TRUE(ok(host.call("save_settings",
                             {{"patch", {{"format", "wav"}, {"folder", (dir / "out").string()}}}}))
                    .is_object());
    const Json items = {{{"id", recs[0]["id"]}, {"path", recs[0]["path"]}, {"duration", 2}}};
    EXPECT_EQ(ok(host.call("convert", {{"items", items}})), nullptr);
    ASSERT_TRUE(host.wait_event([](const Json& e) { return e["type"] == "done"; }, 60s));
    ::kill(host.pid(), SIGKILL);  // a crash before the page saved its queue
  }
  HeadlessProcess host(env);
  EXPECT_EQ(ok(host.call("get_queue")),
            Json::array({{{"path", b.string()}, {"track", 0}, {"status", "ready"}}}));
}

// What another program (or a careless hand) may put under the names of the data files. None
// may hang, crash or slow the host: settings fall back to the defaults, the history and the
// remembered queue count as empty, and all three go on working.
TEST(HeadlessStores, HostileDataFilesFallBackAndTheHostCarriesOn) {
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> make;  // makes the file at the given path
  };
  auto deep = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::vector<Case> cases = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"66 MB of JSON",  // past every store's bound
       [](const fs::path& p) {
         write_file(p, "[" + std::string(66 << 20, ' ') + R"({"file":"/m/a.mp3"}])");
       }},
      {"nested 60000 deep", [&](const fs::path& p) { write_file(p, "[" + deep(60000) + "]"); }},
  };
  for (const Case& c : cases) {
    for (const char* name : {"settings.json", "history.json", "queue.json"}) {
      TempDir dir;
      const fs::path folder = dir / "config/Tonefold";
      fs::create_directories(folder);
      c.make(folder / name);
      HeadlessProcess host(headless_env(dir.path()));
      Json state = host.call("get_state");
      ASSERT_TRUE(state.contains("ok")) << c.label << " as " << name << ": " << state.dump();
      EXPECT_EQ(state["ok"]["settings"]["theme"], "light") << c.label << " as " << name;
      EXPECT_EQ(ok(host.call("history_list")), Json::array()) << c.label << " as " << name;
      EXPECT_EQ(ok(host.call("get_queue")), Json::array()) << c.label << " as " << name;
      // The stores go on working: the next writes replace the file with a valid one.
      EXPECT_EQ(ok(host.call("save_settings", {{"patch", {{"theme", "dark"}}}}))["theme"], "dark")
          << c.label << " as " << name;
      EXPECT_EQ(ok(host.call("history_clear")), nullptr) << c.label << " as " << name;
      const Json row = {{"id", 1}, {"path", "/m/a.mp4"}, {"status", "ready"}};
      EXPECT_EQ(ok(host.call("save_queue", {{"rows", Json::array({row})}})), nullptr)
          << c.label << " as " << name;
      EXPECT_EQ(ok(host.call("get_queue")).size(), 1u) << c.label << " as " << name;
      EXPECT_EQ(host.finish(), 0) << c.label << " as " << name;
      EXPECT_EQ(read_file(folder / "history.json"), "[]") << c.label << " as " << name;
      EXPECT_EQ(Json::parse(read_file(folder / "queue.json"))["rows"].size(), 1u)
          << c.label << " as " << name;
    }
  }
}

// A link placed where a write puts its temporary file is never written through: the file it
// points at keeps its content, and the data file becomes a file of its own.
TEST(HeadlessStores, WritesNeverGoThroughALinkAtTheTemporaryName) {
  TempDir dir;
  const fs::path folder = dir / "config/Tonefold";
  fs::create_directories(folder);
  write_file(dir / "victim", "precious");
  HeadlessProcess host(headless_env(dir.path()));
  // The host has to be running before the links are made, because its process id is part of the
  // temporary names to be blocked.
  const std::string pid = std::to_string(host.pid());
  // Ends up with twelve links: for each store the plain ".tmp" name and the numbered ones from 0
  // to 4.
  std::vector<fs::path> links;
  for (const char* name : {"settings.json.tmp", "history.json.tmp"}) {
    links.push_back(folder / name);
    // The names the first writes of this host would take, too.
    for (int n = 0; n < 5; ++n)
      links.push_back(folder / (std::string(name) + "-" + pid + "-" + std::to_string(n)));
  }
  // A write that opened one of these names in the ordinary way would follow the link and overwrite
  // the victim.
  for (const fs::path& link : links) fs::create_symlink(dir / "victim", link);

  EXPECT_EQ(ok(host.call("save_settings", {{"patch", {{"theme", "dark"}}}}))["theme"], "dark");
  EXPECT_EQ(ok(host.call("history_clear")), nullptr);
  EXPECT_EQ(host.finish(), 0);

  EXPECT_EQ(read_file(dir / "victim"), "precious");
  // symlink_status() looks at the name itself and not at what it points to, so a link renamed into
  // place would not pass for a regular file.
  for (const char* name : {"settings.json", "history.json"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name))) << name;
  EXPECT_EQ(Json::parse(read_file(folder / "settings.json"))["theme"], "dark");
  EXPECT_EQ(read_file(folder / "history.json"), "[]");
  // The links must still be there: the writes neither used these names nor cleared them away.
  for (const fs::path& link : links) EXPECT_TRUE(fs::is_symlink(link)) << link;
}

// A process killed between writing and renaming leaves its temporary file; the next start
// removes those of processes that are gone, and nothing else.
TEST(HeadlessStores, StartRemovesTemporaryFilesOfEndedWriters) {
  TempDir dir;
  const fs::path folder = dir / "config/Tonefold";
  // The name fits the pattern of a leftover, name.tmp-process-number, but the cleanup is meant for
  // files and must not touch a folder.
  fs::create_directories(folder / "history.json.tmp-1-1");  // a folder: kept
  // Produces the id of a process that has certainly ended. The child leaves through _exit(), so it
  // does not run the exit handlers or flush the buffers it inherited from the test program.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  // Until the parent has waited for it, an ended child still holds its process id and would look
  // alive to a check by id.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), alive = std::to_string(::getpid());
  const std::vector<std::string> removed = {"settings.json.tmp-" + dead + "-1",
                                            "history.json.tmp-" + dead + "-12"};
  // Each name breaks the pattern in one way, or belongs to a live process, here the test itself: a
  // last part that is not a number, no last part, no process id either, an unknown store name, and
  // one part too many.
  const std::vector<std::string> kept = {
      "settings.json.tmp-" + alive + "-1",  // a writer that still runs
      "settings.json.tmp-" + dead + "-x",  "settings.json.tmp-" + dead,         "settings.json.tmp",
      "other.json.tmp-" + dead + "-1",     "settings.json.tmp-" + dead + "-1-2"};
  for (const auto& name : removed) write_file(folder / name, "{");
  for (const auto& name : kept) write_file(folder / name, "{");
  // The victim is not created in this test, so the link dangles. That is why it is checked with
  // is_symlink() below: fs::exists() follows links and would answer false.
  fs::create_symlink(dir / "victim", folder / ("history.json.tmp-" + dead + "-2"));  // kept

  // Started once everything is in place, because the cleanup belongs to the start. Its exit is
  // awaited before the folder is examined.
  HeadlessProcess host(headless_env(dir.path()));
  EXPECT_TRUE(host.call("get_state").contains("ok"));
  EXPECT_EQ(host.finish(), 0);
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::is_symlink(folder / ("history.json.tmp-" + dead + "-2")));
  EXPECT_TRUE(fs::is_directory(folder / "history.json.tmp-1-1"));
}

// queue_change through the host: the page's changes in their order, a row set to "done" gone,
// the same rows after a restart; lists past their bound and bad rows are refused whole.
TEST(HeadlessQueue, ChangesApplyInOrderAndComeBackAfterARestart) {
  TempDir dir;
  auto rows = [](std::initializer_list<std::uint64_t> ids, const char* status = "ready") {
    Json list = Json::array();
    for (std::uint64_t id : ids)
      list.push_back(
          {{"id", id}, {"path", "/v/" + std::to_string(id) + ".mp4"}, {"status", status}});
    return list;
  };
  const Json remembered = Json::parse(R"([
    {"path":"/v/2.mp4","track":0,"status":"error","error":"The disk is full."},
    {"path":"/v/5.mp4","track":0,"status":"ready"},
    {"path":"/v/1.mp4","track":0,"status":"ready"}])");
  {
    HeadlessProcess host(headless_env(dir.path()));
    EXPECT_EQ(ok(host.call("queue_change", {{"add", rows({1, 2, 3, 4})}})), nullptr);
    Json failed = rows({2}, "error");
    failed[0]["error"] = "The disk is full.";
    failed.push_back(rows({3}, "done")[0]);
    EXPECT_EQ(
        ok(host.call("queue_change", {{"remove", {1, 4}}, {"set", failed}, {"add", rows({5, 1})}})),
        nullptr);
    EXPECT_EQ(ok(host.call("get_queue")), remembered);
    const std::string too_many =
        "invalid args `remove` for command `queue_change`: the list "
        "holds more than 10000 entries";
    Json many = Json::array();
    for (std::uint64_t i = 0; i <= 10000; ++i) many.push_back(i);
    struct Bad {
      Json args;
      std::string error;
    };
    const std::vector<Bad> bad = {
        {{{"remove", many}}, too_many},
        {{{"remove", "1"}},
         "invalid args `remove` for command `queue_change`: expected an array of unsigned "
         "integers, found a string"},
        {{{"add", {{{"path", "/v/9.mp4"}, {"status", "ready"}}}}},
         "invalid args `add` for command `queue_change`: a row is missing required key id"},
        {{{"set", {{{"id", 2}, {"path", "/v/2.mp4"}, {"status", "lost"}}}}},
         "invalid args `set` for command `queue_change`: row status must be one of ready, wait, "
         "work, done, error, cancelled"},
    };
    for (const Bad& b : bad) {
      const Json answer = host.call("queue_change", b.args);
      EXPECT_EQ(answer.value("err", ""), b.error) << b.args.dump().substr(0, 200);
    }
    EXPECT_EQ(ok(host.call("get_queue")), remembered);
    EXPECT_EQ(host.finish(), 0);
  }
  HeadlessProcess host(headless_env(dir.path()));
  EXPECT_EQ(ok(host.call("get_queue")), remembered);
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace tf::test
