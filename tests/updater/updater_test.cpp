// The updater against a real HTTPS server on 127.0.0.1, with manifests signed by a key pair
// that the test makes itself and hands to the updater as its release key.
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/deployment_config.h"
#include "base/product.h"
#include "events/events.h"
#include "net/http_client.h"
#include "runtime/host.h"
#include "support/event_recorder.h"
#include "support/https_server.h"
#include "support/release_signer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tf {
namespace {

// Twelve characters with the separator at the end, so a signed text begins "test-releas|1.2.0|"
// and goes on with the digest.
constexpr const char* kTag = "test-releas|";

// Notes the exit codes it is asked to quit with instead of ending the test program; the other
// requests do nothing.
class RecordingHost : public Host {
 public:
  std::vector<std::string> pick_files(bool) override { return {}; }
  std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
  void open_path(const std::string&, bool, bool) override {}
  void open_url(const std::string&) override {}
  void quit(int code) override { quits.push_back(code); }

  std::vector<int> quits;
};

// An installer that writes its arguments next to itself, then ends.
std::string recording_installer(const fs::path& record) {
  // Written aside and moved into place, so a reader never sees the file half written.
  return "#!/bin/sh\nprintf '%s\\n' \"$#:$*\" > '" + record.string() + ".part' && mv '" +
         record.string() + ".part' '" + record.string() + "'\n";
}

// The installer runs as a process of its own and may write its record only after the call that
// started it has returned.
bool wait_for_file(const fs::path& p) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(p) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(p);
}

// Each test gets its own server, key pair, slot and folders. Every check and install goes through
// a new Updater, so an update found by one reaches the next through the slot. Members are built in
// the order of their declaration: the server must come before the manifest address, the record
// path before the installer text, and the recorder before the event channel.
class Updates : public ::testing::Test {
 protected:
  test::TempDir tmp;
  test::HttpsServer server;
  test::ReleaseSigner signer = test::ReleaseSigner::generate();
  std::shared_ptr<test::EventRecorder> recorder = std::make_shared<test::EventRecorder>();
  EventChannel events{recorder};
  HttpClient http = *HttpClient::create({test::testbed_ca_file()});
  RecordingHost host;
  UpdateSlot slot;
  fs::path downloads = tmp / "cache" / "Tonefold" / "updates";
  fs::path record = tmp / "installer-args";
  std::string installer = recording_installer(record);

  // The manifest address and TFD_AUTOUPDATE as the app hands them over.
  std::string manifest_url = server.url("/tfd/latest.json");
  bool install_when_ready = false;

  // Reads the members at the time of the call, so a test sets the manifest address or
  // install_when_ready before it calls check.
  Updater updater() {
    return Updater({.manifest_url = manifest_url,
                    .release_public_key = signer.public_key_base64(),
                    .release_tag = kTag,
                    .download_dir = downloads,
                    .install_when_ready = install_when_ready},
                   slot);
  }

  // Serves a manifest for `version` and its installer; `edit` may spoil the manifest.
  void publish(const std::string& version, const std::function<void(Json&)>& edit = {}) {
    server.put("dl/setup.run", installer);
    // Hashes and signs the installer as it is now; a test that wants another installer sets it
    // before publishing.
    Json m = signer.manifest(kTag, version, server.url("/dl/setup.run"), installer, "Fixes.");
    // The edit comes after signing, so a changed version or digest no longer fits the signature
    // unless the edit signs again.
    if (edit) edit(m);
    server.put("tfd/latest.json", m.dump());
  }

  std::string check() { return updater().check(http, events, host); }

  bool installer_requested() const {
    for (const Json& r : server.requests())
      if (r["path"] == "/dl/setup.run") return true;
    return false;
  }

  // A folder that was never made counts as empty; one that exists must hold no partial download
  // either.
  void expect_nothing_stored() const {
    EXPECT_FALSE(slot.get().has_value());
    if (fs::exists(downloads)) {
      EXPECT_TRUE(fs::is_empty(downloads));
    }
  }
};

// A version is one to four decimal numbers joined by points, each without leading zeros and
// within 64 bits, after at most one leading "v". Anything else is no version at all: reading
// "2.0.0-rc1" as 2.0.0 would keep its users from ever being offered 2.0.0.
TEST(UpdaterVersions, OnlyPlainDottedNumbersAreVersions) {
  using Numbers = std::vector<std::uint64_t>;
  struct Case {
    // A string with a length, so that the case with a zero byte keeps all four of its characters.
    std::string text;
    std::optional<Numbers> numbers;
  };
  // The limits are tested from both sides: 18446744073709551615 is the largest 64-bit number and
  // is read, one more is refused; four parts are read, five are refused.
  const std::vector<Case> cases = {
      {"1.0.0", Numbers{1, 0, 0}},
      {"v2.10", Numbers{2, 10}},
      {"2", Numbers{2}},
      {"0", Numbers{0}},
      {"1.0.0.1", Numbers{1, 0, 0, 1}},
      {"18446744073709551615.0", Numbers{18446744073709551615u, 0}},
      {"1.2.3-beta", std::nullopt},
      {"1.0.1-rc1", std::nullopt},
      {"2.0.0-rc1", std::nullopt},
      {"1.0.0+build.5", std::nullopt},
      {"", std::nullopt},
      {"v", std::nullopt},
      {"vv3.1", std::nullopt},
      {"V1.0", std::nullopt},
      {"1..0", std::nullopt},
      {"1.0.", std::nullopt},
      {".1", std::nullopt},
      {"1.01", std::nullopt},
      {"1.0 ", std::nullopt},
      {" 1.0", std::nullopt},
      {"1. 0", std::nullopt},
      {"1.0\n", std::nullopt},
      {std::string("1.0\0", 4), std::nullopt},
      {"1.0.1/../x", std::nullopt},
      {"1.0.18446744073709551616", std::nullopt},
      {"1.0.99999999999999999999", std::nullopt},
      {"1.0.0.0.1", std::nullopt},
      {"+1.0", std::nullopt},
      {"-1.0", std::nullopt},
      {"1.\xd9\xa2", std::nullopt},  // an Arabic-Indic digit two
  };
  // Dumped as JSON, a line break, blank or zero byte in the text shows up in the failure message.
  for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.numbers) << Json(c.text).dump();
}

TEST(UpdaterVersions, NewerOnlyBetweenVersions) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  for (const Case& c : {
           Case{"1.0.0", "1.0.0", false},
           Case{"v1.0.0", "1.0.0", false},
           Case{"1.0", "1.0.0", false},
           Case{"0.9.9", "1.0.0", false},
           Case{"", "1.0.0", false},
           Case{"1.0.1", "1.0.0", true},
           Case{"1.1", "1.0.0", true},
           Case{"1.0.0.1", "1.0.0", true},
           Case{"2", "1.0.0", true},
           Case{"v1.0.10", "1.0.0", true},
           Case{"1.0.10", "1.0.9", true},
           Case{"18446744073709551615", "18446744073709551614.9", true},
           // Not versions: never newer than anything, and nothing is newer than them.
           Case{"1.0.1-rc1", "1.0.0", false},
           Case{"1.0.0.18446744073709551616", "1.0.0", false},
           Case{"1.0.0.x", "1.0.0", false},
           Case{"2.0.0", "2.0.0-rc1", false},
       })
    EXPECT_EQ(version_is_newer(c.candidate, c.current), c.newer)
        << c.candidate << " over " << c.current;
}

// A mistyped built-in key would make every update fail, silently, in the field.
TEST(UpdaterDeployment, BuiltInTrustRootIsUsable) {
  ASSERT_GE(sodium_init(), 0);
  const DeploymentConfig& d = deployment_config();
  std::array<unsigned char, 32> key{};
  std::size_t len = 0;
  // No characters to ignore and no end pointer are given, so a stray character such as a line
  // break makes the decoding fail.
  ASSERT_EQ(sodium_base642bin(key.data(), key.size(), d.release_public_key.data(),
                              d.release_public_key.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(len, 32u);
  // 32 bytes make 44 characters: ten groups of three bytes give 40, and the last two bytes give
  // four more with padding.
  EXPECT_EQ(d.release_public_key.size(), 44u);
  // Text of the right length can decode well and still be no usable point on the curve.
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(key.data()), 1);
  EXPECT_EQ(d.release_tag.size(), 12u);
  // The version follows the tag directly in the signed text, so the tag has to bring the separator
  // itself.
  EXPECT_EQ(d.release_tag.back(), '|');
  EXPECT_TRUE(d.extra_ca_file.empty());
  EXPECT_TRUE(d.self_update);
  EXPECT_EQ(d.engine_sources.size(), 2u);
  // Searching backwards from position 0 gives 0 only when the text starts with the prefix.
  for (const auto& s : d.engine_sources) EXPECT_EQ(s.rfind("https://", 0), 0u) << s;
  EXPECT_EQ(d.update_url.rfind("https://", 0), 0u);
}

TEST_F(Updates, NothingNewerMeansLatestAndNoDownload) {
  // The same version, the same with a "v", the same with a part left out, and an older one.
  for (const char* version : {"1.0.0", "v1.0.0", "1.0", "0.9.9"}) {
    publish(version);
    EXPECT_EQ(check(), "latest") << version;
  }
  // A missing version offers nothing and counts as latest, whereas a version text that cannot be
  // read is an error in a later test.
  publish("1.0.0", [](Json& m) { m.erase("version"); });
  EXPECT_EQ(check(), "latest");
  EXPECT_FALSE(installer_requested());
  EXPECT_TRUE(recorder->all().empty());
}

TEST_F(Updates, NewerVersionIsDownloadedCheckedAndReady) {
  publish("1.2.0");
  EXPECT_EQ(check(), "ready");

  auto ready = slot.get();
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(ready->version, "1.2.0");
  EXPECT_EQ(ready->installer, downloads / "Tonefold-setup-1.2.0.run");
  EXPECT_EQ(test::read_file(ready->installer), installer);
  struct stat st {};
  ASSERT_EQ(::stat(downloads.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so the folder
  // must be open to its owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(ready->installer.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // The list is compared as a whole, so a further progress event between these two would fail the
  // test too.
  EXPECT_EQ(
      recorder->all(),
      (std::vector<Json>{
          Json::parse(R"({"pct":0,"state":"downloading","type":"update","version":"1.2.0"})"),
          Json{
              {"type", "update"}, {"state", "ready"}, {"version", "1.2.0"}, {"notes", "Fixes."}}}));

  auto reqs = server.requests();
  // One request for the manifest and one for the installer.
  ASSERT_EQ(reqs.size(), 2u);
  std::string manifest_path = reqs[0]["path"];
  EXPECT_EQ(manifest_path.rfind("/tfd/latest.json?t=", 0), 0u) << manifest_path;
  // "/tfd/latest.json?t=" is 19 characters long, so the number starts there; it has to be as large
  // as a present-day Unix time in seconds.
  EXPECT_GT(std::stoll(manifest_path.substr(19)), 1700000000);
  for (const Json& r : reqs) EXPECT_EQ(r["ua"], product::user_agent);

  // A filled slot answers at once, without asking the server.
  EXPECT_EQ(check(), "ready");
  EXPECT_EQ(server.requests().size(), 2u);
}

// Manifests that must never lead to a download.
struct SpoiltCase {
  const char* name;
  // Gets the signed manifest and the signer, so a case can sign its change again and leave the
  // changed field as the only reason to refuse.
  std::function<void(Json&, const test::ReleaseSigner&)> spoil;
};

// GoogleTest finds this function by its name and prints the case's name with it instead of the
// bytes of the struct.
void PrintTo(const SpoiltCase& c, std::ostream* os) {
  *os << c.name;
}

// Joins the fixture's server and helpers with one case per test.
class UpdatesRefused : public Updates, public ::testing::WithParamInterface<SpoiltCase> {};

TEST_P(UpdatesRefused, EndInErrorWithoutDownloading) {
  publish("1.2.0", [&](Json& m) { GetParam().spoil(m, signer); });
  EXPECT_EQ(check(), "error");
  EXPECT_FALSE(installer_requested());
  // The refusal comes before a download is announced, so no event is sent at all.
  EXPECT_TRUE(recorder->all().empty());
  expect_nothing_stored();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatesRefused,
    ::testing::Values(
        SpoiltCase{"PlainHttpUrl",
                   [](Json& m, auto&) {
                     std::string u = m["url"];
                     m["url"] = "http://" + u.substr(8);
                   }},
        SpoiltCase{"UpperCaseScheme",
                   [](Json& m, auto&) {
                     std::string u = m["url"];
                     m["url"] = "HTTPS://" + u.substr(8);
                   }},
        SpoiltCase{"SignatureNotBase64", [](Json& m, auto&) { m["sig"] = "not base64!"; }},
        SpoiltCase{"SignatureMissing", [](Json& m, auto&) { m.erase("sig"); }},
        SpoiltCase{"SignatureTooShort",
                   [](Json& m, auto&) { m["sig"] = std::string(m["sig"]).substr(4); }},
        SpoiltCase{"SignedByAnotherKey",
                   [](Json& m, auto&) {
                     // The signed text is the right one; only the key differs.
                     auto other = test::ReleaseSigner::generate();
                     m["sig"] =
                         other.sign_base64(std::string(kTag) + "1.2.0|" + std::string(m["sha256"]));
                   }},
        SpoiltCase{"SignedWithAnotherTag",
                   [](Json& m, const test::ReleaseSigner& s) {
                     // The release key signs here, and the tag is as long as the right one and
                     // ends in the same separator, so only its letters differ.
                     m["sig"] = s.sign_base64("other-relea|1.2.0|" + std::string(m["sha256"]));
                   }},
        SpoiltCase{"VersionChanged", [](Json& m, auto&) { m["version"] = "1.2.1"; }},
        SpoiltCase{"DigestChanged",
                   [](Json& m, auto&) {
                     std::string d = m["sha256"];
                     // The first digit becomes another valid digit: "0a" turns into "1a" and "7a"
                     // into "0a". The digest stays well formed and only the signature can show the
                     // change.
                     d[0] = d[0] == '0' ? '1' : '0';
                     m["sha256"] = d;
                   }},
        SpoiltCase{"DigestNotHexadecimal",
                   [](Json& m, const test::ReleaseSigner& s) {
                     // The length is right and the signature is made anew, so the letters alone
                     // must lead to the refusal.
                     std::string d(64, 'z');
                     m["sha256"] = d;
                     m["sig"] = s.sign_base64(std::string(kTag) + "1.2.0|" + d);
                   }},
        SpoiltCase{"DigestTooShort",
                   [](Json& m, const test::ReleaseSigner& s) {
                     // Two characters less leave 62, one byte short, again with a signature that
                     // fits.
                     std::string d = std::string(m["sha256"]).substr(2);
                     m["sha256"] = d;
                     m["sig"] = s.sign_base64(std::string(kTag) + "1.2.0|" + d);
                   }},
        SpoiltCase{"AddressWithASpace",
                   [](Json& m, auto&) { m["url"] = std::string(m["url"]) + " x"; }},
        SpoiltCase{"VersionNotAFileName",
                   [](Json& m, const test::ReleaseSigner& s) {
                     // The version becomes part of the installer's file name, where these slashes
                     // would lead out of the download folder. The signature fits, so it cannot be
                     // what stops this case.
                     m["version"] = "2.0/../../x";
                     m["sig"] = s.sign_base64(std::string(kTag) + "2.0/../../x|" +
                                              std::string(m["sha256"]));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// Signed by the release key, newer at first sight, but not versions: refused, never read as
// an older version ("latest") or as a guess.
TEST_F(Updates, SignedManifestWithoutAPlainVersionIsAnError) {
  for (const std::string version :
       {"1.0.1-rc1", "2.0.0-rc1", "1.2.0 ", "1.2.0\n", " 1.2.0", "1.0.18446744073709551616",
        "1.0.0.18446744073709551616", "1.01", "vv1.2.0", "1.2.0.0.1", "1.2.0/../x"}) {
    // Each text is signed as it stands, so the signature holds and only the version can cause the
    // error.
    publish(version);
    EXPECT_EQ(check(), "error") << Json(version).dump();
  }
  EXPECT_FALSE(installer_requested());
  EXPECT_TRUE(recorder->all().empty());
  expect_nothing_stored();
}

TEST_F(Updates, NotesAndDigestCaseAreOutsideTheSignature) {
  publish("1.2.0", [](Json& m) {
    m["notes"] = "Changed after signing.";
    std::string d = m["sha256"];
    // The signature was made over the lower-case digest, so the updater has to bring the digest
    // back to lower case before it verifies. The cast is needed because toupper takes no negative
    // values other than EOF.
    for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    m["sha256"] = d;
  });
  EXPECT_EQ(check(), "ready");
  EXPECT_EQ(recorder->all().back()["notes"], "Changed after signing.");
}

TEST_F(Updates, ManifestThatIsNotJsonIsAnError) {
  server.put("tfd/latest.json", "<html>maintenance</html>");
  EXPECT_EQ(check(), "error");
  EXPECT_TRUE(recorder->all().empty());
}

TEST_F(Updates, InstallerOneByteOffIsReportedAndNotStored) {
  publish("1.2.0");
  std::string tampered = installer;
  // Flips the lowest bit of the final line break, 10 to 11. The length stays the same, so only the
  // digest can tell the two apart.
  tampered.back() ^= 1;
  // Replaces the file after publishing, so the manifest still carries a valid signature over the
  // old digest.
  server.put("dl/setup.run", tampered);

  EXPECT_EQ(check(), "error");
  // The download was announced before the fault could be seen, so an error event has to follow it,
  // unlike with a refused manifest.
  EXPECT_EQ(recorder->all(),
            (std::vector<Json>{
                Json::parse(R"({"pct":0,"state":"downloading","type":"update","version":"1.2.0"})"),
                Json{{"type", "update"}, {"state", "error"}}}));
  expect_nothing_stored();
}

TEST_F(Updates, InstallerDownloadStatusIsChecked) {
  publish("1.2.0");
  // Only the installer's path answers 404; the manifest is still served and accepted.
  server.routes({{"/dl/setup.run", {{"status", 404}}}});
  EXPECT_EQ(check(), "error");
  expect_nothing_stored();
}

// The update task's check and a "Check for updates" at the same moment download one installer
// between them: the later check waits for the running one and then finds the update ready.
TEST_F(Updates, ChecksAtTheSameTimeDownloadOnce) {
  publish("1.2.0");
  const fs::path gate = tmp / "gate";
  // The installer comes 16 bytes at first, the rest once the gate file exists.
  server.routes({{"/dl/setup.run", {{"chunk", 16}, {"gate", gate.string()}}}});
  auto installer_requests = [&] {
    // Each comparison adds 0 or 1, which counts the requests for the installer and leaves out
    // those for the manifest.
    std::size_t n = 0;
    for (const Json& r : server.requests()) n += r["path"] == "/dl/setup.run";
    return n;
  };
  auto wait_until = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asked once more after the loop, so a condition that came true right at the deadline still
    // counts.
    return done();
  };

  std::string first, second;
  std::thread a([&] { first = check(); });
  // The second check must not start before the first is in its download, where the gate holds it;
  // otherwise the two might not overlap.
  bool first_downloading =
      wait_until([&] { return installer_requests() == 1; }, std::chrono::seconds(30));
  std::thread b([&] { second = check(); });
  // Time for the second check to ask for the installer too, if it were going to.
  (void)wait_until([&] { return installer_requests() > 1; }, std::chrono::seconds(2));
  // Has to come before the joins: the first check waits for this file, and the second waits for
  // the first.
  test::write_file(gate, "");
  a.join();
  b.join();

  EXPECT_TRUE(first_downloading);
  EXPECT_EQ(first, "ready");
  EXPECT_EQ(second, "ready");
  // Counted after both threads have ended, so a late second request is seen as well.
  EXPECT_EQ(installer_requests(), 1u);
  auto ready = slot.get();
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(test::read_file(ready->installer), installer);
  // Just the finished installer lies in the folder, with no partial file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 1);
}

TEST_F(Updates, OverrideAddressKeepsItsOwnQuery) {
  publish("1.0.0");
  // The same signed manifest at a second path; it stays valid because its signature does not cover
  // where it is served.
  server.put("other/manifest.json", test::read_file(server.root() / "tfd/latest.json"));
  manifest_url = server.url("/other/manifest.json?channel=beta");
  EXPECT_EQ(check(), "latest");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  std::string path = reqs[0]["path"];
  // The time comes after the address's own query, which must arrive unchanged.
  EXPECT_EQ(path.rfind("/other/manifest.json?channel=beta?t=", 0), 0u) << path;
}

TEST_F(Updates, InstallWithoutUpdateFails) {
  Status s = updater().install(host);
  EXPECT_EQ(s.error(), "No update is ready.");
  // A failed install must not ask the host to quit.
  EXPECT_TRUE(host.quits.empty());
}

TEST_F(Updates, InstallStartsTheInstallerSilentlyAndEndsTheApp) {
  publish("1.2.0");
  ASSERT_EQ(check(), "ready");
  // With install_when_ready off, the check stores the installer but does not run it.
  EXPECT_FALSE(fs::exists(record));

  ASSERT_TRUE(updater().install(host).ok());
  // One request to quit, with code 0; the host only notes it, so the test goes on.
  EXPECT_EQ(host.quits, std::vector<int>{0});
  ASSERT_TRUE(wait_for_file(record));
  // The script prints the number of its arguments, a colon and the arguments, so this means
  // exactly one argument, /S.
  EXPECT_EQ(test::read_file(record), "1:/S\n");
}

TEST_F(Updates, InstallerThatCannotStartKeepsTheAppRunning) {
  // Hashed and signed like any other installer, so the download is accepted and only the start can
  // fail.
  installer = "not a program";
  publish("1.2.0");
  ASSERT_EQ(check(), "ready");
  Status s = updater().install(host);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
  EXPECT_TRUE(host.quits.empty());
}

TEST_F(Updates, AutoUpdateInstallsAsSoonAsReady) {
  // Has to be set before the check, because the updater is given its value when it is made.
  install_when_ready = true;
  publish("1.2.0");
  EXPECT_EQ(check(), "ready");
  // The check itself started the installer and asked the host to quit; the test never calls
  // install.
  EXPECT_EQ(host.quits, std::vector<int>{0});
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(test::read_file(record), "1:/S\n");
}

}  // namespace
}  // namespace tf
