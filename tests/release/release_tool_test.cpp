// The release tool (tools/release) as a publisher runs it: a key pair made into files, a
// manifest signed for an installer, and what the updater then makes of that manifest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "events/events.h"
#include "net/http_client.h"
#include "runtime/host.h"
#include "support/event_recorder.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

namespace fs = std::filesystem;

namespace tf {
namespace {

constexpr const char* kTag = "test-releas|";

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class ReleaseTool : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path keys = tmp / "keys";
  fs::path installer = tmp / "Tonefold-setup-1.2.0.run";

  ReleaseTool() { test::write_file(installer, "#!/bin/sh\necho installer\n"); }

  ToolRun tool(const std::vector<std::string>& args) const {
    std::string cmd = quoted(TONEFOLD_RELEASE_TOOL);
    for (const auto& a : args) cmd += " " + quoted(a);
    cmd += " >" + quoted((tmp / "out").string()) + " 2>" + quoted((tmp / "err").string());
    int status = std::system(cmd.c_str());
    ToolRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = test::read_file(tmp / "out");
    r.err = test::read_file(tmp / "err");
    return r;
  }

  std::string public_key() const {
    std::string pub = test::read_file(keys / "release.pub");
    return pub.substr(0, pub.find('\n'));
  }

  Json signed_manifest(const std::string& url, const std::string& version = "1.2.0") const {
    ToolRun r = tool({"sign", "--key", (keys / "release.key").string(), "--installer",
                      installer.string(), "--version", version, "--url", url, "--previous", "1.1.0",
                      "--notes", "Faster starts.", "--tag", kTag});
    EXPECT_EQ(r.code, 0) << r.err;
    return Json::parse(r.out, nullptr, false);
  }

  void SetUp() override {
    ToolRun r = tool({"keygen", "--dir", keys.string()});
    ASSERT_EQ(r.code, 0) << r.err;
  }
};

TEST_F(ReleaseTool, KeygenWritesAPrivateKeyOnlyItsOwnerReadsAndNeverPrintsIt) {
  struct stat st {};
  ASSERT_EQ(::stat((keys / "release.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string secret = test::read_file(keys / "release.key");
  secret = secret.substr(0, secret.find('\n'));
  EXPECT_EQ(secret.size(), 44u);
  EXPECT_EQ(public_key().size(), 44u);

  // A second keygen into the same folder replaces nothing.
  ToolRun again = tool({"keygen", "--dir", keys.string()});
  EXPECT_NE(again.code, 0);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_EQ(test::read_file(keys / "release.key").substr(0, 44), secret);
  for (const ToolRun& r : {again, tool({"keygen", "--dir", (tmp / "other").string()})}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
  }
  EXPECT_NE(tool({"keygen", "--dir", (tmp / "other").string()}).code, 0);

  // Never into a repository.
  fs::create_directories(tmp / "repo" / ".git");
  ToolRun in_repo = tool({"keygen", "--dir", (tmp / "repo" / "keys").string()});
  EXPECT_NE(in_repo.code, 0);
  EXPECT_NE(in_repo.err.find("repository"), std::string::npos) << in_repo.err;
  EXPECT_FALSE(fs::exists(tmp / "repo" / "keys" / "release.key"));
}

TEST_F(ReleaseTool, RefusesWhatTheUpdaterCouldNotUse) {
  struct Case {
    const char* name;
    std::vector<std::string> change;  // option, value
    const char* says;
  };
  const std::vector<Case> cases = {
      {"http address", {"--url", "http://example.org/Tonefold-setup-1.2.0.run"}, "https://"},
      {"address in another case", {"--url", "HTTPS://example.org/x.run"}, "https://"},
      {"address with no host", {"--url", "https://"}, "https://"},
      {"same version as the previous", {"--version", "1.1.0"}, "not newer"},
      {"older version", {"--version", "1.0.9"}, "not newer"},
      {"shorter equal version", {"--version", "1.1"}, "not newer"},
      {"version unusable in a file name", {"--version", "1.2.0/../x"}, "cannot be released"},
      {"missing installer", {"--installer", (tmp / "absent.run").string()}, "cannot read"},
      {"installer is a folder", {"--installer", tmp.path().string()}, "cannot read"},
      {"empty installer", {"--installer", (tmp / "empty.run").string()}, "empty"},
      {"no key", {"--key", (tmp / "absent.key").string()}, "cannot read the key"},
      {"not a key", {"--key", installer.string()}, "no release key"},
      {"bad tag", {"--tag", "short|"}, "12 characters"},
  };
  test::write_file(tmp / "empty.run", "");
  for (const Case& c : cases) {
    std::vector<std::string> args = {"sign",
                                     "--key",
                                     (keys / "release.key").string(),
                                     "--installer",
                                     installer.string(),
                                     "--version",
                                     "1.2.0",
                                     "--url",
                                     "https://example.org/s.run",
                                     "--previous",
                                     "1.1.0",
                                     "--tag",
                                     kTag,
                                     "--out",
                                     (tmp / "latest.json").string()};
    for (std::size_t i = 0; i < args.size(); ++i)
      if (args[i] == c.change[0]) args[i + 1] = c.change[1];
    ToolRun r = tool(args);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(tmp / "latest.json")) << c.name;
  }
  EXPECT_EQ(tool({"sign", "--version", "1.2.0"}).code, 2);
  EXPECT_EQ(tool({"sign", "--bogus", "x"}).code, 2);
}

// Every byte of the signed fields counts; the notes are not signed.
TEST_F(ReleaseTool, ManifestVerifiesWithTheUpdatersCheckAndFailsAfterAnyByteChange) {
  Json m = signed_manifest("https://example.org/Tonefold-setup-1.2.0.run");
  ASSERT_TRUE(m.is_object());
  EXPECT_EQ(m.size(), 5u);
  EXPECT_EQ(m["version"], "1.2.0");
  EXPECT_EQ(m["notes"], "Faster starts.");
  const std::string key = public_key();
  auto valid = [&](const Json& x) {
    return release_signature_valid(key, kTag, x["version"], x["sha256"], x["sig"]);
  };
  ASSERT_TRUE(valid(m));
  for (const char* field : {"version", "sha256", "sig"}) {
    const std::string original = m[field];
    for (std::size_t i = 0; i < original.size(); ++i) {
      Json changed = m;
      std::string text = original;
      text[i] = static_cast<char>(text[i] ^ 0x01);
      changed[field] = text;
      EXPECT_FALSE(valid(changed)) << field << " byte " << i;
    }
  }
  // Under another tag, or another key, nothing verifies.
  EXPECT_FALSE(release_signature_valid(key, "tonefold-r0|", m["version"], m["sha256"], m["sig"]));
  ASSERT_EQ(tool({"keygen", "--dir", (tmp / "other").string()}).code, 0);
  std::string other = test::read_file(tmp / "other" / "release.pub").substr(0, 44);
  EXPECT_FALSE(release_signature_valid(other, kTag, m["version"], m["sha256"], m["sig"]));

  // The tool's own check agrees.
  test::write_file(tmp / "latest.json", m.dump());
  ToolRun ok =
      tool({"verify", "--manifest", (tmp / "latest.json").string(), "--public-key",
            (keys / "release.pub").string(), "--installer", installer.string(), "--tag", kTag});
  EXPECT_EQ(ok.code, 0) << ok.err;
  test::write_file(installer, "#!/bin/sh\necho installer!\n");
  EXPECT_EQ(
      tool({"verify", "--manifest", (tmp / "latest.json").string(), "--public-key",
            (keys / "release.pub").string(), "--installer", installer.string(), "--tag", kTag})
          .code,
      1);
}

class NoHost : public Host {
 public:
  std::vector<std::string> pick_files(bool) override { return {}; }
  std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
  void open_path(const std::string&, bool, bool) override {}
  void open_url(const std::string&) override {}
  void quit(int) override {}
};

// The whole road: the updater reads the tool's manifest from a server, downloads the
// installer and finds its digest right.
TEST_F(ReleaseTool, UpdaterDownloadsWhatTheManifestNames) {
  test::HttpsServer server;
  server.put_copy("dl/Tonefold-setup-1.2.0.run", installer);
  server.put("tfd/latest.json", signed_manifest(server.url("/dl/Tonefold-setup-1.2.0.run")).dump());
  auto recorder = std::make_shared<test::EventRecorder>();
  EventChannel events{recorder};
  HttpClient http = *HttpClient::create({test::testbed_ca_file()});
  NoHost host;
  UpdateSlot slot;
  Updater updater({server.url("/tfd/latest.json"), public_key(), kTag, tmp / "downloads"}, slot);
  EXPECT_EQ(updater.check(http, events, host), "ready");
  ASSERT_TRUE(slot.get().has_value());
  EXPECT_EQ(test::read_file(slot.get()->installer), test::read_file(installer));
}

}  // namespace
}  // namespace tf
