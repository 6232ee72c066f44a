// The whole road through tonefold-headless: probe a folder, convert what it found, follow the
// events, stop files, and make sure no engine survives the host.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <set>

#include "support/headless_process.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tf::Json;
using tf::test::HeadlessProcess;
using tf::test::Media;
using tf::test::TempDir;

namespace {

std::map<std::string, std::string> env_for(const TempDir& dir) {
  auto env = tf::test::headless_env(dir.path());
  env["TFD_FFMPEG"] = "/usr/bin/ffmpeg";
  env["TFD_LOG"] = (dir / "events.log").string();
  return env;
}

// Children of `pid`: its engines, and its media reader when `with_reader`.
std::vector<pid_t> children_of(pid_t pid, bool with_reader = false) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    auto close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 1));
    char state;
    pid_t ppid = 0;
    std::ifstream comm(e.path() / "comm");
    std::string program;
    std::getline(comm, program);
    if (!with_reader && program == "tonefold-reader") continue;
    if (rest >> state >> ppid && ppid == pid) out.push_back(std::stoi(name));
  }
  return out;
}

// Has `host` convert a long file (as item `id`) and returns once it reports progress. The
// host's start-up listing of the encoders is over first, so the only engine it runs is the
// conversion's.
void start_long_conversion(HeadlessProcess& host, const TempDir& dir, int id) {
  auto source = tf::test::copy_media(Media::long_tone, dir / "in" / "long.wav");
  ASSERT_TRUE(host.wait_event([](const Json& e) { return e["type"] == "formats"; }));
  ASSERT_TRUE(
      tf::test::ok(host.call("save_settings",
                             {{"patch", {{"format", "flac"}, {"folder", (dir / "out").string()}}}}))
          .is_object());
  ASSERT_EQ(
      tf::test::ok(host.call(
          "convert", {{"items", {{{"id", id}, {"path", source.string()}, {"duration", 240}}}}})),
      nullptr);
  ASSERT_TRUE(host.wait_event([](const Json& e) { return e["type"] == "progress"; }, 30s));
}

TEST(HeadlessConvert, OutputsInsideAnAddedFolderAreNotTakenForSources) {
  // A library whose output folder lies inside it, after a first conversion: adding the
  // library again finds the sources only, however often it is added ("Next to the source"
  // has no output folder, so then everything is found).
  TempDir dir;
  tf::test::copy_media(Media::mp3_with_cover, dir / "Lib" / "Album" / "song.mp3");
  tf::test::copy_media(Media::mp3_with_cover,
                       dir / "Lib" / "Tonefold" / "Lib" / "Album" / "song.mp3");
  HeadlessProcess host(env_for(dir));
  auto names = [&host, &dir]() {
    Json recs = tf::test::ok(host.call("probe_files", {{"paths", {(dir / "Lib").string()}}}));
    std::vector<std::string> out;
    for (const Json& r : recs)
      out.push_back(fs::path(r["path"].get<std::string>()).lexically_relative(dir / "Lib"));
    return out;
  };
  ASSERT_TRUE(
      tf::test::ok(host.call("save_settings",
                             {{"patch", {{"folder", (dir / "Lib" / "Tonefold").string()}}}}))
          .is_object());
  EXPECT_EQ(names(), std::vector<std::string>{"Album/song.mp3"});
  ASSERT_TRUE(
      tf::test::ok(host.call("save_settings", {{"patch", {{"save_mode", "same"}}}})).is_object());
  EXPECT_EQ(names(), (std::vector<std::string>{"Album/song.mp3", "Tonefold/Lib/Album/song.mp3"}));
  EXPECT_EQ(host.finish(), 0);
}

TEST(HeadlessConvert, ProbeThenConvertAFolder) {
  TempDir dir;
  tf::test::copy_media(Media::video_with_sound, dir / "in" / "a clip.mp4");
  tf::test::copy_media(Media::three_tracks, dir / "in" / "sub" / "three.mkv");
  tf::test::write_file(dir / "in" / "notes.txt", "skipped inside a folder");
  HeadlessProcess host(env_for(dir));

  Json state = tf::test::ok(host.call("get_state"));
  EXPECT_EQ(state["engine_ready"], true);
  for (const Json& f : state["formats"]) EXPECT_NE(f["id"], "amr");

  Json probed = host.call("probe_files", {{"paths", {(dir / "in").string()}}});
  ASSERT_TRUE(probed.contains("ok")) << probed.dump();
  const Json& recs = probed["ok"];
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["name"], "a clip.mp4");
  EXPECT_EQ(recs[1]["tracks"].size(), 3u);
  // The folder each came in through: the dropped folder's own name, then the subfolders.
  EXPECT_EQ(recs[0]["folder"], "in");
  EXPECT_EQ(recs[1]["folder"], "in/sub");

  ASSERT_TRUE(
      tf::test::ok(
          host.call("save_settings",
                    {{"patch",
                      {{"format", "m4a"}, {"folder", (dir / "out").string()}, {"bitrate", 100}}}}))
          .is_object());
  Json items = Json::array();
  items.push_back(
      {{"id", recs[0]["id"]}, {"path", recs[0]["path"]}, {"duration", recs[0]["duration"]}});
  items.push_back({{"id", recs[1]["id"]},
                   {"path", recs[1]["path"]},
                   {"track", 2},
                   {"duration", recs[1]["duration"]}});
  Json answer = host.call("convert", {{"items", items}});
  EXPECT_EQ(tf::test::ok(answer), nullptr);
  EXPECT_EQ(answer, (Json{{"id", answer["id"]}, {"ok", nullptr}}));
  // End of input: the host still finishes the batch before it exits.
  EXPECT_EQ(host.finish(60s), 0);

  std::vector<std::string> types;
  for (const Json& e : host.events())
    if (e["type"] != "progress" && e["type"] != "formats" && e["type"] != "engine")
      types.push_back(e["type"]);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), "batch_done");
  std::vector<Json> done;
  for (const Json& e : host.events())
    if (e["type"] == "done") done.push_back(e);
  ASSERT_EQ(done.size(), 2u);
  for (const Json& d : done) {
    auto facts = tf::test::inspect(d["out"].get<std::string>());
    EXPECT_EQ(facts.streams[0].codec, "aac");
  }
  // The tree of the added folder is kept in the output folder.
  EXPECT_EQ(tf::test::inspect(dir / "out" / "in" / "sub" / "three.m4a").streams[0].sample_rate,
            48000);
  EXPECT_TRUE(fs::is_regular_file(dir / "out" / "in" / "a clip.m4a"));

  // The log holds the logged events only, one compact line each.
  std::ifstream log(dir / "events.log");
  std::vector<std::string> logged;
  for (std::string line; std::getline(log, line);)
    if (Json e = Json::parse(line); e["type"] != "engine") logged.push_back(e["type"]);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.front(), "start");
  EXPECT_EQ(logged.back(), "batch_done");
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "formats"), 0);

  HeadlessProcess again(env_for(dir));
  Json listed = tf::test::ok(again.call("history_list"));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["bitrate"], 96);  // 100 snapped to the nearest of the format's rates
  EXPECT_EQ(again.finish(), 0);
}

TEST(HeadlessConvert, EnginesEndWithTheHost) {
  TempDir dir;
  HeadlessProcess host(env_for(dir));
  ASSERT_NO_FATAL_FAILURE(start_long_conversion(host, dir, 1));
  std::vector<pid_t> engines = children_of(host.pid());
  ASSERT_EQ(engines.size(), 1u);
  const std::vector<pid_t> all = children_of(host.pid(), /*with_reader=*/true);
  ::kill(host.pid(), SIGKILL);  // a crash: nothing of Tonefold runs any more
  EXPECT_TRUE(tf::test::ends_within(engines[0], 3s)) << "engine outlived Tonefold";
  for (pid_t child : all) EXPECT_TRUE(tf::test::ends_within(child, 3s)) << "outlived Tonefold";
}

TEST(HeadlessConvert, CancelStopsARunningFileAtOnce) {
  TempDir dir;
  HeadlessProcess host(env_for(dir));
  ASSERT_NO_FATAL_FAILURE(start_long_conversion(host, dir, 7));
  Json answer = host.call("cancel", {{"ids", {7}}});
  EXPECT_EQ(tf::test::ok(answer), nullptr);
  ASSERT_TRUE(host.wait_event([](const Json& e) { return e["type"] == "cancelled"; }, 30s));
  ASSERT_TRUE(host.wait_event([](const Json& e) { return e["type"] == "batch_done"; }, 30s));
  // Stopped at once, not left to finish: once the cancel is answered, the engine's report
  // yields at most the one progress event already on its way, and the file never ends "done".
  bool answered = false;
  int progress_after = 0;
  for (const std::string& line : host.lines()) {
    const Json j = Json::parse(line, nullptr, false);
    answered |= j == answer;
    progress_after += answered && j.is_object() && j.contains("payload") &&
                      j["payload"].value("type", "") == "progress";
  }
  ASSERT_TRUE(answered);
  EXPECT_LE(progress_after, 1);
  for (const Json& e : host.events()) EXPECT_NE(e["type"], "done");
  for (pid_t child : children_of(host.pid())) {
    std::ifstream cmd("/proc/" + std::to_string(child) + "/cmdline");
    std::string c((std::istreambuf_iterator<char>(cmd)), {});
    ADD_FAILURE() << "left: " << child << " " << c;
  }
  EXPECT_EQ(host.finish(), 0);
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// The output file that the conversion of item `id` is writing.
fs::path output_of(const HeadlessProcess& host, int id) {
  for (const Json& e : host.events())
    if (e["type"] == "start" && e["id"] == id) return e["out"].get<std::string>();
  return {};
}

TEST(HeadlessConvert, EndingTheHostBySignalLeavesNoPartialFile) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    HeadlessProcess host(env_for(dir));
    ASSERT_NO_FATAL_FAILURE(start_long_conversion(host, dir, 3));
    const fs::path out = output_of(host, 3);
    ASSERT_TRUE(fs::exists(out));
    ::kill(host.pid(), sig);
    EXPECT_EQ(host.finish(), std::nullopt) << "ends by the signal itself";
    EXPECT_TRUE(tf::test::ends_within(host.pid(), 10s));
    EXPECT_FALSE(fs::exists(out)) << strsignal(sig);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
  }
}

TEST(HeadlessConvert, AfterAKillTheNextStartDeletesTheUnfinishedOutput) {
  TempDir dir;
  fs::path out;
  {
    HeadlessProcess host(env_for(dir));
    ASSERT_NO_FATAL_FAILURE(start_long_conversion(host, dir, 4));
    out = output_of(host, 4);
    ::kill(host.pid(), SIGKILL);  // nothing can run: the partial file stays for now
  }                               // (the host is reaped here)
  ASSERT_TRUE(fs::exists(out));
  HeadlessProcess next(env_for(dir));
  EXPECT_TRUE(next.call("get_state").contains("ok"));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(next.finish(), 0);
}

// One convert request, waited for to its "batch_done"; the batch's file events, in order.
std::vector<Json> convert_batch(HeadlessProcess& host, const Json& items) {
  auto batches = [&host] {
    return std::count_if(host.events().begin(), host.events().end(),
                         [](const Json& e) { return e["type"] == "batch_done"; });
  };
  const auto before_events = host.events().size();
  const auto before = batches();
  EXPECT_EQ(tf::test::ok(host.call("convert", {{"items", items}})), nullptr);
  EXPECT_TRUE(host.wait_event([&](const Json&) { return batches() > before; }, 60s));
  std::vector<Json> out(host.events().begin() + static_cast<std::ptrdiff_t>(before_events),
                        host.events().end());
  std::erase_if(out, [](const Json& e) { return e["type"] == "progress"; });
  return out;
}

TEST(HeadlessConvert, ALibraryConvertedAgainConvertsOnlyWhatIsNew) {
  TempDir dir;
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
    tf::test::copy_media(Media::video_with_sound, dir / "Lib" / name);
  tf::test::write_file(dir / "Lib" / "cover.jpg", "the album's picture");
  fs::create_directories(dir / "home");  // the desktop's trash goes by the home's file system
  HeadlessProcess host(env_for(dir));
  Json recs = tf::test::ok(host.call("probe_files", {{"paths", {(dir / "Lib").string()}}}));
  ASSERT_EQ(recs.size(), 3u);
  Json items = Json::array();
  for (const Json& r : recs)
    items.push_back({{"id", r["id"]}, {"path", r["path"]}, {"duration", r["duration"]}});
  Json settings = tf::test::ok(host.call(
      "save_settings", {{"patch", {{"folder", (dir / "out").string()}, {"existing", "skip"}}}}));
  EXPECT_EQ(settings["existing"], "skip");

  // The first run converts everything and takes the picture along once.
  std::vector<Json> first = convert_batch(host, items);
  std::uint64_t side = 0;
  for (const Json& e : first)
    if (e["type"] == "done") {
      EXPECT_FALSE(e.contains("outcome"));
      side += e.value("side_files", 0u);
    }
  EXPECT_EQ(side, 1u);
  EXPECT_EQ(tf::test::read_file(dir / "out" / "Lib" / "cover.jpg"), "the album's picture");

  // Again: nothing starts, every file is already converted.
  std::vector<Json> second = convert_batch(host, items);
  ASSERT_EQ(second.size(), 4u);
  std::set<std::string> current;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(second[i]["type"], "done");
    EXPECT_EQ(second[i]["outcome"], "up_to_date");
    current.insert(second[i]["out"].get<std::string>());
  }
  EXPECT_EQ(current, (std::set<std::string>{(dir / "out" / "Lib" / "a.mp3").string(),
                                            (dir / "out" / "Lib" / "b.mp3").string(),
                                            (dir / "out" / "Lib" / "c.mp3").string()}));

  // A source changed since: only it converts, in place of its old output; then to the trash.
  fs::last_write_time(dir / "Lib" / "b.mp4", fs::file_time_type::clock::now() + 5s);
  ASSERT_TRUE(
      tf::test::ok(host.call("save_settings", {{"patch", {{"after", "trash"}}}})).is_object());
  std::vector<Json> third = convert_batch(host, items);
  std::vector<std::string> seen;
  for (const Json& e : third) {
    if (e["type"] == "start")
      seen.push_back("start " + fs::path(e["out"].get<std::string>()).filename().string());
    if (e["type"] == "done")
      seen.push_back(std::string(e.contains("outcome") ? "current " : "done ") +
                     fs::path(e["out"].get<std::string>()).filename().string() +
                     (e.contains("source") ? " " + e["source"].get<std::string>() : ""));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"current a.mp3", "current c.mp3", "done b.mp3 trashed",
                                            "start b.mp3"}));
  EXPECT_FALSE(fs::exists(dir / "Lib" / "b.mp4"));
  EXPECT_TRUE(fs::is_regular_file(dir / "data" / "Trash" / "files" / "b.mp4"));
  std::vector<std::string> outputs;
  for (const auto& entry : fs::directory_iterator(dir / "out" / "Lib"))
    outputs.push_back(entry.path().filename().string());
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3", "cover.jpg"}));
  Json listed = tf::test::ok(host.call("history_list"));
  ASSERT_EQ(listed.size(), 3u);  // the up-to-date files were not entered again
  EXPECT_EQ(listed[0]["source_trashed"], true);
  EXPECT_FALSE(listed[1].contains("source_trashed"));
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
