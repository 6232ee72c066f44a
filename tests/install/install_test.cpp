// The engine installation against a real HTTPS server on 127.0.0.1, with archives packed by
// bsdtar around a copy of Debian's ffmpeg.
#include "engine/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "base/product.h"
#include "engine/location.h"
#include "events/events.h"
#include "net/http_client.h"
#include "support/engine_archive.h"
#include "support/event_recorder.h"
#include "support/https_server.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tf {
namespace {

using test::ArchiveEntry;

// Calls ensure_engine against a local server and judges it by the returned status, the recorded
// events and the files in the engine folder. The fixture owns all that a run needs, and run()
// turns server paths into the ordered list of sources. A test sets up archives and routes first,
// then runs, then reads the events, which add up over all runs of that test. The search of the
// unpacked tree and the naming of the archive are also tested on their own, without a server.
const fs::path kRealEngine = "/usr/bin/ffmpeg";

class Install : public ::testing::Test {
 protected:
  test::TempDir tmp;
  // Without this a system ffmpeg on the search path would count as present and nothing would be
  // downloaded. It uses the path of tmp and so must stay declared after it.
  test::ScopedEnv no_system_engine{"PATH", test::path_without_engine(tmp.path())};
  test::HttpsServer server;
  std::shared_ptr<test::EventRecorder> recorder = std::make_shared<test::EventRecorder>();
  EventChannel events{recorder};
  // The extra authority lets the client accept the local server's certificate; without it every
  // download would fail verification.
  HttpClient http = *HttpClient::create({test::testbed_ca_file()});
  // Shared by all runs of one test, which is what makes a second run wait for the first.
  std::mutex install_lock;
  // There is no override here, so the engine folder decides whether an engine is present.
  // engine_folder() reads tmp, which must already be constructed.
  const EngineLocation engine{std::nullopt, engine_folder()};

  fs::path engine_folder() const { return tmp / "data" / "Tonefold" / "engine"; }
  bool engine_present() const { return engine.present(); }

  // Packs the entries and serves the archive under `path`.
  void serve(const std::string& path, const std::vector<ArchiveEntry>& entries) {
    // The archive is named after the path, so its suffix agrees with the one in the source's
    // address.
    std::string name = fs::path(path).filename().string();
    server.put_copy(path.substr(1), test::make_archive(tmp.path(), name, entries));
  }

  Status run(const std::vector<std::string>& paths) { return run_with(engine, paths); }
  Status run_with(const EngineLocation& location, const std::vector<std::string>& paths) {
    std::vector<std::string> sources;
    // Keeps the order of the paths, because the sources are tried in that order and the text of
    // the last failure is the one reported.
    for (const auto& p : paths) sources.push_back(server.url(p));
    return ensure_engine(install_lock, location, events, http, sources);
  }

  // Leaves out the opening event of a run, which has pct 0 but no byte count.
  std::vector<Json> progress() const {
    std::vector<Json> out;
    for (const Json& e : recorder->of("engine", "downloading"))
      if (e.contains("got")) out.push_back(e);
    return out;
  }

  // With no error or with several, the marker is returned and a comparison with the expected text
  // fails. A match therefore also proves that exactly one error event was sent.
  std::string error_text() const {
    auto errors = recorder->of("engine", "error");
    return errors.size() == 1 ? errors[0]["error"].get<std::string>() : "<no single error>";
  }

  // Nothing of the download may stay behind in the engine folder.
  void expect_no_archive() const {
    // rfind with position 0 can match only at the start of the name, so this is a prefix test. The
    // folder must exist, since directory_iterator throws otherwise.
    for (const auto& e : fs::directory_iterator(engine_folder()))
      EXPECT_EQ(e.path().filename().string().rfind("ffmpeg-download", 0), std::string::npos)
          << e.path();
  }
};

// The engine lies two folders deep beside another file, so a run can succeed only by searching the
// unpacked tree.
const std::vector<ArchiveEntry> kGoodEngine = {
    ArchiveEntry::text("ffmpeg-7.0-amd64-static/readme.txt", "an engine build\n"),
    ArchiveEntry::copy("ffmpeg-7.0-amd64-static/bin/ffmpeg", kRealEngine),
};

TEST_F(Install, FirstSource404ThenSecondSucceeds) {
  serve("/mirror/ffmpeg-release-essentials.zip", kGoodEngine);
  server.routes({{"/tfd/engine/ffmpeg.zip", {{"status", 404}}}});

  ASSERT_TRUE(run({"/tfd/engine/ffmpeg.zip", "/mirror/ffmpeg-release-essentials.zip"}).ok());

  auto all = recorder->all();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.front(), Json::parse(R"({"pct":0,"state":"downloading","type":"engine"})"));
  EXPECT_EQ(all.back(), Json::parse(R"({"state":"ready","type":"engine"})"));
  EXPECT_TRUE(recorder->of("engine", "error").empty());
  // The run as a whole succeeds, so the 404 of the first source must leave no trace in any event.
  for (const Json& e : all) EXPECT_EQ(e.dump().find("Not Found"), std::string::npos) << e;

  // Progress of the second attempt only: its count starts afresh and ends at the length.
  auto steps = progress();
  ASSERT_FALSE(steps.empty());
  // Read from the archive on the server, so the expected total is right whatever size the packing
  // gives.
  std::uint64_t size = fs::file_size(server.root() / "mirror/ffmpeg-release-essentials.zip");
  std::uint64_t previous = 0;
  for (const Json& e : steps) {
    EXPECT_EQ(e["total"], size);
    // Strictly greater, so no step may repeat a count, and since previous starts at 0 the first
    // step must already report some bytes.
    EXPECT_GT(e["got"].get<std::uint64_t>(), previous);
    previous = e["got"];
    // previous now holds this step's count: 250 bytes of 1000 must give 25.0.
    EXPECT_DOUBLE_EQ(e["pct"].get<double>(), previous * 100.0 / size);
  }

  fs::path engine = engine_folder() / "ffmpeg";
  ASSERT_TRUE(fs::is_regular_file(engine));
  struct stat st {};
  ASSERT_EQ(::stat(engine.c_str(), &st), 0);
  // The mask 07777 keeps the set-user, set-group and sticky bits along with the permissions, so
  // the mode must be exactly 0755 with none of those bits set.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(engine_runs(engine));
  // Success removes the unpacked tree, unlike a run that finds no engine in it.
  EXPECT_FALSE(fs::exists(engine_folder() / "unpack"));
  expect_no_archive();

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["path"], "/tfd/engine/ffmpeg.zip");
  EXPECT_EQ(reqs[1]["path"], "/mirror/ffmpeg-release-essentials.zip");
  for (const Json& r : reqs) EXPECT_EQ(r["ua"], product::user_agent);
}

TEST_F(Install, BothSourcesFailAndTheLastTextIsReported) {
  server.routes({{"/one.zip", {{"status", 404}}}, {"/two.zip", {{"status", 503}}}});
  Status s = run({"/one.zip", "/two.zip"});
  // The caller gets the fixed message, while the event carries the detail, here the 503 of the
  // last source and not the 404 of the first.
  EXPECT_EQ(s.error(), kEngineDownloadFailed);
  EXPECT_EQ(error_text(), "HTTP 503 Service Unavailable");
  EXPECT_FALSE(engine_present());
}

TEST_F(Install, UnreachableLastSourceReportsTheClientsText) {
  server.routes({{"/one.zip", {{"status", 404}}}});
  // Calls ensure_engine itself because run() would turn each source into an address of the test
  // server. Nothing is expected to listen on port 1, so the last source fails before any HTTP
  // answer.
  Status s = ensure_engine(install_lock, engine, events, http,
                           {server.url("/one.zip"), "https://127.0.0.1:1/x.zip"});
  EXPECT_EQ(s.error(), kEngineDownloadFailed);
  std::string text = error_text();
  EXPECT_FALSE(text.empty());
  // A failed connection has no HTTP status, so finding one here would mean that the first source's
  // 404 was reported instead.
  EXPECT_EQ(text.find("HTTP"), std::string::npos) << text;
}

TEST_F(Install, TarXzWithoutAnnouncedLength) {
  serve("/e.tar.xz", kGoodEngine);
  server.routes({{"/e.tar.xz", {{"length", "none"}, {"chunk", 16384}}}});

  ASSERT_TRUE(run({"/e.tar.xz"}).ok()) << error_text();
  auto steps = progress();
  ASSERT_FALSE(steps.empty());
  for (const Json& e : steps) {
    // An unknown total is sent as 0, and the percentage then stays at 0.0 throughout.
    EXPECT_EQ(e["total"], 0);
    // Checks the JSON type as well, because the comparison with 0.0 would also accept the integer
    // 0.
    EXPECT_TRUE(e["pct"].is_number_float());
    EXPECT_EQ(e["pct"].get<double>(), 0.0);
  }
  EXPECT_TRUE(engine_present());
}

TEST_F(Install, BodyCutShortAfterAnnouncedLength) {
  serve("/e.zip", kGoodEngine);
  // The body ends before the announced length. The run must count that as a failure and remove the
  // partial archive, though some bytes did arrive.
  server.routes({{"/e.zip", {{"length", "short"}}}});

  EXPECT_FALSE(run({"/e.zip"}).ok());
  std::string text = error_text();
  EXPECT_FALSE(text.empty());
  EXPECT_FALSE(engine_present());
  expect_no_archive();
}

// Failures after the download, each with its text and what it leaves in the engine folder.
struct AfterDownloadCase {
  const char* name;
  std::vector<ArchiveEntry> entries;
  const char* text;
  // True when no engine was found in the unpacked tree, false when one was found but did not run.
  bool unpack_left;
};

// GoogleTest picks up this overload and prints the case's name in its messages instead of the raw
// bytes of the struct.
void PrintTo(const AfterDownloadCase& c, std::ostream* os) {
  *os << c.name;
}

class InstallAfterDownload : public Install,
                             public ::testing::WithParamInterface<AfterDownloadCase> {};

TEST_P(InstallAfterDownload, FailsWithItsTextAndLeavesTheRightFiles) {
  const AfterDownloadCase& c = GetParam();
  serve("/e.zip", c.entries);
  EXPECT_FALSE(run({"/e.zip"}).ok());
  EXPECT_EQ(error_text(), c.text);
  // Holds for EngineDoesNotRun too: a program that was found but fails its trial must not stay
  // behind as the engine.
  EXPECT_FALSE(fs::exists(engine_folder() / "ffmpeg"));
  EXPECT_EQ(fs::exists(engine_folder() / "unpack"), c.unpack_left);
  expect_no_archive();
}

// The last argument names each test after its case, so a run shows
// FailsWithItsTextAndLeavesTheRightFiles/NoEngineInside. GoogleTest requires such names to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallAfterDownload,
    ::testing::Values(
        // The extracted files stay until the next run, for whoever wants to look.
        AfterDownloadCase{"NoEngineInside",
                          {ArchiveEntry::copy("build/bin/ffprobe", kRealEngine),
                           ArchiveEntry::text("build/README", "docs\n")},
                          "ffmpeg was not in the download",
                          true},
        AfterDownloadCase{"EngineDoesNotRun",
                          {ArchiveEntry::text("build/bin/ffmpeg", test::kNotAProgram)},
                          "The engine does not run on this PC.",
                          false},
        // A link that leads out of the download is not the engine, whatever its name.
        AfterDownloadCase{"EngineIsALinkOutOfTheDownload",
                          {ArchiveEntry::link("build/ffmpeg", "/usr/bin/ffmpeg")},
                          "ffmpeg was not in the download",
                          true}),
    [](const auto& info) { return std::string(info.param.name); });

// A link to a folder outside the download is not searched: the engine found through it would
// be someone else's file, moved into place (found by the engine search fuzz target).
TEST_F(Install, AFolderLinkOutOfTheDownloadIsNotSearched) {
  fs::path outside = tmp / "outside";
  fs::create_directories(outside);
  // The file behind the link is a working engine, so following the link would make the run succeed
  // and the test fail.
  fs::copy_file(kRealEngine, outside / "ffmpeg");
  serve("/e.zip", {ArchiveEntry::text("build/README", "docs\n"),
                   ArchiveEntry::link("build/tools", outside.string())});
  EXPECT_FALSE(run({"/e.zip"}).ok());
  EXPECT_EQ(error_text(), "ffmpeg was not in the download");
  EXPECT_TRUE(fs::exists(outside / "ffmpeg"));
  EXPECT_FALSE(fs::exists(engine_folder() / "ffmpeg"));
}

// The search itself: what it may find through links inside and outside the unpacked tree.
TEST(FindUnpackedEngine, OnlyARegularFileInsideTheTree) {
  struct Case {
    const char* name;
    const char* link;    // made at unpack/<link>
    const char* target;  // relative to the link's folder, or absolute
    bool found;
  };
  // Targets are resolved from the folder a: "../bin" is unpack/bin and stays inside, while "../.."
  // is the folder that holds unpack, from where outside/ffmpeg can be reached.
  const Case cases[] = {
      {"FolderLinkInside", "a/tools", "../bin", true},
      {"FileLinkInside", "a/ffmpeg", "../bin/ffmpeg", true},
      {"FolderLinkUpAndOut", "a/up", "../..", false},
      {"FileLinkOut", "a/ffmpeg", "../../outside/ffmpeg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    fs::create_directories(root / "outside");
    // The contents tell the two files apart: x lies outside the tree and must not be returned, y
    // lies inside. Where nothing may be found, y is not written, so the link leads to the only
    // ffmpeg there is.
    test::write_file(root / "outside/ffmpeg", "x");
    fs::path unpack = root / "unpack";
    fs::create_directories(unpack / "a");
    fs::create_directories(unpack / "bin");
    // The engine inside the tree sits where only a link leads the search first.
    if (c.found) test::write_file(unpack / "bin/ffmpeg", "y");
    fs::create_symlink(c.target, unpack / c.link);
    auto found = find_unpacked_engine(unpack);
    EXPECT_EQ(found.has_value(), c.found);
    // Compares the content and not the path, so either the link or the file behind it may be
    // returned.
    if (found) {
      EXPECT_EQ(test::read_file(*found), "y");
    }
  }
}

TEST_F(Install, NotAnArchiveCannotBeUnpacked) {
  // The download itself succeeds with these 5000 letters, so the failure comes from the unpacking
  // step.
  server.put("e.zip", std::string(5000, 'z'));
  EXPECT_FALSE(run({"/e.zip"}).ok());
  EXPECT_EQ(error_text(), "Could not unpack the engine.");
  expect_no_archive();
}

TEST_F(Install, EngineAlreadyPresentSendsOneReadyAndNoRequest) {
  fs::create_directories(engine_folder());
  fs::copy_file(kRealEngine, engine_folder() / "ffmpeg");
  // Nothing is served under this path, so the run can succeed only by finding the engine before it
  // asks a source.
  ASSERT_TRUE(run({"/e.zip"}).ok());
  EXPECT_EQ(recorder->all(),
            std::vector<Json>{Json::parse(R"({"state":"ready","type":"engine"})")});
  EXPECT_TRUE(server.requests().empty());
}

// The success test looks at the engine path, which TFD_FFMPEG may point elsewhere.
TEST_F(Install, OverrideNamingAMissingFileStillInstallsButEndsInError) {
  serve("/e.zip", kGoodEngine);
  const EngineLocation missing{tmp / "nowhere" / "ffmpeg", engine_folder()};
  EXPECT_EQ(run_with(missing, {"/e.zip"}).error(), kEngineDownloadFailed);
  // One error event with an empty text: the only source delivered its archive, so there is no
  // download failure to quote.
  EXPECT_EQ(error_text(), "");
  EXPECT_TRUE(fs::is_regular_file(engine_folder() / "ffmpeg"));
}

TEST_F(Install, ProgressIsSentAtMostEveryFifthOfASecond) {
  // Noise, so that the archive stays about 1 MiB after compression.
  std::string padding(1 << 20, '\0');
  // The fixed seed gives the same bytes in every run.
  std::minstd_rand noise(42);
  for (char& c : padding) c = static_cast<char>(noise());
  auto entries = kGoodEngine;
  entries.push_back(ArchiveEntry::text("ffmpeg-7.0-amd64-static/padding.bin", padding));
  serve("/e.tar.xz", entries);
  // Small pieces with a delay stretch the download so that it outlasts several intervals. The
  // padding alone fills 1 MiB / 16384 = 64 pieces.
  server.routes({{"/e.tar.xz", {{"chunk", 16384}, {"delay", 0.01}}}});

  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run({"/e.tar.xz"}).ok()) << error_text();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  auto steps = progress();
  EXPECT_GE(steps.size(), 2u);
  // Events at least 0.2 s apart fit into the run at most seconds / 0.2 + 1 times, so one second
  // allows 6. The measured time also covers unpacking, which only loosens the bound.
  EXPECT_LE(static_cast<double>(steps.size()), seconds / 0.2 + 1);
}

TEST_F(Install, SecondRunWaitsForTheFirstAndOnlySaysReady) {
  serve("/e.zip", kGoodEngine);
  fs::path gate = tmp / "gate";
  // The closed gate keeps the first run in its download, and so in possession of install_lock,
  // while the second one starts.
  server.routes({{"/e.zip", {{"chunk", 8192}, {"gate", gate.string()}}}});

  // Each is written by one thread and read only after join(), so they need no lock of their own.
  Status first, second;
  std::thread a([&] { first = run({"/e.zip"}); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (progress().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(progress().empty()) << "the first run never started downloading";

  std::thread b([&] { second = run({"/e.zip"}); });
  // Gives the second run time to start, so that one which did not wait would show itself in the
  // checks below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(recorder->of("engine", "ready").size(), 0u);  // still waiting for the first run
  test::write_file(gate, "");
  a.join();
  b.join();

  EXPECT_TRUE(first.ok());
  EXPECT_TRUE(second.ok());
  EXPECT_EQ(recorder->of("engine", "ready").size(), 2u);
  EXPECT_EQ(recorder->all().back(), Json::parse(R"({"state":"ready","type":"engine"})"));
  EXPECT_EQ(recorder->of("engine", "downloading").front()["pct"], 0);
  // One request for two runs: the second looks for the engine only once it has the lock, and by
  // then the first has installed it.
  EXPECT_EQ(server.requests().size(), 1u);
}

// The suffix is matched in any letter case and without the query, so x.TAR.GZ?y=1 gives .tar.gz.
// An address with no archive suffix falls back to .zip.
TEST(EngineArchiveName, FollowsTheSourcesSuffix) {
  EXPECT_EQ(engine_archive_name("https://h/tfd/engine/ffmpeg.zip"), "ffmpeg-download.zip");
  EXPECT_EQ(engine_archive_name("https://h/b/ffmpeg-release-amd64-static.tar.xz"),
            "ffmpeg-download.tar.xz");
  EXPECT_EQ(engine_archive_name("https://h/b/x.TAR.GZ?y=1"), "ffmpeg-download.tar.gz");
  EXPECT_EQ(engine_archive_name("https://h/latest"), "ffmpeg-download.zip");
}

}  // namespace
}  // namespace tf
