// Watched folders through the real headless host (--watch), the real engine and real folder
// notifications: files that arrive convert once they are complete, each once, never an
// output of ours, across restarts.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "support/headless_process.h"
#include "support/media.h"
#include "support/temp_dir.h"

namespace tf::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A short tone, made once: tiny, so hundreds of them convert in seconds.
const fs::path& tone() {
  static const fs::path file = [] {
    static TempDir dir;
    fs::path f = dir / "tone.wav";
    run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.1", "-y", f.string()});
    return f;
  }();
  return file;
}

Json folder(const fs::path& path, bool subfolders = false) {
  return {{"path", path.string()}, {"subfolders", subfolders}};
}

// A run of the host with its own folders: `in` is watched, outputs go to `out` unless the
// settings say otherwise.
class Watching {
 public:
  explicit Watching(std::chrono::milliseconds settle = 300ms) : settle_(settle) {
    fs::create_directories(in());
    fs::create_directories(out());
    settings_ = {{"folder", out().string()},
                 {"format", "mp3"},
                 {"parallel", 8},
                 {"watch", Json::array({folder(in())})}};
  }
  ~Watching() { end(); }

  fs::path in() const { return dir_ / "in"; }
  fs::path out() const { return dir_ / "out"; }
  fs::path data() const { return dir_ / "config/Tonefold"; }
  Json& settings() { return settings_; }

  // Starts the host with the settings as they are now written to its settings file.
  HeadlessProcess& start() {
    fs::create_directories(data());
    std::ofstream(data() / "settings.json") << settings_.dump();
    auto env = headless_env(dir_.path());
    env["TFD_WATCH_SETTLE_MS"] = std::to_string(settle_.count());
    host_ = std::make_unique<HeadlessProcess>(env, headless_binary(), fs::path(), fs::path(),
                                              std::vector<std::string>{"--watch"});
    EXPECT_TRUE(host_->wait_event(
        [](const Json& p) { return p["type"] == "watch" && p["owner"] == true; }, 20s))
        << "the host did not start watching";
    return *host_;
  }
  HeadlessProcess& host() { return *host_; }

  // Ends the host as a service manager does; true when it ended in time.
  bool end() {
    if (!host_) return true;
    ::kill(host_->pid(), SIGTERM);
    (void)host_->finish(15s);
    const bool gone = ::kill(host_->pid(), 0) != 0;
    host_.reset();
    return gone;
  }

  // The watch_files records seen so far, by path.
  std::multiset<std::string> taken() const {
    std::multiset<std::string> paths;
    for (const Json& p : host_->events())
      if (p["type"] == "watch_files")
        for (const Json& r : p["files"]) paths.insert(r["path"].get<std::string>());
    return paths;
  }
  std::size_t count(const std::string& type) const {
    std::size_t n = 0;
    for (const Json& p : host_->events()) n += p["type"] == type;
    return n;
  }
  // Waits until `n` files are done (or failed); false on time-out.
  bool wait_done(std::size_t n, std::chrono::milliseconds timeout = 60s) {
    return host_
        ->wait_event([&](const Json&) { return count("done") + count("error") >= n; }, timeout)
        .has_value();
  }
  // Gives the host time to take anything it would wrongly take: several settle times and
  // folder listings.
  void linger() {
    const auto until = Clock::now() + settle_ * 12;
    (void)host_->wait_event(
        [](const Json& p) { return p["type"] == "watch_files"; },
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    std::this_thread::sleep_until(until);
    (void)host_->call("watch");  // reads what came meanwhile
  }

 private:
  TempDir dir_;
  std::chrono::milliseconds settle_;
  Json settings_;
  std::unique_ptr<HeadlessProcess> host_;
};

std::size_t files_in(const fs::path& folder) {
  std::size_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file();
  return n;
}

// At the real settle time: a copy written in pieces over 8 s is taken once, after its last
// piece.
TEST(WatchFolders, SlowCopyConvertsOnceAfterItsLastPiece) {
  Watching w(std::chrono::milliseconds(5000));
  HeadlessProcess& host = w.start();
  const fs::path source = copy_media(Media::mp3_with_cover, w.out().parent_path() / "src.mp3");
  std::ifstream in(source, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const fs::path target = w.in() / "recording.mp3";
  Clock::time_point last_write;
  {
    std::ofstream copy(target, std::ios::binary);
    const std::size_t pieces = 9, step = bytes.size() / pieces + 1;
    for (std::size_t i = 0; i < pieces; ++i) {
      copy.write(bytes.data() + std::min(bytes.size(), i * step),
                 std::min(step, bytes.size() - std::min(bytes.size(), i * step)));
      copy.flush();
      last_write = Clock::now();
      if (i + 1 < pieces) {
        // The pause between pieces, reading what the host says meanwhile.
        EXPECT_FALSE(host.wait_event([](const Json& p) { return p["type"] == "watch_files"; }, 1s))
            << "taken before its last piece";
      }
    }
  }
  ASSERT_TRUE(w.wait_done(1, 40s));
  const auto done_after = Clock::now() - last_write;
  std::cout << "[ figure ] last write to done: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(done_after).count()
            << " ms (settle time 5000 ms)\n";
  EXPECT_GE(done_after, 5s);
  EXPECT_EQ(w.count("done"), 1u);
  EXPECT_EQ(w.taken(), std::multiset<std::string>{target.string()});
}

TEST(WatchFolders, BurstOfFiveHundredEachConvertsOnce) {
  Watching w;
  w.start();
  const fs::path staging = w.out().parent_path() / "staging";
  fs::create_directories(staging);
  constexpr int kFiles = 500;
  for (int i = 0; i < kFiles; ++i)
    fs::copy_file(tone(), staging / ("t" + std::to_string(i) + ".wav"));
  const auto moved = Clock::now();
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "t" + std::to_string(i) + ".wav";
    fs::rename(staging / name, w.in() / name);
  }
  ASSERT_TRUE(w.wait_done(kFiles, 180s)) << w.count("done") << " done";
  std::cout << "[ figure ] 500 files moved in to the last done: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - moved).count()
            << " ms (settle time 300 ms)\n";
  w.linger();
  const auto taken = w.taken();
  EXPECT_EQ(taken.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), taken.size());
  EXPECT_EQ(w.count("done"), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(files_in(w.out()), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(w.count("batch_done"), 0u);  // watched batches are not the page's
}

TEST(WatchFolders, DownloadNamesWaitUntilRenamed) {
  Watching w;
  w.start();
  for (const char* name : {"x.part", "y.crdownload", "z.tmp", "~w.wav", ".hidden.wav"})
    fs::copy_file(tone(), w.in() / name);
  w.linger();
  EXPECT_TRUE(w.taken().empty());
  const auto renamed = Clock::now();
  fs::rename(w.in() / "x.part", w.in() / "x.flac");
  ASSERT_TRUE(w.wait_done(1));
  std::cout << "[ figure ] rename to done: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - renamed).count()
            << " ms (settle time 300 ms)\n";
  w.linger();
  EXPECT_EQ(w.taken(), std::multiset<std::string>{(w.in() / "x.flac").string()});
}

TEST(WatchFolders, NameThatIsNotUtf8Converts) {
  Watching w;
  w.start();
  fs::copy_file(tone(), w.in() / "caf\xe9.wav");
  ASSERT_TRUE(w.wait_done(1));
  EXPECT_EQ(w.count("done"), 1u);
  EXPECT_EQ(w.count("error"), 0u);
  EXPECT_EQ(files_in(w.out()), 1u);
}

// Outputs that land in a watched folder (an output folder inside it, or next to the source)
// are never taken for sources.
TEST(WatchFolders, OwnOutputsAreNeverTaken) {
  struct Case {
    const char* name;
    bool same;  // next to the source, else an output folder inside the watched folder
  };
  for (const Case c : {Case{"output folder inside", false}, Case{"next to the source", true}}) {
    SCOPED_TRACE(c.name);
    Watching w;
    w.settings()["watch"] = Json::array({folder(w.in(), true)});
    if (c.same)
      w.settings()["save_mode"] = "same";
    else
      w.settings()["folder"] = (w.in() / "converted").string();
    w.start();
    fs::copy_file(tone(), w.in() / "a.wav");
    ASSERT_TRUE(w.wait_done(1));
    w.linger();
    EXPECT_EQ(w.taken(), std::multiset<std::string>{(w.in() / "a.wav").string()});
    EXPECT_EQ(w.count("done"), 1u);
  }
}

TEST(WatchFolders, RestartBetweenArrivalsMissesNothingAndRepeatsNothing) {
  Watching w;
  fs::copy_file(tone(), w.in() / "before.wav");  // there before the watching began
  w.start();
  fs::copy_file(tone(), w.in() / "first.wav");
  ASSERT_TRUE(w.wait_done(1));
  ASSERT_TRUE(w.end());
  fs::copy_file(tone(), w.in() / "second.wav");  // arrives while nobody watches
  w.start();
  ASSERT_TRUE(w.wait_done(1));
  w.linger();
  EXPECT_EQ(w.taken(), std::multiset<std::string>{(w.in() / "second.wav").string()});
  EXPECT_EQ(files_in(w.out()), 2u);
}

TEST(WatchFolders, FolderRemovedAndMadeAgainIsWatchedAgain) {
  Watching w;
  w.start();
  fs::remove_all(w.in());
  std::this_thread::sleep_for(500ms);
  fs::create_directories(w.in());
  fs::copy_file(tone(), w.in() / "again.wav");
  ASSERT_TRUE(w.wait_done(1, 30s));
  EXPECT_EQ(w.taken(), std::multiset<std::string>{(w.in() / "again.wav").string()});
}

TEST(WatchFolders, FolderOnATmpfs) {
  struct statfs fsinfo;
  constexpr long kTmpfsMagic = 0x01021994;
  if (::statfs("/dev/shm", &fsinfo) != 0 || fsinfo.f_type != kTmpfsMagic ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no writable tmpfs at /dev/shm";
  Watching w;
  const fs::path shm = fs::path("/dev/shm") / ("tonefold-watch-" + std::to_string(::getpid()));
  fs::create_directories(shm);
  w.settings()["watch"] = Json::array({folder(shm)});
  w.start();
  fs::copy_file(tone(), shm / "ram.wav");
  const bool done = w.wait_done(1);
  fs::remove_all(shm);
  ASSERT_TRUE(done);
  EXPECT_EQ(w.taken(), std::multiset<std::string>{(shm / "ram.wav").string()});
}

// A service manager's SIGTERM in the middle of a conversion: the host ends by it, leaves no
// partial output, and the file converts at the next start.
TEST(WatchFolders, EndRequestLeavesNoPartialFile) {
  Watching w;
  w.start();
  copy_media(Media::long_tone, w.in() / "long.wav");
  ASSERT_TRUE(w.host().wait_event([](const Json& p) { return p["type"] == "progress"; }, 60s));
  ASSERT_TRUE(w.end());
  EXPECT_EQ(files_in(w.out()), 0u);
  w.start();
  ASSERT_TRUE(w.host().wait_event([](const Json& p) { return p["type"] == "start"; }, 30s))
      << "the stopped file was not taken again";
}

// Two processes on the same folders (the window and the service): one watches, the other
// says so and takes over when the first ends. No file converts twice.
TEST(WatchFolders, OneProcessWatchesAtATime) {
  Watching w;
  w.start();
  auto env = headless_env(w.out().parent_path());
  env["TFD_WATCH_SETTLE_MS"] = "300";
  HeadlessProcess second(env, headless_binary(), fs::path(), fs::path(),
                         std::vector<std::string>{"--watch"});
  auto waiting = second.wait_event([](const Json& p) { return p["type"] == "watch"; }, 20s);
  ASSERT_TRUE(waiting);
  EXPECT_EQ((*waiting)["owner"], false);
  EXPECT_EQ((*waiting)["folders"], Json::array({folder(w.in())}));
  fs::copy_file(tone(), w.in() / "one.wav");
  ASSERT_TRUE(w.wait_done(1));
  ASSERT_TRUE(w.end());
  ASSERT_TRUE(second.wait_event(
      [](const Json& p) { return p["type"] == "watch" && p["owner"] == true; }, 20s));
  fs::copy_file(tone(), w.in() / "two.wav");
  auto done = second.wait_event([](const Json& p) { return p["type"] == "done"; }, 30s);
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["out"], (w.out() / "in" / "two.mp3").string());
  ::kill(second.pid(), SIGTERM);
  (void)second.finish(15s);
  EXPECT_EQ(files_in(w.out()), 2u);
}

TEST(WatchFolders, CommandTurnsWatchingOnAndOff) {
  Watching w;
  fs::create_directories(w.data());
  std::ofstream(w.data() / "settings.json") << w.settings().dump();
  HeadlessProcess host(headless_env(w.out().parent_path()));
  EXPECT_EQ(ok(host.call("watch"))["on"], false);
  EXPECT_EQ(ok(host.call("watch", {{"on", true}}))["on"], true);
  auto watching = host.wait_event(
      [](const Json& p) { return p["type"] == "watch" && p["owner"] == true; }, 20s);
  ASSERT_TRUE(watching);
  EXPECT_EQ((*watching)["folders"], Json::array({folder(w.in())}));
  EXPECT_EQ(ok(host.call("watch", {{"on", false}}))["on"], false);
  EXPECT_TRUE(host.call("watch", {{"on", "yes"}}).contains("err"));
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace tf::test
