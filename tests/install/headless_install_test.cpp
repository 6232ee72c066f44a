// The installation as the app runs it: the startup task and retry_engine of the testbed host
// (tonefold-headless built with engine sources on 127.0.0.1, tests/testbed).
#include <gtest/gtest.h>

#include <memory>

#include "engine/install.h"
#include "support/engine_archive.h"
#include "support/headless_process.h"
#include "support/https_server.h"
#include "support/media.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tf {
namespace {

using test::ArchiveEntry;
using test::HeadlessProcess;

// Launches the built host against a local HTTPS server and judges the engine installation by what
// comes out: the order of events, the answers to commands, the number of requests and the exit
// code. The fixture prepares an environment in which no engine can be found. Each test sets up the
// server and the engine folder before start(), since the host begins its startup work without
// being asked. All tests but the one that retries during a download then wait for the formats
// event, which follows the engine's states, before they read the events.
constexpr const char* kFirst = "/tfd/engine/ffmpeg.zip";
constexpr const char* kSecond = "/ffmpeg/builds/ffmpeg-release-essentials.tar.xz";

// The defaults make an event that lacks a field count as no match instead of throwing.
bool is_engine(const Json& e, const char* state) {
  return e.value("type", "") == "engine" && e.value("state", "") == state;
}
bool is_formats(const Json& e) {
  return e.value("type", "") == "formats";
}

class HeadlessInstall : public ::testing::Test {
 protected:
  test::TempDir tmp;
  // The testbed host's sources name one fixed port: one such test at a time.
  test::TestbedPortLock port_lock;
  // Members are destroyed in reverse order, so the server goes away before port_lock does and the
  // fixed port is free for the next holder.
  test::HttpsServer server{test::testbed_port()};
  // The initialiser reads tmp, so tmp must stay declared above it. start() reads the map at
  // launch, which lets a test change it first.
  std::map<std::string, std::string> env = without_engine();
  fs::path engine_folder = tmp / "data" / "Tonefold" / "engine";

  // PATH is replaced because the search path is one of the places an engine may come from: a
  // system ffmpeg found there would keep the download from running.
  std::map<std::string, std::string> without_engine() const {
    auto e = test::headless_env(tmp.path());
    e["PATH"] = test::path_without_engine(tmp.path());
    return e;
  }

  std::unique_ptr<HeadlessProcess> start() {
    return std::make_unique<HeadlessProcess>(env, TONEFOLD_TESTBED_HOST);
  }

  // The archive takes the last part of the path as its name, so it carries the suffix of the
  // source: ffmpeg.zip for kFirst. The server's names have no leading slash, hence substr(1).
  void serve_engine(const std::string& path) {
    auto archive = test::make_archive(
        tmp.path(), fs::path(path).filename().string(),
        {ArchiveEntry::copy("ffmpeg-7.0-amd64-static/ffmpeg", "/usr/bin/ffmpeg")});
    server.put_copy(path.substr(1), archive);
  }

  // Counts only what has arrived so far, so callers first wait for an event or answer that follows
  // the ones they count.
  std::size_t count(const HeadlessProcess& p, const char* state) const {
    std::size_t n = 0;
    for (const Json& e : p.events()) n += is_engine(e, state);
    return n;
  }
};

TEST_F(HeadlessInstall, StartupFallsBackToTheSecondSourceThenSendsFormats) {
  serve_engine(kSecond);
  server.routes({{kFirst, {{"status", 404}}}});
  auto app = start();

  ASSERT_TRUE(app->wait_event(is_formats).has_value());
  const auto& events = app->events();
  // The first downloading event, ready and formats make three. The check also keeps the index
  // size() - 2 below in range.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], Json::parse(R"({"pct":0,"state":"downloading","type":"engine"})"));
  EXPECT_TRUE(is_engine(events[events.size() - 2], "ready"));
  EXPECT_TRUE(is_formats(events.back()));
  EXPECT_EQ(count(*app, "error"), 0u);
  // Searches the raw output lines, so the text of the first source's 404 is caught wherever it
  // appears and not just in an error event.
  for (const auto& line : app->lines())
    EXPECT_EQ(line.find("Not Found"), std::string::npos) << line;

  Json state = app->call("get_state");
  EXPECT_EQ(state["ok"]["engine_ready"], true);
  EXPECT_TRUE(fs::is_regular_file(engine_folder / "ffmpeg"));
  EXPECT_EQ(app->finish(), 0);
}

TEST_F(HeadlessInstall, BothSourcesFailThenRetryAnswersTheFixedMessage) {
  // Two different codes show whose text is reported: the error must carry the 500 of the last
  // source.
  server.routes({{kFirst, {{"status", 404}}}, {kSecond, {{"status", 500}}}});
  auto app = start();

  ASSERT_TRUE(app->wait_event(is_formats).has_value());
  auto error = app->wait_event([](const Json& e) { return is_engine(e, "error"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ((*error)["error"], "HTTP 500 Internal Server Error");

  // The retry runs the whole installation again and asks both sources, so the requests add up to 2
  // + 2 = 4.
  Json answer = app->call("retry_engine");
  EXPECT_EQ(answer["err"], kEngineDownloadFailed);
  EXPECT_EQ(count(*app, "error"), 2u);
  // The retry started again from the first source.
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(app->finish(), 0);
}

TEST_F(HeadlessInstall, RetryDuringTheStartupDownloadWaitsForIt) {
  serve_engine(kFirst);
  fs::path gate = tmp / "gate";
  // The body is held back until the gate file exists, which keeps the startup download going for
  // as long as the test needs.
  server.routes({{kFirst, {{"chunk", 8192}, {"gate", gate.string()}}}});
  auto app = start();

  ASSERT_TRUE(app->wait_event([](const Json& e) { return e.contains("got"); }).has_value());
  // Sent as a raw line because call() waits for the answer, and none can come before the gate
  // opens.
  app->send_line(R"({"id":77,"cmd":"retry_engine","args":{}})");
  EXPECT_FALSE(app->next_answer(std::chrono::milliseconds(500)).has_value());
  test::write_file(gate, "");

  auto answer = app->next_answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["id"], 77);
  ASSERT_TRUE((*answer)["ok"].is_array());
  EXPECT_FALSE((*answer)["ok"].empty());
  // Two ready events from one request: the startup run installs the engine, and the retry then
  // finds it there and only reports it.
  EXPECT_EQ(count(*app, "ready"), 2u);
  EXPECT_EQ(count(*app, "error"), 0u);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(app->finish(), 0);
}

TEST_F(HeadlessInstall, EnginePresentMeansOneReadyAndNoRequest) {
  fs::create_directories(engine_folder);
  fs::copy_file("/usr/bin/ffmpeg", engine_folder / "ffmpeg");
  auto app = start();

  ASSERT_TRUE(app->wait_event(is_formats).has_value());
  ASSERT_EQ(app->events().size(), 2u);
  EXPECT_EQ(app->events()[0], Json::parse(R"({"state":"ready","type":"engine"})"));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(app->finish(), 0);
}

// Where the engine comes from: TFD_FFMPEG, else an engine of its own, else the system's on the
// search path; the download runs only when none of them is there. Each candidate is Debian's
// ffmpeg behind a script that notes its name, so the test sees which one the host ran.
TEST_F(HeadlessInstall, EngineComesFromTheOverrideItsOwnFolderOrTheSearchPath) {
  server.routes({{kFirst, {{"status", 404}}}, {kSecond, {{"status", 404}}}});
  const fs::path ran = tmp / "ran";
  // The script appends one line for each run, which the last check of a case relies on, and exec
  // passes all arguments on to the real program.
  auto engine = [&](const fs::path& at, const std::string& name) {
    fs::create_directories(at.parent_path());
    return test::write_script(
        at, "echo " + name + " >> '" + ran.string() + "'\nexec /usr/bin/ffmpeg \"$@\"\n");
  };
  const fs::path system_dir = tmp / "system";
  engine(system_dir / "ffmpeg", "system");
  const std::string system_path = env["PATH"] + ":" + system_dir.string();
  const fs::path media = test::copy_media(test::Media::mp3_with_cover, tmp / "song.mp3");

  struct Case {
    const char* name;
    bool on_search_path;
    bool own;
    std::optional<std::string> override_name;  // a script of that name, or "" for a missing file
    const char* used;                          // the engine the host ran; "" for none
  } cases[] = {
      {"system", true, false, std::nullopt, "system"},
      {"own before system", true, true, std::nullopt, "own"},
      {"override before both", true, true, "override", "override"},
      {"override missing", true, true, "", ""},
      {"nothing", false, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one temporary folder, so the notes and the own engine of the case before
    // must go first.
    fs::remove(ran);
    fs::remove_all(engine_folder);
    if (c.own) engine(engine_folder / "ffmpeg", "own");
    env = without_engine();
    if (c.on_search_path) env["PATH"] = system_path;
    // nullopt leaves the variable unset, while an empty name points it at a file that does not
    // exist. Such an override hides the other engines: that case has both and still expects none
    // to run.
    if (c.override_name)
      env["TFD_FFMPEG"] = c.override_name->empty()
                              ? (tmp / "missing").string()
                              : engine(tmp / "override" / "ffmpeg", *c.override_name).string();
    const std::size_t requests_before = server.requests().size();
    auto app = start();

    ASSERT_TRUE(app->wait_event(is_formats).has_value());
    const bool present = *c.used != '\0';
    std::vector<std::string> states;
    for (const Json& e : app->events())
      if (e.value("type", "") == "engine") states.push_back(e.value("state", ""));
    // Two sources are tried without an engine, yet the run sends a single downloading event and a
    // single error.
    const std::vector<std::string> expected_states =
        present ? std::vector<std::string>{"ready"}
                : std::vector<std::string>{"downloading", "error"};
    EXPECT_EQ(states, expected_states);
    // The engine sources are asked only when there is no engine at all.
    EXPECT_EQ(server.requests().size() - requests_before, present ? 0u : 2u);
    Json state = app->call("get_state");
    EXPECT_EQ(state["ok"]["engine_ready"], present);
    Json probed = app->call("probe_files", {{"paths", Json::array({media.string()})}});
    ASSERT_EQ(probed["ok"].size(), 1u);
    EXPECT_EQ(probed["ok"][0].contains("pending"), !present) << probed.dump();
    EXPECT_EQ(probed["ok"][0]["tracks"].size(), present ? 1u : 0u) << probed.dump();
    EXPECT_EQ(app->finish(), 0);
    // The encoder listing and the probe both ran the one engine.
    const std::string expected = present ? std::string(c.used) + "\n" + c.used + "\n" : "";
    // For the case "own" the notes read own twice, one line for each run. Another name or a third
    // line would mean a different engine or an extra run.
    EXPECT_EQ(test::read_file(ran), expected);
  }
}

}  // namespace
}  // namespace tf
