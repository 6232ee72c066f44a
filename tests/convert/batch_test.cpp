// The batch runner and the convert/cancel commands, through the command table with a real
// engine: order, parallelism, cancelling running and waiting files, "batch_done" always.

#include "convert/batch.h"

#include <gtest/gtest.h>

#include <set>

#include "app/app.h"
#include "commands/command_table.h"
#include "engine/location.h"
#include "platform/files.h"
#include "storage/history.h"
#include "support/event_log.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tf::Json;
using tf::test::Media;
using tf::test::TempDir;

namespace {

// Converting, cancelling and probing need nothing from a front end, so each method does nothing or
// answers with an empty value.
class NoHost : public tf::Host {
 public:
  std::vector<std::string> pick_files(bool) override { return {}; }
  std::optional<std::string> choose_folder(const std::string&) override { return {}; }
  void open_path(const std::string&, bool, bool) override {}
  void open_url(const std::string&) override {}
  void quit(int) override {}
};

// Every test drives an app in its own temporary folder and watches the shared event log, because
// convert answers before the files are done and the outcomes arrive as events.
class Batch : public ::testing::Test {
 protected:
  // The wait comes first: a batch still running owns live engine processes, which the check would
  // wrongly count as left behind. TearDown runs before the members are destroyed, so the tasks can
  // still use app and events meanwhile.
  void TearDown() override {
    tasks.wait_idle();
    EXPECT_TRUE(tf::test::no_children_within()) << "engine left behind";
  }

  tf::Answer call(const char* name, const Json& args) { return call(app, name, args); }
  // The name must be in the command table, as the lookup's result is used without a null check.
  static tf::Answer call(tf::App& on, const char* name, const Json& args) {
    return tf::run_command(*tf::find_command(name), on, args);
  }

  // Reads root, so root must be declared before the member `config`, which is initialized through
  // this function.
  tf::RunConfig config_with_engine(const std::string& engine) const {
    tf::RunConfig c = tf::RunConfig::under(root.path());
    c.engine_override = engine;
    return c;
  }
  // Another app on the same folders, events and tasks, with its own engine.
  std::unique_ptr<tf::App> app_with_engine(const std::string& engine) {
    const tf::RunConfig c = config_with_engine(engine);
    return std::unique_ptr<tf::App>(new tf::App{
        c, tf::AppState{std::move(*tf::HttpClient::create()), tf::load_shared_settings(c)},
        tf::EventChannel(events), host, tasks});
  }

  void settings(const Json& patch) { app.state.settings.save(patch); }

  // Items for copies of one media file, ids from 100.
  Json items(Media kind, int count, double duration) {
    Json list = Json::array();
    // Each item gets a file of its own: a count of 3 gives f0 to f2 with the ids 100 to 102. The
    // tests compute ids from this rule.
    for (int i = 0; i < count; ++i) {
      fs::path p = tf::test::copy_media(
          kind,
          root / "in" / ("f" + std::to_string(i) + tf::test::media(kind).extension().string()));
      list.push_back({{"id", 100 + i}, {"path", p.string()}, {"duration", duration}});
    }
    return list;
  }

  // Progress events are left out because their number depends on timing, while the order of the
  // others can be compared exactly.
  std::vector<std::string> outcome_types() {
    std::vector<std::string> out;
    for (const Json& e : events->all())
      if (e["type"] != "progress") out.push_back(e["type"]);
    return out;
  }

  TempDir root;
  const tf::RunConfig config = config_with_engine(tf::platform::path_text(tf::test::real_engine()));
  // Shared with the event channels of this app and of the apps from app_with_engine, so one log
  // shows the events of both.
  std::shared_ptr<tf::test::EventLog> events = std::make_shared<tf::test::EventLog>();
  NoHost host;
  tf::TaskTracker tasks;
  tf::App app{config,
              tf::AppState{std::move(*tf::HttpClient::create()), tf::load_shared_settings(config)},
              tf::EventChannel(events), host, tasks};
};

TEST_F(Batch, CommandErrorsComeFirstAndStartNothing) {
  {
    // This engine path names no file, so any convert that gets as far as looking for the engine
    // fails.
    auto without = app_with_engine((root / "missing").string());
    auto empty = call(*without, "convert", {{"items", Json::array()}});
    EXPECT_EQ(empty.error(), "Add a file first.");  // checked before the engine
    // The answer is the bare word "engine", not a sentence.
    auto no_engine = call(*without, "convert", {{"items", {{{"id", 1}, {"path", "/x"}}}}});
    EXPECT_EQ(no_engine.error(), "engine");
  }
  // In turn: a negative id, a fractional id, no id, no path, a negative track, and a duration that
  // is text.
  for (const Json& bad :
       {Json{{"id", -1}, {"path", "/x"}}, Json{{"id", 1.5}, {"path", "/x"}}, Json{{"path", "/x"}},
        Json{{"id", 1}}, Json{{"id", 1}, {"path", "/x"}, {"track", -2}},
        Json{{"id", 1}, {"path", "/x"}, {"duration", "long"}}}) {
    auto r = call("convert", {{"items", {bad}}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("invalid args `items` for command `convert`: ")) << r.error();
  }
  EXPECT_EQ(call("convert", Json::object()).error(),
            "invalid args `items` for command `convert`: command convert missing required key "
            "items");
  // One bad id refuses the whole list, although the 1 before it is valid.
  EXPECT_EQ(call("cancel", {{"ids", {1, -1}}}).ok(), false);
  EXPECT_TRUE(call("cancel", Json::parse(R"({"ids":[424242]})")).ok());  // unknown ids are ignored
  EXPECT_TRUE(events->all().empty());
}

// The page shows a saved format that the engine cannot write as the first format it offers;
// the core refuses to start such a batch instead of failing it file by file. Debian's engine
// has no AMR encoder.
TEST_F(Batch, SavedFormatTheEngineCannotWriteIsRefused) {
  settings({{"format", "amr"}, {"folder", (root / "out").string()}});
  Json list = items(Media::mp3_with_cover, 1, 2.0);
  EXPECT_EQ(call("convert", {{"items", list}}).error(), "Unknown output format.");
  EXPECT_TRUE(events->all().empty());
  // The refusal comes before the output folder is created.
  EXPECT_FALSE(fs::exists(root / "out"));
}

TEST_F(Batch, OneAtATimeInRequestOrderWithAnOutcomeEach) {
  // A parallel value of 0 still converts, one file at a time, as the strict alternation of "start"
  // and "done" below shows.
  settings({{"parallel", 0}, {"format", "wav"}, {"folder", (root / "out").string()}});
  Json list = items(Media::mp3_with_cover, 3, 2.0);
  // This item has no duration, which is optional, and its file does not exist. It ends in an
  // "error" without a "start", and the batch still finishes.
  list.push_back({{"id", 103}, {"path", (root / "missing.mp3").string()}});
  ASSERT_TRUE(call("convert", {{"items", list}}).ok());
  ASSERT_TRUE(events->wait_for([](const Json& e) { return e["type"] == "batch_done"; }));
  EXPECT_EQ(outcome_types(), (std::vector<std::string>{"start", "done", "start", "done", "start",
                                                       "done", "error", "batch_done"}));
  auto starts = events->of("start");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(starts[i]["id"], 100 + i);
  EXPECT_EQ(events->of("error")[0]["error"], "The file is no longer there.");
  auto done = events->of("done", 100)[0];
  // The size reported must be that of the finished file on disk.
  EXPECT_EQ(done["size"], fs::file_size(done["out"].get<std::string>()));
  EXPECT_TRUE(done["secs"].is_number());
}

// An output is judged against the file the engine converted, never against the duration the
// request carries (the page's, used for progress only).
TEST_F(Batch, AShortOutputIsAnErrorWhateverTheRequestSays) {
  // Without tags: the cover is not what is tested here (the small Windows test engine cannot
  // read the picture to copy it).
  settings({{"format", "mp3"}, {"keep_tags", false}, {"folder", (root / "out").string()}});
  const fs::path tone = root / "in" / "tone.mp3";
  fs::create_directories(tone.parent_path());
  tf::test::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=20", "-c:a", "libmp3lame",
                        tf::platform::path_text(tone)});
  const fs::path cut = tf::test::cut_in_half(tone, root / "in" / "cut.mp3");
  const fs::path whole = tf::test::copy_media(Media::mp3_with_cover, root / "in" / "whole.mp3");
  const Json list = {{{"id", 1}, {"path", tf::platform::path_text(cut)}, {"duration", 9}},
                     {{"id", 2}, {"path", tf::platform::path_text(whole)}, {"duration", 600}}};
  ASSERT_TRUE(call("convert", {{"items", list}}).ok());
  ASSERT_TRUE(events->wait_for([](const Json& e) { return e["type"] == "batch_done"; }));
  ASSERT_EQ(events->of("error").size(), 1u);
  EXPECT_EQ(events->of("error", 1)[0]["error"],
            "This file holds only 0:10 of the 0:20 it declares: it is damaged or incomplete.");
  ASSERT_EQ(events->of("done", 2).size(), 1u);
  const Json listed = app.history.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["src"], tf::platform::path_text(whole));
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "out"), fs::directory_iterator()), 1);
}

TEST_F(Batch, CancelRightAfterConvertReachesEveryFile) {
  settings({{"parallel", 2}, {"folder", (root / "out").string()}});
  Json list = items(Media::long_tone, 4, 240.0);
  ASSERT_TRUE(call("convert", {{"items", list}}).ok());
  // Sent with no wait in between, so the batch's ids must already be open to cancelling when
  // convert answers; otherwise they would be ignored as unknown ids. The long files keep any from
  // finishing first.
  ASSERT_TRUE(call("cancel", {{"ids", {100u, 101u, 102u, 103u}}}).ok());
  ASSERT_TRUE(events->wait_for([](const Json& e) { return e["type"] == "batch_done"; }));
  // Each file reports "cancelled" once, whether or not its engine had started.
  EXPECT_EQ(events->of("cancelled").size(), 4u);
  EXPECT_TRUE(events->of("done").empty());
  // Depending on how far the batch got, the folder may be missing or empty; both pass, but a
  // partial output does not.
  EXPECT_FALSE(fs::exists(root / "out") && !fs::is_empty(root / "out"));
}

TEST_F(Batch, CancellingAWaitingFileSkipsItsEngine) {
  // Without tags, as above: the cover is not what is tested here.
  settings({{"parallel", 1},
            {"format", "flac"},
            {"keep_tags", false},
            {"folder", (root / "out").string()}});
  Json list = items(Media::mp3_with_cover, 3, 2.0);
  events->on_deliver([&](const Json& e) {
    if (e["type"] == "start" && e["id"] == 100) app.cancels.cancel({101});
  });
  ASSERT_TRUE(call("convert", {{"items", list}}).ok());
  ASSERT_TRUE(events->wait_for([](const Json& e) { return e["type"] == "batch_done"; }));
  EXPECT_EQ(outcome_types(), (std::vector<std::string>{"start", "done", "cancelled", "start",
                                                       "done", "batch_done"}));
  EXPECT_TRUE(events->of("start", 101).empty());
  EXPECT_EQ(events->of("cancelled")[0]["id"], 101);
}

TEST_F(Batch, StopAllOnTenFilesWithThreeAtATime) {
  settings({{"parallel", 3}, {"format", "mp3"}, {"folder", (root / "out").string()}});
  Json list = items(Media::long_tone, 10, 240.0);
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(100 + i);
  ASSERT_TRUE(call("convert", {{"items", list}}).ok());
  // Stop all once three files are converting (each has reported progress).
  auto converting = [&] {
    // A set, because a file reports progress many times and must count once. This `ids` is
    // separate from the list of all ten outside.
    std::set<std::uint64_t> ids;
    for (const Json& p : events->of("progress")) ids.insert(p["id"].get<std::uint64_t>());
    return ids.size();
  };
  // Progress shows that an engine is really working, which "start" alone would not. Three is also
  // the most that can run at once here, so the count stops there.
  ASSERT_TRUE(events->wait_for([&](const Json&) { return converting() == 3; }));
  // Taken before the call, so the time includes the cancel command itself.
  const auto stop = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("cancel", {{"ids", ids}}).ok());
  ASSERT_TRUE(events->wait_for([](const Json& e) { return e["type"] == "batch_done"; }));
  const auto took = std::chrono::steady_clock::now() - stop;
  EXPECT_LT(took, 5s);  // the latency itself is measured by bench/cancel_latency.py
  EXPECT_EQ(events->of("start").size(), 3u);  // the seven waiting files never started
  // Three running files and seven waiting ones.
  EXPECT_EQ(events->of("cancelled").size(), 10u);
  EXPECT_EQ(events->all().back()["type"], "batch_done");
  EXPECT_TRUE(fs::is_empty(root / "out"));
}

#ifndef _WIN32  // a shell script stands in for the engine
TEST_F(Batch, EveryFileFailingStillEndsTheBatch) {
  // Whatever its arguments, this engine writes "boom" to its error output and fails; that text
  // must turn up in each file's error.
  auto broken = tf::test::write_script(root / "engine", "echo 'boom' >&2; exit 1\n");
  auto failing = app_with_engine(broken.string());
  failing->state.settings.save({{"parallel", 8}, {"folder", (root / "out").string()}});
  Json list = Json::array();
  for (int i = 0; i < 5; ++i) {
    // The empty files must exist, or the items would fail as missing before an engine ran.
    tf::test::write_file(root / ("x" + std::to_string(i)), "");
    list.push_back({{"id", i + 1}, {"path", (root / ("x" + std::to_string(i))).string()}});
  }
  ASSERT_TRUE(call(*failing, "convert", {{"items", list}}).ok());
  ASSERT_TRUE(events->wait_for([](const Json& e) { return e["type"] == "batch_done"; }));
  // `failing` is destroyed when the test body ends, before TearDown waits, so the wait has to
  // happen here too.
  tasks.wait_idle();  // the batch holds the app
  EXPECT_EQ(events->of("error").size(), 5u);
  for (const Json& e : events->of("error")) EXPECT_EQ(e["error"], "The conversion failed: boom");
  EXPECT_EQ(events->all().back()["type"], "batch_done");
}

#endif

TEST_F(Batch, EnginesOfAllBatchesTogetherStayWithinTheSlots) {
  // Twenty one-file batches at once: sixteen engines run, four files wait for a slot, and a
  // cancel reaches the waiting ones without an engine.
  settings({{"parallel", 2}, {"format", "mp3"}, {"folder", (root / "out").string()}});
  Json list = items(Media::long_tone, 20, 240.0);
  for (const Json& item : list) ASSERT_TRUE(call("convert", {{"items", {item}}}).ok());
  ASSERT_TRUE(events->wait_for([&](const Json&) { return events->of("start").size() >= 16; }));
  EXPECT_LE(tf::test::child_pids().size(), tf::kEngineSlots);
  std::vector<std::uint64_t> ids;
  for (const Json& item : list) ids.push_back(item["id"]);
  ASSERT_TRUE(call("cancel", {{"ids", ids}}).ok());
  ASSERT_TRUE(events->wait_for([&](const Json&) { return events->of("batch_done").size() == 20; }));
  EXPECT_EQ(events->of("start").size(), tf::kEngineSlots);
  EXPECT_EQ(events->of("cancelled").size(), 20u);
  EXPECT_TRUE(fs::is_empty(root / "out"));
}

#ifndef _WIN32  // names that are not UTF-8 are Linux's byte names
TEST_F(Batch, ANameThatIsNotUtf8ConvertsUnderItsShownName) {
  settings({{"format", "wav"}, {"folder", (root / "out").string()}});
  tf::test::copy_media(Media::mp3_with_cover, (root / "in").native() + "/caf\xe9.mp3");
  auto probed = call("probe_files", {{"paths", {(root / "in").string()}}});
  ASSERT_TRUE(probed);
  const Json rec = probed.value()[0];
  const std::string shown = (root / "in").native() + "/caf\xef\xbf\xbd.mp3";
  ASSERT_EQ(rec["path"], shown);
  ASSERT_TRUE(call("convert", {{"items", {{{"id", rec["id"]}, {"path", rec["path"]}}}}}).ok());
  ASSERT_TRUE(events->wait_for([](const Json& e) { return e["type"] == "batch_done"; }));
  ASSERT_EQ(events->of("done").size(), 1u) << Json(events->all()).dump();
  // The output takes the name as shown, in the added folder's place in the output folder; the
  // history holds both paths as text.
  const fs::path out = root / "out" / "in" / "caf\xef\xbf\xbd.wav";
  EXPECT_EQ(events->of("done")[0]["out"], out.string());
  EXPECT_TRUE(fs::is_regular_file(out));
  const Json newest = app.history.list()[0];
  EXPECT_EQ(newest["file"], out.string());
  EXPECT_EQ(newest["src"], shown);
  EXPECT_EQ(newest["exists"], true);
}

#endif

}  // namespace
