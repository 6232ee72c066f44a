// The command table in-process: argument errors for every command that takes arguments, and
// the desktop commands' hand-offs to the front end.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "app/app.h"
#include "commands/command_table.h"
#include "commands/request.h"
#include "storage/queue.h"
#include "support/temp_dir.h"

namespace tf::test {
namespace {

// The front end as the commands see it; records what it was asked to do.
class RecordingHost : public Host {
 public:
  // Each override logs one line, the method's name followed by its arguments, so a test can
  // compare the whole exchange as a list of strings. Flags appear as words, and just when they are
  // set.
  std::vector<std::string> pick_files(bool folder) override {
    calls.push_back("pick_files " + std::string(folder ? "folder" : "files"));
    return picked;
  }
  std::optional<std::string> choose_folder(const std::string& start) override {
    calls.push_back("choose_folder " + start);
    return chosen;
  }
  void open_path(const std::string& path, bool select, bool play) override {
    calls.push_back("open_path " + path + (select ? " select" : "") + (play ? " play" : ""));
  }
  void open_url(const std::string& url) override { calls.push_back("open_url " + url); }
  // The exit code is not recorded.
  void quit(int) override { calls.push_back("quit"); }

  // `calls` grows until a test clears it. `picked` and `chosen` are the answers the dialogs give;
  // an empty `chosen` stands for a cancelled dialog.
  std::vector<std::string> calls;
  std::vector<std::string> picked;
  std::optional<std::string> chosen;
};

// Drops the events, as these tests check answers and host calls.
class NullSink : public EventSink {
 public:
  void deliver(const Json&) override {}
};

// Gives each test its own App over a fresh temporary folder, so settings and queue files are not
// carried from one test to the next.
class Commands : public ::testing::Test {
 protected:
  // The order of these members matters: `config` is made from `dir`, and `app` is built with
  // `config`, `host` and `tasks`. Being last, `app` is also destroyed first, while the others
  // still exist.
  TempDir dir;
  const RunConfig config = RunConfig::under(dir.path());
  RecordingHost host;
  TaskTracker tasks;
  App app{config, AppState{*HttpClient::create(), load_shared_settings(config)},
          EventChannel(std::make_shared<NullSink>()), host, tasks};

  // Looks the command up and runs it directly on the test's thread, whatever its Mode says. An
  // unknown name becomes a failed answer instead of a null dereference.
  Answer run(std::string_view name, const Json& args) {
    const Command* command = find_command(name);
    if (!command) return fail("no such command");
    return run_command(*command, app, args);
  }
};

TEST_F(Commands, TableHoldsEveryCommandWithItsThread) {
  // The vectors are compared whole, so a command added, removed, moved or given another mode fails
  // here.
  const std::vector<std::pair<std::string, Mode>> expected = {
      {"get_state", Mode::immediate},      {"save_settings", Mode::immediate},
      {"convert", Mode::immediate},        {"convert_more", Mode::immediate},
      {"cancel", Mode::immediate},         {"history_list", Mode::immediate},
      {"history_remove", Mode::immediate}, {"history_clear", Mode::immediate},
      {"history_page", Mode::immediate},   {"save_queue", Mode::immediate},
      {"get_queue", Mode::immediate},      {"queue_change", Mode::immediate},
      {"open_path", Mode::immediate},      {"open_url", Mode::immediate},
      {"install_update", Mode::immediate}, {"watch", Mode::immediate},
      {"pick_files", Mode::background},    {"choose_folder", Mode::background},
      {"probe_files", Mode::background},   {"stop_probe", Mode::immediate},
      {"restore_queue", Mode::background}, {"retry_engine", Mode::background},
      {"check_update", Mode::background},
  };
  std::vector<std::pair<std::string, Mode>> actual;
  for (const Command& c : command_table()) actual.emplace_back(std::string(c.name), c.mode);
  EXPECT_EQ(actual, expected);
  // Names are matched with their letter case.
  EXPECT_EQ(find_command("Get_State"), nullptr);
}

TEST_F(Commands, ArgumentErrorsHaveTheExactTexts) {
  struct Case {
    std::string command;
    Json args;
    std::string error;  // a text ending in ": " is a prefix (the reason belongs to the command)
  };
  // For example, missing("patch", "save_settings") gives "invalid args `patch` for command
  // `save_settings`: command save_settings missing required key patch".
  auto missing = [](const std::string& arg, const std::string& cmd) {
    return "invalid args `" + arg + "` for command `" + cmd + "`: command " + cmd +
           " missing required key " + arg;
  };
  // With an empty reason the text ends in ": ", which makes the loop below compare just the
  // beginning.
  auto wrong = [](const std::string& arg, const std::string& cmd, const std::string& reason) {
    return "invalid args `" + arg + "` for command `" + cmd + "`: " + reason;
  };
  // Arguments that are an array count as having no keys. For open_path a missing `select` is
  // reported even when `play` is given, and `play` may be left out but not be a number.
  const std::vector<Case> cases = {
      {"save_settings", Json::object(), missing("patch", "save_settings")},
      {"save_settings", Json::array({1}), missing("patch", "save_settings")},
      {"history_remove", Json::object(), missing("file", "history_remove")},
      {"history_remove",
       {{"file", 5}},
       wrong("file", "history_remove", "expected a string, found an integer")},
      {"history_remove",
       {{"file", nullptr}},
       wrong("file", "history_remove", "expected a string, found null")},
      {"open_path", Json::object(), missing("path", "open_path")},
      {"open_path", {{"path", "/x"}}, missing("select", "open_path")},
      {"open_path", {{"path", "/x"}, {"play", true}}, missing("select", "open_path")},
      {"open_path",
       {{"path", true}, {"select", true}},
       wrong("path", "open_path", "expected a string, found a boolean")},
      {"open_path",
       {{"path", "/x"}, {"select", "yes"}},
       wrong("select", "open_path", "expected a boolean, found a string")},
      {"open_path",
       {{"path", "/x"}, {"select", true}, {"play", 1}},
       wrong("play", "open_path", "expected a boolean, found an integer")},
      {"open_url", Json::object(), missing("url", "open_url")},
      {"open_url",
       {{"url", Json::array()}},
       wrong("url", "open_url", "expected a string, found an array")},
      {"pick_files", Json::object(), missing("folder", "pick_files")},
      {"pick_files",
       {{"folder", "true"}},
       wrong("folder", "pick_files", "expected a boolean, found a string")},
      {"pick_files",
       {{"folder", 1.5}},
       wrong("folder", "pick_files", "expected a boolean, found a number with a fraction")},
      {"convert", Json::object(), missing("items", "convert")},
      {"convert", {{"items", "a"}}, wrong("items", "convert", "")},
      {"convert",
       {{"items", {{{"id", 1}, {"path", "/a.flac"}, {"split", "yes"}}}}},
       wrong("items", "convert", "item split must be true or false")},
      {"cancel", Json::object(), missing("ids", "cancel")},
      {"cancel", {{"ids", {{"a", 1}}}}, wrong("ids", "cancel", "")},
      {"cancel", {{"ids", {-1}}}, wrong("ids", "cancel", "")},
      {"save_queue", Json::object(), missing("rows", "save_queue")},
      {"save_queue", {{"rows", {1}}}, wrong("rows", "save_queue", "")},
      {"save_queue",
       {{"rows", {{{"id", 1}, {"path", ""}, {"status", "ready"}}}}},
       wrong("rows", "save_queue", "")},
      {"save_queue",
       {{"rows", {{{"id", 1}, {"path", "/a.mp4"}, {"status", "paused"}}}}},
       wrong("rows", "save_queue", "")},
      {"save_queue",
       {{"rows", {{{"id", 1}, {"path", "/a.mp4"}, {"track", -1}, {"status", "ready"}}}}},
       wrong("rows", "save_queue", "")},
      {"save_queue",
       {{"rows", {{{"id", 1}, {"path", "/a.mp4"}, {"split", 1}, {"status", "ready"}}}}},
       wrong("rows", "save_queue", "row split must be true or false")},
      {"probe_files", Json::object(), missing("paths", "probe_files")},
      {"probe_files", {{"paths", {"/a", 2}}}, wrong("paths", "probe_files", "")},
      {"probe_files",
       {{"paths", {"/a"}}, {"ticket", -1}},
       wrong("ticket", "probe_files", "expected an unsigned integer, found an integer")},
      {"probe_files",
       {{"paths", {"/a"}}, {"ticket", "1"}},
       wrong("ticket", "probe_files", "expected an unsigned integer, found a string")},
  };
  for (const Case& c : cases) {
    Answer answer = run(c.command, c.args);
    // Stops at the first command that accepts its arguments, because error() is read next.
    ASSERT_FALSE(answer.ok()) << c.command << " " << c.args.dump();
    if (c.error.ends_with(": "))
      EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
    else
      EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.args.dump();
  }
  EXPECT_TRUE(host.calls.empty());  // a command with bad arguments has no effect
}

TEST_F(Commands, DesktopHandOffs) {
  struct Case {
    std::string command;
    Json args;
    Json answer;
    std::vector<std::string> calls;
  };
  // The second name holds the byte 0xFF, which is not UTF-8. The answer must carry EF BF BD, the
  // replacement character, in its place, since JSON text has to be UTF-8.
  host.picked = {"/a/one.mp4", "/b/t\xFFo.mkv"};
  host.chosen = "/music";
  const std::vector<Case> cases = {
      {"open_path",
       {{"path", "/m/a.mp3"}, {"select", true}},
       nullptr,
       {"open_path /m/a.mp3 select"}},
      {"open_path",
       {{"path", "/m/a.mp3"}, {"select", false}, {"play", nullptr}},
       nullptr,
       {"open_path /m/a.mp3"}},
      {"open_path",
       {{"path", "/m/a.mp3"}, {"select", false}, {"play", true}, {"extra", 1}},
       nullptr,
       {"open_path /m/a.mp3 play"}},
      {"open_url",
       {{"url", "https://tonefold.app/help"}},
       nullptr,
       {"open_url https://tonefold.app/help"}},
      {"open_url", {{"url", "http://tonefold.app"}}, nullptr, {}},
      {"open_url", {{"url", "https://"}}, nullptr, {"open_url https://"}},
      {"open_url", {{"url", "HTTPS://tonefold.app"}}, nullptr, {}},
      {"open_url", {{"url", "/etc/passwd"}}, nullptr, {}},
      {"pick_files",
       {{"folder", true}},
       {"/a/one.mp4", "/b/t\xEF\xBF\xBDo.mkv"},
       {"pick_files folder"}},
      {"choose_folder",
       Json::object(),
       "/music",
       {"choose_folder " + app.state.settings.copy().folder}},
  };
  for (const Case& c : cases) {
    // The host is shared by all the cases, so calls left from the one before would spoil the
    // comparison.
    host.calls.clear();
    Answer answer = run(c.command, c.args);
    ASSERT_TRUE(answer.ok()) << c.command << ": " << answer.error();
    EXPECT_EQ(answer.value(), c.answer) << c.command << " " << c.args.dump();
    EXPECT_EQ(host.calls, c.calls) << c.command << " " << c.args.dump();
  }
}

// A row's choice to split its file (or not) comes back with it after a restart; a row that
// never chose has none.
TEST_F(Commands, RememberedQueueKeepsARowsSplitChoice) {
  // Three states of the choice: false, true and not given. The third must come back without the
  // key, not as false.
  Json rows = {{{"id", 1}, {"path", "/music/image.flac"}, {"split", false}, {"status", "ready"}},
               {{"id", 2}, {"path", "/music/book.m4b"}, {"split", true}, {"status", "cancelled"}},
               {{"id", 3}, {"path", "/music/song.mp3"}, {"status", "ready"}}};
  ASSERT_TRUE(run("save_queue", {{"rows", rows}}).ok());
  // The queue file must be on disk before the second App reads it. The deadline keeps a stuck
  // write from hanging the test.
  ASSERT_TRUE(app.queue.flush(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  // A second App over the same configuration plays the part of the next run: what it knows of the
  // queue can come only from the files.
  TaskTracker next_tasks;
  App next{config, AppState{*HttpClient::create(), load_shared_settings(config)},
           EventChannel(std::make_shared<NullSink>()), host, next_tasks};
  Answer remembered = run_command(*find_command("get_queue"), next, Json::object());
  ASSERT_TRUE(remembered.ok()) << remembered.error();
  // The ids are not part of the remembered rows, and a row saved without a track comes back with
  // track 0.
  EXPECT_EQ(remembered.value(), Json::parse(R"([
    {"path":"/music/image.flac","track":0,"status":"ready","split":false},
    {"path":"/music/book.m4b","track":0,"status":"cancelled","split":true},
    {"path":"/music/song.mp3","track":0,"status":"ready"}])"));
}

// A remembered row whose name is not UTF-8 reaches the page as text in this run and in the
// next; its bytes are written to the file and found again behind the text.
TEST_F(Commands, RememberedQueueKeepsNamesThatAreNotUtf8) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16: there are no bytes that are not UTF-8";
#endif
  // Neither 0xe9 before a space nor 0xff is valid UTF-8, so this name cannot travel to the page as
  // it is.
  const std::string bytes = (dir / "caf\xe9 \xff.mp4").string();
  write_file(bytes, "not media");
  host.picked = {bytes};
  // The name has to enter through a command, as it would for the page: the answer holds the
  // readable text, and later commands can lead from that text back to the bytes.
  Answer picked = run("pick_files", {{"folder", false}});
  ASSERT_TRUE(picked.ok()) << picked.error();
  const std::string shown = picked.value()[0].get<std::string>();
  // If both were equal, the rest of the test would prove nothing.
  ASSERT_NE(shown, bytes);
  Answer probed = run("probe_files", {{"paths", {shown}}, {"listed", true}});
  ASSERT_TRUE(probed.ok()) << probed.error();
  ASSERT_EQ(probed.value().size(), 1u);
  EXPECT_EQ(probed.value()[0]["path"], shown);
  // The row carries the id its probe gave, along with the text instead of the bytes. Its status
  // "work" is expected back as "ready", both in the file and in the next run.
  Json row = {{"id", probed.value()[0]["id"]}, {"path", shown}, {"track", 2}, {"status", "work"}};
  ASSERT_TRUE(run("save_queue", {{"rows", {row}}}).ok());
  ASSERT_TRUE(app.queue.flush(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  // Reads the file itself: it must hold the original bytes, not the shown text, from which they
  // could not be rebuilt.
  EXPECT_EQ(parse_queue(read_file(config.data_folder / "queue.json")),
            (std::vector<QueueRow>{{bytes, 2, QueueStatus::ready, "", 0, ""}}));

  TaskTracker next_tasks;
  App next{config, AppState{*HttpClient::create(), load_shared_settings(config)},
           EventChannel(std::make_shared<NullSink>()), host, next_tasks};
  Answer remembered = run_command(*find_command("get_queue"), next, Json::object());
  ASSERT_TRUE(remembered.ok()) << remembered.error();
  // `shown` is pasted into the JSON unescaped, so the temporary folder's path must contain no
  // quotes or backslashes.
  EXPECT_EQ(remembered.value(),
            Json::parse(R"([{"status":"ready","track":2,"path":")" + shown + R"("}])"));
  Answer again =
      run_command(*find_command("probe_files"), next, {{"paths", {shown}}, {"listed", true}});
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_EQ(again.value().size(), 1u);
  // The new run has seen no dialog, so the bytes can come only from the remembered queue. The path
  // is resolved from the probe's id together with the text.
  EXPECT_EQ(next.file_paths.real_path(again.value()[0]["id"].get<std::uint64_t>(), shown), bytes);
}

// Remembered rows read again: one record per path, in the given order, none dropped or joined;
// what is no longer a file gets its reason without an engine run (a FIFO would keep one waiting).
TEST_F(Commands, ListedProbeGivesEveryRowItsRecordInOrder) {
  const std::string file = (dir / "b.mp4").string();
  write_file(file, "not media");
  const std::string fifo = (dir / "fifo.mp4").string();
#ifdef _WIN32
  std::filesystem::create_directory(fifo);  // Windows has no FIFO: a folder under a file's name
#else
  // Opening a FIFO to read blocks until somebody writes to it, so a probe that simply opened this
  // one would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
#endif
  // This file is not created.
  const std::string gone = (dir / "gone.mp4").string();
  const std::string folder = dir.path().string();
  // `file` stands here twice, at 1 and 4, to show that equal paths are not joined: five paths must
  // give five records.
  const std::vector<std::string> paths = {gone, file, fifo, folder, file};
  Answer probed = run("probe_files", {{"paths", paths}, {"listed", true}});
  ASSERT_TRUE(probed.ok()) << probed.error();
  ASSERT_EQ(probed.value().size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(probed.value()[i]["path"], paths[i]) << i;
  // The indexes follow `paths`: 0 is the missing file, 2 the FIFO and 3 the folder. A missing file
  // has its own reason; the other two share one.
  EXPECT_EQ(probed.value()[0]["error"], "The file is no longer there.");
  EXPECT_EQ(probed.value()[2]["error"], "Could not read this file.");
  EXPECT_EQ(probed.value()[3]["error"], "Could not read this file.");
  // Without `listed` the same paths are an add: the missing one dropped, the folder walked.
  Answer added = run("probe_files", {{"paths", {gone, file}}});
  ASSERT_TRUE(added.ok()) << added.error();
  // What remains is `file`: even though it is not media, it keeps its record.
  EXPECT_EQ(added.value().size(), 1u);
}

TEST_F(Commands, ChooseFolderStartsInTheSavedFolderAndAnswersNullOnCancel) {
  (void)app.state.settings.save(Json{{"folder", "/srv/out"}});
  // An empty choice is what the host returns when the dialog is cancelled. It must become a null
  // answer, not an error.
  host.chosen.reset();
  Answer answer = run("choose_folder", Json::object());
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer.value().is_null());
  EXPECT_EQ(host.calls, std::vector<std::string>{"choose_folder /srv/out"});
  EXPECT_EQ(app.state.settings.copy().folder, "/srv/out");  // never changed here
}

// The reading of one request that both front ends share: the headless host for its lines, the
// window's bridge for the page's messages.
TEST(Requests, OneBoundedObjectWithNothingAfterIt) {
  // Builds `depth` arrays inside one another. The object around them adds a level, so nested(63)
  // makes 64 levels, which is accepted, and nested(64) makes 65, which is not.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string text;
    std::string error;  // "" when the message is read
  };
  // The caller supplies the text for malformed input; the depth and length limits have their own
  // texts.
  const std::string bad = "malformed message";
  // `{"a":1}` is 7 bytes long, so the last two cases are one byte under the limit and one byte
  // over it. Spaces count towards the length. An escaped quote does not end a string, so the
  // brackets after it add no depth.
  const std::vector<Case> cases = {
      {R"({"kind":"invoke"})", ""},
      {" {} \n", ""},
      {R"({"a":)" + nested(63) + "}", ""},
      {R"({"a":)" + nested(64) + "}", "The request is nested too deeply."},
      {R"({"a":")" + std::string(60000, '[') + R"("})", ""},  // brackets inside a string
      {R"({"a":"\"[[[["})", ""},
      {std::string(R"({"a":1})") + '\0', bad},
      {R"({"a":1} x)", bad},
      {"[]", bad},
      {"", bad},
      {std::string(kMaxRequestBytes - 8, ' ') + R"({"a":1})", ""},
      {std::string(kMaxRequestBytes - 6, ' ') + R"({"a":1})", "The request is too long."},
  };
  for (const Case& c : cases) {
    // A second value, stray text or even a NUL after the object makes the whole message malformed.
    Result<Json> parsed = parse_message(c.text, bad);
    EXPECT_EQ(parsed ? "" : parsed.error(), c.error) << c.text.substr(0, 80);
  }
}

TEST(Requests, HeadlessLines) {
  // The id may be any JSON value, here an array, and is handed back unchanged so that an answer
  // can be matched to its request.
  Request r = parse_request(R"({"id":[3],"cmd":"cancel","args":{"ids":[1]}})");
  EXPECT_EQ(r.id, Json::array({3}));
  ASSERT_NE(r.command, nullptr);
  EXPECT_EQ(r.command->name, "cancel");
  EXPECT_EQ(r.args, (Json{{"ids", {1}}}));
  // A request without `args` gets an empty object, so commands can look up keys without a special
  // case.
  EXPECT_EQ(parse_request(R"({"id":1,"cmd":"get_state"})").args, Json::object());
  r = parse_request(R"({"id":2,"cmd":"nope"})");
  // A null command marks a request that cannot be run. The id is still kept, so the error can be
  // sent to whoever asked.
  EXPECT_EQ(r.command, nullptr);
  EXPECT_EQ(r.id, 2);
  EXPECT_EQ(r.error, "unknown command `nope`");
  r = parse_request(R"({"id":4,"cmd":null})");
  EXPECT_EQ(r.id, 4);
  EXPECT_EQ(r.error, "a request is a JSON object with a string `cmd`");
  r = parse_request(R"({"id":5,"cmd":"get_state"} {"id":6})");
  // With two objects on one line neither is read, so there is no id to answer to. In the case
  // before, the line was valid JSON and its id 4 survived the bad `cmd`.
  EXPECT_TRUE(r.id.is_null());
  EXPECT_EQ(r.error, "a request is a JSON object with a string `cmd`");
}

}  // namespace
}  // namespace tf::test
