// The release tool (tools/release) as a publisher runs it: a key pair made into files, a
// manifest signed for an installer, and what the updater then makes of that manifest. The
// tool under test is its twin built with the test release key (tests/release/pki), the only
// key it signs with.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "events/events.h"
#include "net/http_client.h"
#include "runtime/host.h"
#include "support/event_recorder.h"
#include "support/https_server.h"
#include "support/release_signer.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

namespace fs = std::filesystem;

namespace tf {
namespace {

// The build's tag, which the twin shares.
constexpr const char* kTag = TONEFOLD_TESTBED_TAG;
// Holds release.seed, the one seed behind both the in-process signer and the release.key that the
// fixture writes for the tool.
const fs::path kPki = TONEFOLD_RELEASE_PKI;

// The outcome of one run of the tool, with both output streams kept whole so that a test can
// search them for a message or a secret.
struct ToolRun {
  // Stays -1 unless the run ended by a normal exit. An exit status lies in 0 to 255, so -1 can't
  // be mistaken for one the tool chose.
  int code = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of any text without a NUL: single quotes keep spaces and newlines as they
// are, and a quote inside closes the word, adds an escaped quote and opens it again. So it's
// becomes 'it'\''s'. The cases with a newline or a space in a value reach the tool unchanged only
// because of this.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Gives each test its own folder with an installer and a key pair in it. The constructor writes
// the installer, then SetUp the keys. tool() runs the real program, while signer makes signatures
// in the test process with the same key, so manifests from either side verify under public_key().
class ReleaseTool : public ::testing::Test {
 protected:
  // Declared first because keys and installer are built from it, and members are initialised in
  // the order of their declaration.
  test::TempDir tmp;
  fs::path keys = tmp / "keys";
  fs::path installer = tmp / "Tonefold-setup-1.2.0.run";
  test::ReleaseSigner signer =
      test::ReleaseSigner::from_seed(test::read_file(kPki / "release.seed"));

  ReleaseTool() { test::write_file(installer, "#!/bin/sh\necho installer\n"); }

  // Every run is bounded: a tool that hangs ends as exit code 124.
  ToolRun tool(const std::vector<std::string>& args) const {
    // After 30 seconds timeout asks the tool to end, and 5 seconds later kills it if it still
    // runs.
    std::string cmd = "timeout -k 5 30 " + quoted(TONEFOLD_RELEASE_TOOL);
    for (const auto& a : args) cmd += " " + quoted(a);
    // Each run overwrites the same two files, so runs must follow one another; the texts are
    // copied into ToolRun before the next one starts.
    cmd += " >" + quoted((tmp / "out").string()) + " 2>" + quoted((tmp / "err").string());
    // The command passes through a shell, which is why every argument is quoted. The result is a
    // wait status, not yet an exit code.
    int status = std::system(cmd.c_str());
    ToolRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = test::read_file(tmp / "out");
    r.err = test::read_file(tmp / "err");
    return r;
  }

  std::string public_key() const { return signer.public_key_base64(); }

  // A command that signs as it stands, since 1.2.0 is newer than 1.1.0; tests spoil one part of it
  // at a time. The key path must stay at index 2, where the key test replaces it. There is no
  // --notes here, so a test that needs one appends it.
  std::vector<std::string> sign_args(const fs::path& out) const {
    return {"sign",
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
            "--out",
            out.string()};
  }

  // Signs without --out, so the manifest is read from standard output. A failed run is recorded
  // but doesn't stop the test, and text that isn't JSON gives a discarded value instead of an
  // exception, so a caller should check the result before using its fields.
  Json signed_manifest(const std::string& url, const std::string& version = "1.2.0") const {
    ToolRun r = tool({"sign", "--key", (keys / "release.key").string(), "--installer",
                      installer.string(), "--version", version, "--url", url, "--previous", "1.1.0",
                      "--notes", "Faster starts."});
    EXPECT_EQ(r.code, 0) << r.err;
    return Json::parse(r.out, nullptr, false);
  }

  // The test release key kept as the release tool keeps one: the seed in base64, mode 0600,
  // the public key beside it.
  void SetUp() override {
    fs::create_directories(keys);
    std::string seed = test::read_file(kPki / "release.seed");
    // The length macro counts the closing NUL as well: a seed of 32 bytes takes 44 characters of
    // base64 and so 45 bytes here.
    std::string seed_text(sodium_base64_ENCODED_LEN(seed.size(), sodium_base64_VARIANT_ORIGINAL),
                          '\0');
    sodium_bin2base64(seed_text.data(), seed_text.size(),
                      reinterpret_cast<const unsigned char*>(seed.data()), seed.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Drops that NUL, which would otherwise land in the key file before the newline.
    seed_text.resize(seed_text.size() - 1);
    test::write_file(keys / "release.key", seed_text + "\n");
    // Set outright, so the mode doesn't depend on the umask: the tool refuses a key that its group
    // or others can open.
    fs::permissions(keys / "release.key", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    test::write_file(keys / "release.pub", public_key() + "\n");
  }
};

TEST_F(ReleaseTool, KeygenWritesAPrivateKeyOnlyItsOwnerReadsAndNeverPrintsIt) {
  const fs::path made = tmp / "made";
  ASSERT_EQ(tool({"keygen", "--dir", made.string()}).code, 0);
  struct stat st {};
  ASSERT_EQ(::stat((made / "release.key").c_str(), &st), 0);
  // The mask keeps the set-user-ID, set-group-ID and sticky bits in the comparison, so the mode
  // has to be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string secret = test::read_file(made / "release.key");
  // Takes the key without its line end. The 44 characters are 32 bytes in base64, and the public
  // file's 45 are the same length plus a newline.
  secret = secret.substr(0, secret.find('\n'));
  EXPECT_EQ(secret.size(), 44u);
  EXPECT_EQ(test::read_file(made / "release.pub").size(), 45u);

  // A second keygen into the same folder replaces nothing.
  ToolRun again = tool({"keygen", "--dir", made.string()});
  EXPECT_NE(again.code, 0);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_EQ(test::read_file(made / "release.key").substr(0, 44), secret);
  for (const ToolRun& r : {again, tool({"keygen", "--dir", (tmp / "other").string()})}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
  }
  // The loop above has already made a pair in this folder, so the same command that worked there
  // must now fail.
  EXPECT_NE(tool({"keygen", "--dir", (tmp / "other").string()}).code, 0);

  // Never into a repository.
  fs::create_directories(tmp / "repo" / ".git");
  // The .git folder lies in the parent of the folder named here, which doesn't exist yet, so the
  // tool has to look further up the path than the folder it was given.
  ToolRun in_repo = tool({"keygen", "--dir", (tmp / "repo" / "keys").string()});
  EXPECT_NE(in_repo.code, 0);
  EXPECT_NE(in_repo.err.find("repository"), std::string::npos) << in_repo.err;
  EXPECT_FALSE(fs::exists(tmp / "repo" / "keys" / "release.key"));
}

// Each case changes one value in a command that would otherwise sign, so the refusal can be put
// down to that value. Three things are asked of it: exit code 1, a message with the expected
// words, and no manifest at the --out path.
TEST_F(ReleaseTool, RefusesWhatTheUpdaterCouldNotUse) {
  struct Case {
    const char* name;
    // Exactly two entries. The option must already be among the arguments, or nothing is replaced
    // and the command signs.
    std::vector<std::string> change;  // option, value
    const char* says;
  };
  test::write_file(tmp / "garbage.key", "not a key at all\n");
  // Closed to others, so that the refusal comes from the content of the file and not from its
  // mode.
  fs::permissions(tmp / "garbage.key", fs::perms::owner_read, fs::perm_options::replace);
  // Versions are compared with the previous 1.1.0 part by part, a missing part counting as zero,
  // so 1.1 is equal and not newer. 18446744073709551616 is 2 to the power 64, one more than 64
  // bits can hold. The byte e9 at the end of the notes would have to begin a longer UTF-8
  // sequence, and none follows.
  const std::vector<Case> cases = {
      {"http address", {"--url", "http://example.org/Tonefold-setup-1.2.0.run"}, "https://"},
      {"address in another case", {"--url", "HTTPS://example.org/x.run"}, "https://"},
      {"address with no host", {"--url", "https://"}, "https://"},
      {"address with a space", {"--url", "https://example.org/a b.run"}, "white space"},
      {"address with a newline", {"--url", "https://example.org/a.run\nx"}, "white space"},
      {"same version as the previous", {"--version", "1.1.0"}, "not newer"},
      {"older version", {"--version", "1.0.9"}, "not newer"},
      {"shorter equal version", {"--version", "1.1"}, "not newer"},
      {"version unusable in a file name", {"--version", "1.2.0/../x"}, "cannot be released"},
      {"pre-release version", {"--version", "1.2.0-rc1"}, "cannot be released"},
      {"version with a space", {"--version", "1.2.0 "}, "cannot be released"},
      {"version with a newline", {"--version", "1.2.0\n"}, "cannot be released"},
      {"version part beyond 64 bits",
       {"--version", "1.2.18446744073709551616"},
       "cannot be released"},
      {"version with a leading zero", {"--version", "1.02.0"}, "cannot be released"},
      {"previous version not a version", {"--previous", "1.1.0-rc1"}, "previous version"},
      {"notes not UTF-8", {"--notes", "caf\xe9"}, "not UTF-8"},
      {"missing installer", {"--installer", (tmp / "absent.run").string()}, "cannot read"},
      {"installer is a folder", {"--installer", tmp.path().string()}, "cannot read"},
      {"empty installer", {"--installer", (tmp / "empty.run").string()}, "empty"},
      {"no key", {"--key", (tmp / "absent.key").string()}, "cannot read the key"},
      {"not a key", {"--key", (tmp / "garbage.key").string()}, "no release key"},
  };
  test::write_file(tmp / "empty.run", "");
  for (const Case& c : cases) {
    std::vector<std::string> args = sign_args(tmp / "latest.json");
    // Added so that the case with bad notes finds an option to replace.
    args.insert(args.end(), {"--notes", "Faster."});
    // Reading i + 1 stays in range because each option in the list is followed by its value.
    for (std::size_t i = 0; i < args.size(); ++i)
      if (args[i] == c.change[0]) args[i + 1] = c.change[1];
    ToolRun r = tool(args);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(tmp / "latest.json")) << c.name;
  }
  // Code 2 stands for a command line that can't be understood, such as a missing or unknown
  // option; code 1, above, for values that were understood and refused.
  EXPECT_EQ(tool({"sign", "--version", "1.2.0"}).code, 2);
  EXPECT_EQ(tool({"sign", "--bogus", "x"}).code, 2);
  // One value per option: which of two versions was meant is not guessed.
  std::vector<std::string> twice = sign_args(tmp / "latest.json");
  // Either version would be accepted alone, so only the repetition can cause the refusal.
  twice.insert(twice.end(), {"--version", "1.3.0"});
  EXPECT_EQ(tool(twice).code, 2);
  EXPECT_FALSE(fs::exists(tmp / "latest.json"));
}

// The key decides which programs will ever take a manifest: sign only with the private key
// of the pair this build trusts, from a file nobody else can read or change, and never wait
// on something that is not a file.
TEST_F(ReleaseTool, SignsOnlyWithThePrivateKeyThisBuildTrusts) {
  struct Case {
    const char* name;
    // Called when its case runs, not when the table is built. The functions refer to the test's
    // local variables, so they must not outlive it.
    std::function<fs::path()> make;  // the --key file
    const char* says;
  };
  const fs::path key = keys / "release.key";
  // Copies the good key under a name not yet in use, as copy_file fails on an existing target, and
  // then sets the mode. Only the mode is wrong in the result.
  auto copy_of_key = [&](const char* name, fs::perms perms) {
    fs::path p = tmp / name;
    fs::copy_file(key, p);
    fs::permissions(p, perms, fs::perm_options::replace);
    return p;
  };
  using P = fs::perms;
  std::vector<Case> cases = {
      {"readable by others",
       [&] {
         return copy_of_key("others.key",
                            P::owner_read | P::owner_write | P::group_read | P::others_read);
       },
       "open to other users"},
      {"readable by the group",
       [&] { return copy_of_key("group.key", P::owner_read | P::group_read); },
       "open to other users"},
      {"writable by the group",
       [&] { return copy_of_key("group-w.key", P::owner_read | P::group_write); },
       "open to other users"},
      {"the public key in its place",
       [&] {
         // The mode is right and the text has the same length as a private key, so the tool can
         // only tell by comparing the value.
         fs::path p = tmp / "release.pub";
         fs::copy_file(keys / "release.pub", p);
         fs::permissions(p, P::owner_read | P::owner_write, fs::perm_options::replace);
         return p;
       },
       "holds the public key"},
      {"a key this build does not trust",
       [&] {
         // A private key in good form and with the right mode, but of a pair made just now, so its
         // public half isn't the one the build holds.
         EXPECT_EQ(tool({"keygen", "--dir", (tmp / "other").string()}).code, 0);
         return tmp / "other" / "release.key";
       },
       "not the release key this build trusts"},
      {"a FIFO",
       [&] {
         fs::path p = tmp / "fifo.key";
         // Opening a FIFO for reading normally blocks until a writer comes, and there is none. A
         // tool that waited would be ended by the time limit and fail the check for code 1.
         EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
         return p;
       },
       "not a regular file"},
      {"a link to a device",
       [&] {
         fs::path p = tmp / "zero.key";
         // The file behind the link never ends, so a tool that read it to the end would not
         // finish. The message concerns what the link leads to.
         fs::create_symlink("/dev/zero", p);
         return p;
       },
       "not a regular file"},
      {"a folder", [&] { return keys; }, "not a regular file"},
  };
  // Giving a file to another user takes root's rights, so this case is added only when the tests
  // run as root.
  if (::geteuid() == 0)
    cases.push_back({"another user's",
                     [&] {
                       // The mode stays 0600 and root can read the file anyway, which leaves the
                       // owner as the only ground for refusal.
                       fs::path p = copy_of_key("nobody.key", P::owner_read | P::owner_write);
                       EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                       return p;
                     },
                     "belongs to another user"});
  for (const Case& c : cases) {
    std::vector<std::string> args = sign_args(tmp / "latest.json");
    // Index 2 is the value after --key in sign_args.
    args[2] = c.make().string();
    ToolRun r = tool(args);
    EXPECT_EQ(r.code, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(tmp / "latest.json")) << c.name;
  }
  // The key as it should be signs.
  ToolRun ok = tool(sign_args(tmp / "latest.json"));
  // Shows that the rest of the command was good, so the refusals above came from the key files.
  EXPECT_EQ(ok.code, 0) << ok.err;
}

// The manifest replaces the old one in one step, through a file of its own: a link planted
// under a name the tool might use, or under the manifest's own name, is never written through.
TEST_F(ReleaseTool, OutNeverWritesThroughAPlantedLink) {
  const fs::path site = tmp / "site";
  fs::create_directories(site);
  const fs::path victim = tmp / "victim";
  test::write_file(victim, "precious\n");
  fs::create_symlink(victim, site / "latest.json.tmp");
  // In round one the manifest's name is free and only the temporary-looking name is a link; in
  // round two both are links to the victim.
  for (int round = 0; round < 2; ++round) {
    ToolRun r = tool(sign_args(site / "latest.json"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(test::read_file(victim), "precious\n");
    // symlink_status doesn't follow links, so a link that leads to a regular file fails here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(site / "latest.json")));
    struct stat st {};
    ASSERT_EQ(::stat((site / "latest.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    Json m = Json::parse(test::read_file(site / "latest.json"), nullptr, false);
    EXPECT_EQ(m.value("version", ""), "1.2.0");
    // Second round: the manifest's own name is a link to the victim.
    fs::remove(site / "latest.json");
    fs::create_symlink(victim, site / "latest.json");
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(site)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // Both names are links again by now, the second planted at the end of round two. A third name
  // would be a temporary file the tool left behind.
  EXPECT_EQ(names, (std::vector<std::string>{"latest.json", "latest.json.tmp"}));
}

// `verify` answers as the updater does, for the same bytes: it says "verified" exactly when
// the updater's reading offers the version.
TEST_F(ReleaseTool, VerifyGivesTheUpdatersAnswer) {
  const std::string url = "https://example.org/Tonefold-setup-1.2.0.run";
  const std::string content = test::read_file(installer);
  // Made in the test process because the tool refuses to sign versions such as 1.0.1-rc1, and the
  // reading side has to be tried on them too.
  auto manifest = [&](const std::string& version) {
    return signer.manifest(kTag, version, url, content, "Faster starts.");
  };
  auto text = [](const Json& m) { return m.dump(); };
  // Changes a field and leaves the signature as it was. New notes still pass, since they aren't
  // signed, while a new version doesn't.
  auto with = [&](const std::string& name, const Json& value) {
    Json m = manifest("1.2.0");
    m[name] = value;
    return m.dump();
  };
  std::string deep = std::string(100, '[') + std::string(100, ']');
  std::string nested = manifest("1.2.0").dump();
  // Position 1 is just after the opening brace, so the text stays well-formed JSON and only its
  // depth is unusual.
  nested.insert(1, "\"deep\":" + deep + ",");
  std::string digest_not_hex(64, 'z');
  Json not_hex = manifest("1.2.0");
  not_hex["sha256"] = digest_not_hex;
  // Signed anew over tag, version, a bar and the bad digest. The signature fits, so the digest's
  // form is what must be refused. Its 64 characters are the right length for SHA-256 in
  // hexadecimal.
  not_hex["sig"] = signer.sign_base64(std::string(kTag) + "1.2.0|" + digest_not_hex);
  Json no_version = manifest("1.2.0");
  no_version.erase("version");
  Json upper = manifest("1.2.0");
  std::string d = upper["sha256"];
  for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The signature isn't renewed, so the expected offer means that the digest's letter case doesn't
  // count.
  upper["sha256"] = d;

  struct Case {
    const char* name;
    std::string body;
    bool offered;
  };
  // The NUL is added as a counted string because a plain literal would end at it. In the last case
  // the notes alone fill the limit, so the fields around them push the manifest over it.
  const std::vector<Case> cases = {
      {"as signed", text(manifest("1.2.0")), true},
      {"with a v before the version", text(manifest("v1.2.0")), true},
      {"notes changed after signing", with("notes", "Other notes."), true},
      {"digest in capitals", text(upper), true},
      {"nested 100 deep", nested, false},
      {"a NUL after the object", text(manifest("1.2.0")) + std::string(1, '\0'), false},
      {"text after the object", text(manifest("1.2.0")) + " x", false},
      {"not an object", "[" + text(manifest("1.2.0")) + "]", false},
      {"pre-release version", text(manifest("1.0.1-rc1")), false},
      {"version with a space", text(manifest("1.2.0 ")), false},
      {"version with a newline", text(manifest("1.2.0\n")), false},
      {"version leading out of a folder", text(manifest("1.0.1/../x")), false},
      {"version part beyond 64 bits", text(manifest("1.0.18446744073709551616")), false},
      {"version of five parts", text(manifest("1.2.0.0.1")), false},
      {"no version", text(no_version), false},
      {"version 0", text(manifest("0")), false},
      {"digest not hexadecimal", text(not_hex), false},
      {"http address", with("url", "http://example.org/Tonefold-setup-1.2.0.run"), false},
      {"version changed after signing", with("version", "1.2.1"), false},
      {"larger than 1 MiB", with("notes", std::string(kMaxManifestBytes, 'n')), false},
  };
  // The same key and tag the tool is given or built with; otherwise the two answers could differ
  // for reasons outside the manifest.
  const UpdaterConfig config{.manifest_url = "https://example.org/latest.json",
                             .release_public_key = public_key(),
                             .release_tag = kTag,
                             .download_dir = tmp / "downloads"};
  for (const Case& c : cases) {
    // With 0 as the installed version any usable release is newer, so an offer isn't withheld
    // merely for being old. Version 0 itself is not newer.
    Result<std::optional<ReleaseOffer>> read = read_manifest(config, c.body, "0");
    // A reading can succeed and still hold no offer, so both levels are tested before the
    // comparison.
    EXPECT_EQ(read && *read, c.offered) << c.name;
    test::write_file(tmp / "latest.json", c.body);
    ToolRun r = tool({"verify", "--manifest", (tmp / "latest.json").string(), "--public-key",
                      (keys / "release.pub").string()});
    EXPECT_EQ(r.code, c.offered ? 0 : 1) << c.name << ": " << r.out << r.err;
    EXPECT_EQ(r.out.find("verified") != std::string::npos, c.offered) << c.name << ": " << r.out;
    // Only a failed reading has a message to compare; one that succeeds without an offer has none.
    if (!read) {
      EXPECT_NE(r.err.find(read.error()), std::string::npos) << c.name << ": " << r.err;
    }
  }
}

// Every byte of the signed fields counts; the notes are not signed.
TEST_F(ReleaseTool, ManifestVerifiesWithTheUpdatersCheckAndFailsAfterAnyByteChange) {
  Json m = signed_manifest("https://example.org/Tonefold-setup-1.2.0.run");
  ASSERT_TRUE(m.is_object());
  EXPECT_EQ(m.size(), 5u);
  EXPECT_EQ(m["version"], "1.2.0");
  EXPECT_EQ(m["notes"], "Faster starts.");
  const std::string key = public_key();
  // Hands the updater's check the three values it works on. The address and notes aren't passed,
  // so they can't affect the answer.
  auto valid = [&](const Json& x) {
    return release_signature_valid(key, kTag, x["version"], x["sha256"], x["sig"]);
  };
  ASSERT_TRUE(valid(m));
  for (const char* field : {"version", "sha256", "sig"}) {
    const std::string original = m[field];
    for (std::size_t i = 0; i < original.size(); ++i) {
      Json changed = m;
      std::string text = original;
      // Flipping the lowest bit always gives a different byte: the character 1 becomes 0, for
      // example.
      text[i] = static_cast<char>(text[i] ^ 0x01);
      changed[field] = text;
      EXPECT_FALSE(valid(changed)) << field << " byte " << i;
    }
  }
  // Under another tag, or another key, nothing verifies.
  EXPECT_FALSE(release_signature_valid(key, "tonefold-r0|", m["version"], m["sha256"], m["sig"]));
  ASSERT_EQ(tool({"keygen", "--dir", (tmp / "other").string()}).code, 0);
  // Leaves out the newline of the file, as the check is given the bare 44 characters.
  std::string other = test::read_file(tmp / "other" / "release.pub").substr(0, 44);
  EXPECT_FALSE(release_signature_valid(other, kTag, m["version"], m["sha256"], m["sig"]));

  // The tool's own check agrees, with the build's key and tag or with those it is given.
  test::write_file(tmp / "latest.json", m.dump());
  // Names the installer too, so the tool compares the file's digest with the manifest as well as
  // checking the signature.
  auto verify = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"verify", "--manifest", (tmp / "latest.json").string(),
                                     "--installer", installer.string()};
    args.insert(args.end(), more.begin(), more.end());
    return tool(args);
  };
  ToolRun ok = verify({});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(verify({"--public-key", (keys / "release.pub").string(), "--tag", kTag}).code, 0);
  EXPECT_EQ(verify({"--public-key", (tmp / "other" / "release.pub").string()}).code, 1);
  // This tag has the required 12 characters, so it gets as far as the signature and fails there;
  // the 6 of the next one are refused for their number.
  EXPECT_EQ(verify({"--tag", "tonefold-r0|"}).code, 1);
  ToolRun bad_tag = verify({"--tag", "short|"});
  EXPECT_EQ(bad_tag.code, 1);
  EXPECT_NE(bad_tag.err.find("12 characters"), std::string::npos) << bad_tag.err;
  // One added character leaves the signature good but the digest wrong. This step comes last
  // because the calls above need the installer unchanged.
  test::write_file(installer, "#!/bin/sh\necho installer!\n");
  EXPECT_EQ(verify({}).code, 1);
}

// Fills the host parameter that the updater's check takes. It answers like a user who picks
// nothing, and opening or quitting has no effect.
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
  // The server has to be running first, since its own address goes into the manifest. The
  // installer is already in place under that path.
  server.put("tfd/latest.json", signed_manifest(server.url("/dl/Tonefold-setup-1.2.0.run")).dump());
  auto recorder = std::make_shared<test::EventRecorder>();
  EventChannel events{recorder};
  HttpClient http = *HttpClient::create({test::testbed_ca_file()});
  NoHost host;
  UpdateSlot slot;
  // The key and tag match those the tool signed with. The slot is declared before the updater that
  // uses it, so it is destroyed after it.
  Updater updater({server.url("/tfd/latest.json"), public_key(), kTag, tmp / "downloads"}, slot);
  EXPECT_EQ(updater.check(http, events, host), "ready");
  ASSERT_TRUE(slot.get().has_value());
  // The slot names the downloaded copy, which must equal the original byte for byte.
  EXPECT_EQ(test::read_file(slot.get()->installer), test::read_file(installer));
}

}  // namespace
}  // namespace tf
