// Streaming reads through the headless host: a library's records leave as they are read, a
// read can be stopped, and the remembered queue comes back the same way.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/hex.h"
#include "support/headless_process.h"
#include "support/media.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace tf::test {
namespace {

namespace fs = std::filesystem;

// The host's environment on a machine without any engine: every file's record is made without
// an engine run, so twenty thousand of them take moments.
std::map<std::string, std::string> env_without_engine(const TempDir& dir) {
  auto env = headless_env(dir.path());
  env["PATH"] = path_without_engine(dir.path());
  return env;
}

std::string two_digits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// The records of every "probe_rows" event for `ticket`, in arrival order, and how many events
// carried them.
std::pair<std::vector<Json>, std::size_t> streamed(const HeadlessProcess& host,
                                                   std::uint64_t ticket) {
  std::vector<Json> records;
  std::size_t events = 0;
  for (const Json& e : host.events()) {
    if (e["type"] != "probe_rows" || e["ticket"] != ticket) continue;
    ++events;
    EXPECT_LE(e["records"].size(), 500u);
    for (const Json& r : e["records"]) records.push_back(r);
  }
  return {records, events};
}

Json summary(std::size_t count, bool stopped) {
  return {{"count", count},  {"stopped", stopped},
          {"left_out", 0},   {"left_out_at_least", false},
          {"too_deep", 0},   {"too_deep_at_least", false},
          {"limit", 100000}, {"depth_limit", 8}};
}

// 20,000 files in 500 album folders: every record arrives, in the walk's order (names sorted
// by their bytes), with consecutive ids and the folder each came in through, the first of them
// before the walk has found them all.
TEST(HeadlessStream, ALibraryArrivesInWalkOrderWhileItIsWalked) {
  TempDir dir;
  const fs::path library = dir / "Library";
  std::vector<std::string> expected;  // in walk order
  for (int artist = 0; artist < 50; ++artist)
    for (int album = 0; album < 10; ++album) {
      const std::string folder = "Artist " + two_digits(artist) + "/Album " + two_digits(album);
      fs::create_directories(library / folder);
      for (int track = 0; track < 40; ++track) {
        const fs::path file = library / folder / (two_digits(track) + ".flac");
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        expected.push_back(folder + "/" + two_digits(track) + ".flac");
      }
    }
  HeadlessProcess host(env_without_engine(dir));
  const Json answer = ok(host.call(
      "probe_files", {{"paths", {library.string()}}, {"ticket", 5}, {"stream", true}}, 120s));
  EXPECT_EQ(answer, summary(20000, false));

  const auto [records, events] = streamed(host, 5);
  ASSERT_EQ(records.size(), expected.size());
  EXPECT_GE(events, 40u);  // never all at once
  const std::uint64_t first = records[0]["id"].get<std::uint64_t>();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string& rel = expected[i];
    ASSERT_EQ(records[i]["path"], (library / rel).string()) << i;
    ASSERT_EQ(records[i]["id"], first + i);
    ASSERT_EQ(records[i]["folder"], "Library/" + rel.substr(0, rel.rfind('/')));
  }

  // The first records came while the walk was still finding files, and the progress said so.
  std::optional<std::size_t> first_rows, walk_over;
  const std::vector<Json>& all = host.events();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!first_rows && all[i]["type"] == "probe_rows") first_rows = i;
    if (!walk_over && all[i]["type"] == "probe_progress" && all[i]["walking"] == false)
      walk_over = i;
  }
  ASSERT_TRUE(first_rows && walk_over);
  EXPECT_LT(*first_rows, *walk_over);
  const Json& last = all.back();
  EXPECT_EQ(last["type"], "probe_progress");
  EXPECT_EQ(last["done"], 20000);
  EXPECT_EQ(last["total"], 20000);
  EXPECT_EQ(host.finish(), 0);
}

// A read stopped half-way: what was read before the stop was sent, nothing comes after the
// answer, and the answer says it stopped. A ticket that is not reading is no error.
TEST(HeadlessStream, StopKeepsWhatWasReadAndSendsNoMore) {
  TempDir dir;
  fs::create_directories(dir / "many");
  for (int i = 0; i < 600; ++i) write_file(dir / "many" / (std::to_string(1000 + i) + ".wav"), "");
  auto env = headless_env(dir.path());
  env["TFD_FFMPEG"] =
      write_script(dir / "engine",
                   "sleep 0.02\necho 'Stream #0:0: Audio: pcm_s16le, 8000 Hz, mono' >&2\n")
          .string();
  HeadlessProcess host(env);
  EXPECT_EQ(ok(host.call("stop_probe", {{"ticket", 77}})), nullptr);
  host.send_line(
      Json{{"id", 1000},
           {"cmd", "probe_files"},
           {"args", {{"paths", {(dir / "many").string()}}, {"ticket", 8}, {"stream", true}}}}
          .dump());
  ASSERT_TRUE(host.wait_event([](const Json& e) { return e["type"] == "probe_rows"; }));
  EXPECT_EQ(ok(host.call("stop_probe", {{"ticket", 8}})), nullptr);
  const std::optional<Json> answer = host.next_answer();
  ASSERT_TRUE(answer);
  ASSERT_EQ((*answer)["id"], 1000);
  const Json& said = (*answer)["ok"];
  EXPECT_EQ(said["stopped"], true);
  const std::size_t events_at_answer = host.events().size();
  ASSERT_TRUE(ok(host.call("get_state")).is_object());  // whatever was still on its way
  for (std::size_t i = events_at_answer; i < host.events().size(); ++i)
    EXPECT_NE(host.events()[i]["type"], "probe_rows");

  const auto [records, events] = streamed(host, 8);
  EXPECT_EQ(said["count"], records.size());
  EXPECT_GE(records.size(), 1u);
  EXPECT_LT(records.size(), 600u);
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(records[i]["name"], std::to_string(1000 + i) + ".wav");

  // A stop sent right behind its read, which may not have started yet, still stops it.
  host.send_line(
      Json{{"id", 1001},
           {"cmd", "probe_files"},
           {"args", {{"paths", {(dir / "many").string()}}, {"ticket", 9}, {"stream", true}}}}
          .dump());
  host.send_line(Json{{"id", 1002}, {"cmd", "stop_probe"}, {"args", {{"ticket", 9}}}}.dump());
  Json read;
  for (int i = 0; i < 2; ++i) {
    const std::optional<Json> next = host.next_answer();
    ASSERT_TRUE(next);
    if ((*next)["id"] == 1001) read = *next;
  }
  EXPECT_EQ(read["ok"]["stopped"], true);
  EXPECT_LT(streamed(host, 9).first.size(), 600u);
  EXPECT_EQ(host.finish(), 0);
}

// The remembered rows come back as records in their order, each with the row it was, the
// folder it came in through and its file's present state.
TEST(HeadlessStream, TheRememberedQueueIsReadAgainAsRecords) {
  TempDir dir;
  fs::create_directories(dir / "Lib/A");
  fs::create_directories(dir / "config/Tonefold");
  write_file(dir / "Lib/A/one.flac", "");
  write_file(dir / "two.mp3", "");
  const std::string gone = (dir / "gone.ogg").string();
  const Json rows = Json::array({
      {{"path", (dir / "Lib/A/one.flac").string()}, {"folder", "Lib/A"}, {"status", "ready"}},
      {{"path", gone}, {"track", 2}, {"status", "cancelled"}},
      {{"path", (dir / "two.mp3").string()}, {"status", "error"}, {"error", "The disk is full."}},
  });
  write_file(dir / "config/Tonefold/queue.json", rows.dump());

  HeadlessProcess host(env_without_engine(dir));
  const Json answer = ok(host.call("restore_queue", {{"ticket", 3}}));
  EXPECT_EQ(answer, summary(3, false));
  const auto [records, events] = streamed(host, 3);
  ASSERT_EQ(records.size(), 3u);
  struct Expect {
    std::string path, folder;
    Json queued;
    std::optional<std::string> error;
  };
  const std::vector<Expect> expected = {
      {(dir / "Lib/A/one.flac").string(), "Lib/A", {{"track", 0}, {"status", "ready"}}, {}},
      {gone, "", {{"track", 2}, {"status", "cancelled"}}, "The file is no longer there."},
      {(dir / "two.mp3").string(),
       "",
       {{"track", 0}, {"status", "error"}, {"error", "The disk is full."}},
       {}},
  };
  const std::uint64_t first = records[0]["id"].get<std::uint64_t>();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i]["path"], expected[i].path);
    EXPECT_EQ(records[i]["folder"], expected[i].folder);
    EXPECT_EQ(records[i]["queued"], expected[i].queued);
    EXPECT_EQ(records[i]["id"], first + i);
    EXPECT_EQ(records[i].value("error", Json()),
              expected[i].error ? Json(*expected[i].error) : Json());
  }
  // An empty queue answers at once, with nothing streamed.
  EXPECT_EQ(ok(host.call("save_queue", {{"rows", Json::array()}})), nullptr);
  EXPECT_EQ(ok(host.call("restore_queue", {{"ticket", 4}})), summary(0, false));
  EXPECT_EQ(streamed(host, 4).second, 0u);
  EXPECT_EQ(host.finish(), 0);
}

// A restored row converts as the row it was: its name that is not UTF-8 and its folder by
// their bytes, into the folder's tree, and once converted it leaves the remembered queue before
// the page saves it again.
TEST(HeadlessStream, ARestoredRowConvertsByItsBytesAndLeavesTheQueue) {
  TempDir dir;
  const std::string sub = "CD \xff";  // not UTF-8
  const fs::path song = copy_media(Media::mp3_with_cover, dir / "Lib" / sub / "song.mp3");
  fs::create_directories(dir / "config/Tonefold");
  write_file(dir / "config/Tonefold/queue.json", Json::array({{{"path_hex", to_hex(song.string())},
                                                               {"folder_hex", to_hex("Lib/" + sub)},
                                                               {"status", "ready"}}})
                                                     .dump());
  auto env = headless_env(dir.path());
  env["TFD_FFMPEG"] = "/usr/bin/ffmpeg";
  HeadlessProcess host(env);
  ASSERT_TRUE(host.wait_event([](const Json& e) { return e["type"] == "formats"; }));
  EXPECT_EQ(ok(host.call("restore_queue", {{"ticket", 1}})), summary(1, false));
  const std::vector<Json> records = streamed(host, 1).first;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["folder"], "Lib/CD \xef\xbf\xbd");
  EXPECT_FALSE(records[0].contains("error"));
  const fs::path out = dir / "out";
  ASSERT_TRUE(
      ok(host.call("save_settings", {{"patch", {{"format", "wav"}, {"folder", out.string()}}}}))
          .is_object());
  const Json items = {{{"id", records[0]["id"]}, {"path", records[0]["path"]}, {"duration", 2}}};
  EXPECT_EQ(ok(host.call("convert", {{"items", items}})), nullptr);
  ASSERT_TRUE(host.wait_event([](const Json& e) { return e["type"] == "batch_done"; }, 60s));
  EXPECT_TRUE(host.wait_event([](const Json& e) { return e["type"] == "done"; }, 0s));
  EXPECT_TRUE(fs::is_regular_file(out / "Lib" / "CD \xef\xbf\xbd" / "song.wav"));
  EXPECT_EQ(ok(host.call("get_queue")), Json::array());
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace tf::test
