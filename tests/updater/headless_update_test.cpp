// The updater as the app runs it, through the testbed host (tonefold-headless built with the
// testbed's release key and certificate authority, tests/testbed), with the manifest address
// given through TFD_UPDATE_URL.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "support/headless_process.h"
#include "support/https_server.h"
#include "support/release_signer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tf {
namespace {

using test::HeadlessProcess;

bool wait_for_file(const fs::path& p) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(p) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(p);
}

class HeadlessUpdate : public ::testing::Test {
 protected:
  test::TempDir tmp;
  test::HttpsServer server;
  std::map<std::string, std::string> env = test::headless_env(tmp.path());
  fs::path record = tmp / "installer-args";

  HeadlessUpdate() {
    // An engine is present, so the startup task never reaches for the testbed's sources.
    env["TFD_FFMPEG"] = "/usr/bin/ffmpeg";
    env["TFD_UPDATE_URL"] = server.url("/tfd/latest.json");
  }

  void publish(const test::ReleaseSigner& signer) {
    // Written aside and moved into place, so a reader never sees the file half written.
    std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$#:$*\" > '" + record.string() +
                            ".part' && mv '" + record.string() + ".part' '" + record.string() +
                            "'\n";
    server.put("dl/setup.run", installer);
    server.put("tfd/latest.json", signer
                                      .manifest(TONEFOLD_TESTBED_TAG, "1.2.0",
                                                server.url("/dl/setup.run"), installer, "New.")
                                      .dump());
  }

  std::unique_ptr<HeadlessProcess> start() {
    return std::make_unique<HeadlessProcess>(env, TONEFOLD_TESTBED_HOST);
  }
};

TEST_F(HeadlessUpdate, CheckThenInstallEndsTheAppWithZero) {
  publish(test::ReleaseSigner::testbed());
  auto app = start();

  EXPECT_EQ(app->call("install_update")["err"], "No update is ready.");
  EXPECT_EQ(test::ok(app->call("get_state"))["update_ready"], nullptr);  // still running

  Json answer = app->call("check_update");
  EXPECT_EQ(test::ok(answer),
            Json::parse(R"({"current":"1.0.0","ready":"1.2.0","state":"ready"})"));
  EXPECT_EQ(test::ok(app->call("get_state"))["update_ready"], "1.2.0");
  auto ready = app->wait_event([](const Json& e) { return e.value("type", "") == "update"; });
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ((*ready)["state"], "downloading");

  // A filled slot answers without asking the server again.
  auto before = server.requests().size();
  EXPECT_EQ(test::ok(app->call("check_update"))["state"], "ready");
  EXPECT_EQ(server.requests().size(), before);

  app->send_line(R"({"id":9,"cmd":"install_update","args":{}})");
  EXPECT_EQ(app->finish(), 0);
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(test::read_file(record), "1:/S\n");
}

TEST_F(HeadlessUpdate, AnotherAddressCannotBringAnotherKey) {
  publish(test::ReleaseSigner::generate());
  auto app = start();
  Json answer = app->call("check_update");
  EXPECT_EQ(test::ok(answer), Json::parse(R"({"current":"1.0.0","ready":null,"state":"error"})"));
  EXPECT_EQ(server.requests().size(), 1u);  // the manifest only
  EXPECT_EQ(app->finish(), 0);
}

TEST_F(HeadlessUpdate, AutoUpdateInstallsAtOnce) {
  publish(test::ReleaseSigner::testbed());
  env["TFD_AUTOUPDATE"] = "";
  auto app = start();
  app->send_line(R"({"id":1,"cmd":"check_update","args":{}})");
  EXPECT_EQ(app->finish(), 0);
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(test::read_file(record), "1:/S\n");
}

}  // namespace
}  // namespace tf
