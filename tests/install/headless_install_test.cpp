// The installation as the app runs it: the startup task and retry_engine of the testbed host
// (tonefold-headless built with engine sources on 127.0.0.1, tests/testbed).
#include <gtest/gtest.h>

#include <memory>

#include "engine/install.h"
#include "support/engine_archive.h"
#include "support/headless_process.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tf {
namespace {

using test::ArchiveEntry;
using test::HeadlessProcess;

constexpr const char* kFirst = "/tfd/engine/ffmpeg.zip";
constexpr const char* kSecond = "/ffmpeg/builds/ffmpeg-release-essentials.tar.xz";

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
  test::HttpsServer server{test::testbed_port()};
  std::map<std::string, std::string> env = test::headless_env(tmp.path());
  fs::path engine_folder = tmp / "data" / "Tonefold" / "engine";

  std::unique_ptr<HeadlessProcess> start() {
    return std::make_unique<HeadlessProcess>(env, TONEFOLD_TESTBED_HOST);
  }

  void serve_engine(const std::string& path) {
    auto archive = test::make_archive(
        tmp.path(), fs::path(path).filename().string(),
        {ArchiveEntry::copy("ffmpeg-7.0-amd64-static/ffmpeg", "/usr/bin/ffmpeg")});
    server.put_copy(path.substr(1), archive);
  }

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
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], Json::parse(R"({"pct":0,"state":"downloading","type":"engine"})"));
  EXPECT_TRUE(is_engine(events[events.size() - 2], "ready"));
  EXPECT_TRUE(is_formats(events.back()));
  EXPECT_EQ(count(*app, "error"), 0u);
  for (const auto& line : app->lines())
    EXPECT_EQ(line.find("Not Found"), std::string::npos) << line;

  Json state = app->call("get_state");
  EXPECT_EQ(state["ok"]["engine_ready"], true);
  EXPECT_TRUE(fs::is_regular_file(engine_folder / "ffmpeg"));
  EXPECT_EQ(app->finish(), 0);
}

TEST_F(HeadlessInstall, BothSourcesFailThenRetryAnswersTheFixedMessage) {
  server.routes({{kFirst, {{"status", 404}}}, {kSecond, {{"status", 500}}}});
  auto app = start();

  ASSERT_TRUE(app->wait_event(is_formats).has_value());
  auto error = app->wait_event([](const Json& e) { return is_engine(e, "error"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ((*error)["error"], "HTTP 500 Internal Server Error");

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
  server.routes({{kFirst, {{"chunk", 8192}, {"gate", gate.string()}}}});
  auto app = start();

  ASSERT_TRUE(app->wait_event([](const Json& e) { return e.contains("got"); }).has_value());
  app->send_line(R"({"id":77,"cmd":"retry_engine","args":{}})");
  EXPECT_FALSE(app->next_answer(std::chrono::milliseconds(500)).has_value());
  test::write_file(gate, "");

  auto answer = app->next_answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["id"], 77);
  ASSERT_TRUE((*answer)["ok"].is_array());
  EXPECT_FALSE((*answer)["ok"].empty());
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

}  // namespace
}  // namespace tf
