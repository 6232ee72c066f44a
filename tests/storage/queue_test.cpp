// The remembered queue: its file's check, its text, and the store with its writer thread.

#include "storage/queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/json.h"
#include "support/temp_dir.h"

namespace tf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QueueRow row(std::string path, std::uint64_t track = 0, QueueStatus status = QueueStatus::ready,
             std::string error = "", std::uint64_t id = 0) {
  return {std::move(path), track, status, std::move(error), id, ""};
}

QueueRow in_folder(QueueRow r, std::string folder) {
  r.folder = std::move(folder);
  return r;
}

std::string deep(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(QueueFile, DamagedTextsAreRefusedWhole) {
  const std::string ok = R"({"path":"/m/a.mp4","status":"ready","track":0})";
  std::string many = "[";
  for (std::size_t i = 0; i <= kQueueRowLimit; ++i) many += (i ? "," : "") + ok;
  many += "]";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty text", ""},
      {"not JSON", "[{]"},
      {"an object", R"({"path":"/m/a.mp4","status":"ready"})"},
      {"a number in the list", "[1]"},
      {"an empty row", "[{}]"},
      {"path is a number", R"([{"path":5,"status":"ready"}])"},
      {"path is empty", R"([{"path":"","status":"ready"}])"},
      {"path holds a NUL", R"([{"path":"/m/a\u0000b","status":"ready"}])"},
      {"path and path_hex", R"([{"path":"/a","path_hex":"2f61","status":"ready"}])"},
      {"path_hex odd", R"([{"path_hex":"2f6","status":"ready"}])"},
      {"path_hex upper case", R"([{"path_hex":"2F61","status":"ready"}])"},
      {"path_hex not hex", R"([{"path_hex":"zz","status":"ready"}])"},
      {"path too long",
       R"([{"path":")" + std::string(kMaxQueuePathBytes + 1, 'a') + R"(","status":"ready"}])"},
      {"track as text", R"([{"path":"/a","track":"1","status":"ready"}])"},
      {"track negative", R"([{"path":"/a","track":-1,"status":"ready"}])"},
      {"track with a fraction", R"([{"path":"/a","track":1.5,"status":"ready"}])"},
      {"no status", R"([{"path":"/a"}])"},
      {"status a number", R"([{"path":"/a","status":1}])"},
      {"error a number", R"([{"path":"/a","status":"error","error":5}])"},
      {"error too long", R"([{"path":"/a","status":"error","error":")" +
                             std::string(kMaxQueueErrorBytes + 1, 'e') + R"("}])"},
      {"folder is a number", R"([{"path":"/a","folder":5,"status":"ready"}])"},
      {"folder is empty", R"([{"path":"/a","folder":"","status":"ready"}])"},
      {"folder is absolute", R"([{"path":"/a","folder":"/etc","status":"ready"}])"},
      {"folder climbs out", R"([{"path":"/a","folder":"Lib/../..","status":"ready"}])"},
      {"folder is ..", R"([{"path":"/a","folder":"..","status":"ready"}])"},
      {"folder with a . part", R"([{"path":"/a","folder":"Lib/./x","status":"ready"}])"},
      {"folder with an empty part", R"([{"path":"/a","folder":"Lib//x","status":"ready"}])"},
      {"folder ends in a slash", R"([{"path":"/a","folder":"Lib/","status":"ready"}])"},
      {"folder holds a NUL", R"([{"path":"/a","folder":"L\u0000b","status":"ready"}])"},
      {"folder and folder_hex",
       R"([{"path":"/a","folder":"L","folder_hex":"4c","status":"ready"}])"},
      {"folder_hex not hex", R"([{"path":"/a","folder_hex":"zz","status":"ready"}])"},
      {"folder_hex climbs out", R"([{"path":"/a","folder_hex":"2e2e2f78","status":"ready"}])"},
      {"folder too long", R"([{"path":"/a","folder":")" + std::string(kMaxQueuePathBytes + 1, 'f') +
                              R"(","status":"ready"}])"},
      {"one bad row among good ones", "[" + ok + ",7," + ok + "]"},
      {"too many rows", many},
      {"nested 60000 deep", "[" + deep(60000) + "]"},
      {"bytes after the list", "[" + ok + "]x"},
      {"over the size limit", "[" + std::string(kMaxQueueFileBytes, ' ') + ok + "]"},
  };
  for (const auto& [label, text] : cases) EXPECT_EQ(parse_queue(text), std::nullopt) << label;
  EXPECT_EQ(parse_queue("[]"), std::vector<QueueRow>{});
  // Members it does not know are left alone (a later version may add some).
  EXPECT_EQ(parse_queue(R"([{"path":"/a","status":"ready","lufs":-14}])"),
            std::vector<QueueRow>{row("/a")});
  // A status this version does not know (a later one may add some, or a hand wrote it) drops
  // that row alone: the rows beside it stay remembered.
  for (const char* status : {"done", "work", "paused", ""})
    EXPECT_EQ(parse_queue(R"([{"path":"/a","status":"ready"},{"path":"/b","status":")" +
                          std::string(status) + R"("},{"path":"/c","status":"cancelled"}])"),
              (std::vector<QueueRow>{row("/a"), row("/c", 0, QueueStatus::cancelled)}))
        << status;
  // Names made of dots that are not "." or ".." are names like others.
  EXPECT_EQ(parse_queue(R"([{"path":"/a","folder":"...","status":"ready"}])"),
            std::vector<QueueRow>{in_folder(row("/a"), "...")});
}

TEST(QueueFile, RowsComeBackByteForByte) {
  const std::vector<QueueRow> rows = {
      row("/m/clip.mp4", 2),
      row(std::string("/m/caf\xe9 \xff.mkv"), 1, QueueStatus::cancelled),  // not UTF-8
      row("/m/Ünïcode ☃.flac", 0, QueueStatus::error, "The conversion failed."),
      in_folder(row("/m/Lib/Ärger/a.mp3"), "Lib/Ärger"),
      in_folder(row(std::string("/m/Lib/CD \xff/b.mp3")), std::string("Lib/CD \xff")),
  };
  const std::string text = queue_text(rows);
  EXPECT_NE(text.find(R"("path_hex":")" + std::string("2f6d2f636166e920ff2e6d6b76") + "\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("folder":"Lib/Ärger")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("folder_hex":"4c69622f434420ff")"), std::string::npos) << text;
  EXPECT_NE(text.find("/m/Ünïcode ☃.flac"), std::string::npos) << text;
  EXPECT_EQ(parse_queue(text), rows);
}

// What the next run finds in the files (the rows file and its journal).
std::vector<QueueRow> remembered(const fs::path& file) {
  return QueueStore(file).rows();
}

class QueueStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir / "Tonefold/queue.json";
};

TEST_F(QueueStoreTest, RowsAreWrittenAndReadByTheNextRun) {
  {
    QueueStore store(file);
    EXPECT_TRUE(store.rows().empty());
    store.replace({row("/m/a.mp4", 1, QueueStatus::ready, "", 7),
                   row("/m/b.mp4", 0, QueueStatus::error, "Could not read this file.", 8)});
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(parse_queue(read_file(file)),
              (std::vector<QueueRow>{row("/m/a.mp4", 1), row("/m/b.mp4", 0, QueueStatus::error,
                                                             "Could not read this file.")}));
    // The next picture of the page: the last write is what stays, even without a flush.
    store.replace({row("/m/b.mp4", 0, QueueStatus::cancelled, "no error kept", 8)});
  }
  QueueStore next(file);
  EXPECT_EQ(next.rows(), std::vector<QueueRow>{row("/m/b.mp4", 0, QueueStatus::cancelled)});
}

// A converted file's row is gone from the file by the time mark_done returns (the "done" event
// goes out after it), and a picture the page took before it heard of the "done" does not bring
// the row back.
TEST_F(QueueStoreTest, ConvertedRowsLeaveAtOnceAndStayGone) {
  QueueStore store(file);
  const std::vector<QueueRow> page = {row("/m/a.mp4", 0, QueueStatus::ready, "", 1),
                                      row("/m/b.mp4", 1, QueueStatus::ready, "", 2),
                                      row("/m/c.mp4", 0, QueueStatus::ready, "", 3)};
  store.replace(page);
  store.mark_done(2);
  EXPECT_EQ(remembered(file), (std::vector<QueueRow>{row("/m/a.mp4"), row("/m/c.mp4")}));
  store.replace(page);  // sent before the page heard of the "done"
  ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(remembered(file), (std::vector<QueueRow>{row("/m/a.mp4"), row("/m/c.mp4")}));
  // A file converted that the queue does not hold changes nothing.
  store.mark_done(99);
  EXPECT_EQ(store.rows().size(), 2u);
}

// Batch workers marking files done while the page keeps sending its (stale) pictures: every
// converted row is gone from the file at the end, every other row is there, in order.
TEST_F(QueueStoreTest, ConcurrentDoneMarksAndPicturesEndConsistent) {
  QueueStore store(file);
  std::vector<QueueRow> page;
  for (std::uint64_t i = 1; i <= 200; ++i)
    page.push_back(row("/m/" + std::to_string(i) + ".mp4", 0, QueueStatus::ready, "", i));
  store.replace(page);
  std::vector<std::thread> threads;
  for (std::uint64_t w = 0; w < 4; ++w)
    threads.emplace_back([&store, w] {
      for (std::uint64_t id = 1 + w; id <= 100; id += 4) store.mark_done(id);
    });
  threads.emplace_back([&store, &page] {
    for (int i = 0; i < 50; ++i) store.replace(page);
  });
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 10s));
  std::vector<QueueRow> expected;
  for (std::uint64_t i = 101; i <= 200; ++i)
    expected.push_back(row("/m/" + std::to_string(i) + ".mp4"));
  EXPECT_EQ(remembered(file), expected);
}

TEST_F(QueueStoreTest, RowsPastTheLimitsAreNotRemembered) {
  QueueStore store(file);
  std::vector<QueueRow> rows;
  for (std::uint64_t i = 1; i <= kQueueRowLimit + 5; ++i)
    rows.push_back(row("/m/" + std::to_string(i) + ".mp4", 0, QueueStatus::ready, "", i));
  rows[3].path = "";  // never a file
  rows[4].error = "only failed rows keep a reason";
  rows[5].folder = "Lib/../../up";  // never a folder the file may hold: the row goes without it
  rows[6].folder = "Lib/CD 1";
  store.replace(rows);
  std::vector<QueueRow> kept = store.rows();
  ASSERT_EQ(kept.size(), kQueueRowLimit);
  EXPECT_EQ(kept[3].path, "/m/5.mp4");
  EXPECT_EQ(kept[3].error, "");
  EXPECT_EQ(kept[4].path, "/m/6.mp4");
  EXPECT_EQ(kept[4].folder, "");
  EXPECT_EQ(kept[5].folder, "Lib/CD 1");
  // Paths so long that their rows would take the file past its limit: the first that fit.
  const std::string long_path = "/" + std::string(kMaxQueuePathBytes - 1, 'x');
  std::vector<QueueRow> big;
  for (std::uint64_t i = 1; i <= 400; ++i) big.push_back(row(long_path, 0, {}, "", i));
  store.replace(big);
  ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(remembered(file).size(), store.rows().size());
  EXPECT_LT(store.rows().size(), 400u);
  EXPECT_LE(store.rows().size() * long_path.size(), kMaxQueueFileBytes);
}

// What another program (or a careless hand) may put under the name: an empty queue, at once,
// and the store goes on working: its next write replaces the thing with a file of its own.
TEST_F(QueueStoreTest, HostileFilesAreAnEmptyQueue) {
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> make;
  };
  const std::string valid = queue_text({row("/m/a.mp4")});
  const std::vector<Case> cases = {
      {"wrong types", [](const fs::path& p) { write_file(p, R"([{"path":1,"status":true}])"); }},
      {"over the size limit",
       [](const fs::path& p) {
         write_file(p, "[" + std::string(kMaxQueueStoreFileBytes, ' ') + "]");
       }},
      {"nested 60000 deep", [](const fs::path& p) { write_file(p, "[" + deep(60000) + "]"); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"link to a valid queue",
       [&](const fs::path& p) {
         write_file(p.parent_path() / "elsewhere.json", valid);
         fs::create_symlink(p.parent_path() / "elsewhere.json", p);
       }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "x"); }},
  };
  for (const Case& c : cases) {
    TempDir here;
    const fs::path name = here / "queue.json";
    c.make(name);
    QueueStore store(name);
    EXPECT_TRUE(store.rows().empty()) << c.label;
    store.replace({row("/m/b.mp4", 0, QueueStatus::ready, "", 1)});
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 10s)) << c.label;
    if (c.label == "a folder") continue;  // a folder is not replaced by a file
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name))) << c.label;
    EXPECT_EQ(remembered(name), std::vector<QueueRow>{row("/m/b.mp4")}) << c.label;
  }
}

// A write that fails leaves no converted row on the disk: the old file, which still holds the
// row, goes (a removal needs no room), and the rows are written again at the next change once
// there is room. `no_room` makes every write fail from its call until `room_again`.
int converted_rows_stay_gone_when_writes_fail(const fs::path& file,
                                              const std::function<void()>& no_room,
                                              const std::function<void()>& room_again) {
  {
    QueueStore store(file);
    store.replace({row("/m/a.mp4", 0, QueueStatus::ready, "", 1),
                   row("/m/b.mp4", 0, QueueStatus::ready, "", 2),
                   row("/m/c.mp4", 0, QueueStatus::ready, "", 3)});
    if (!store.flush(std::chrono::steady_clock::now() + 10s)) return 10;
    if (parse_queue(read_file(file)).value_or(std::vector<QueueRow>{}).size() != 3) return 11;
    no_room();
    store.mark_done(2);
    if (!store.flush(std::chrono::steady_clock::now() + 10s)) return 12;
    // A crash now: the next run must not find the converted row.
    QueueStore next(file);
    for (const QueueRow& r : next.rows())
      if (r.path == "/m/b.mp4") return 1;
    room_again();
    store.replace({row("/m/a.mp4", 0, QueueStatus::ready, "", 1),
                   row("/m/c.mp4", 0, QueueStatus::ready, "", 3),
                   row("/m/d.mp4", 0, QueueStatus::ready, "", 4)});
  }
  QueueStore next(file);
  if (next.rows() != std::vector<QueueRow>{row("/m/a.mp4"), row("/m/c.mp4"), row("/m/d.mp4")})
    return 2;
  return 0;
}

TEST_F(QueueStoreTest, AWriteThatFailsBringsNoConvertedRowBack) {
#ifdef _WIN32
  GTEST_SKIP() << kNoFileSizeLimit;
#else
  std::optional<ScopedFileSizeLimit> limit;
  EXPECT_EQ(converted_rows_stay_gone_when_writes_fail(
                file, [&] { limit.emplace(0); }, [&] { limit.reset(); }),
            0);
#endif
}

#ifndef _WIN32
// Runs `body` in a child process that sees a tmpfs of `bytes` mounted at `at` (in a user and a
// mount namespace of its own, so nothing outside it sees the mount); the body's result, or
// nullopt when this system lets no process make such a mount.
std::optional<int> on_small_disk(const fs::path& at, std::size_t bytes,
                                 const std::function<int()>& body) {
  constexpr int kNoMount = 77;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto put = [](const char* file, const std::string& text) {
      std::ofstream out(file);
      out << text;
      out.close();
      return !out.fail();
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1") ||
        ::mount("none", at.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0)
      ::_exit(kNoMount);
    ::_exit(body());
  }
  if (pid < 0) return std::nullopt;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (!WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == kNoMount) return std::nullopt;
  return WEXITSTATUS(status);
}

// The data folder on a file system with no room left, as a full disk is.
TEST_F(QueueStoreTest, AFullDiskBringsNoConvertedRowBack) {
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  const fs::path filler = disk / "filler";
  std::optional<int> result = on_small_disk(disk, 256 << 10, [&] {
    return converted_rows_stay_gone_when_writes_fail(
        disk / "Tonefold/queue.json",
        [&] {
          std::ofstream fill(filler, std::ios::binary);
          const std::string block(4096, 'x');
          for (int i = 0; i < 1024 && fill.write(block.data(), block.size()); ++i) fill.flush();
        },
        [&] { fs::remove(filler); });
  });
  if (!result) GTEST_SKIP() << "this system lets no test mount a small file system";
  EXPECT_EQ(*result, 0);
}
#endif

}  // namespace
}  // namespace tf::test
