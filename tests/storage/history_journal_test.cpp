// The history at its size: entries added to a journal beside a large history.json, folded into
// it now and then, read back after a crash; one page of the listing, searched in the store.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/json.h"
#include "storage/data_dir.h"
#include "storage/history.h"
#include "support/temp_dir.h"

namespace tf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A history.json of `n` entries made at once (newest first: entry 0 is the newest), as a
// conversion would have written each; about 200 bytes an entry.
void make_history(const fs::path& file, std::size_t n) {
  std::string text = "[";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    if (i) text += ',';
    text += R"({"at":)" + std::to_string(1700000000 - i) +
            R"(,"bitrate":192,"file":"/m/out/Artist )" + std::to_string(i / 12) + "/" + k +
            R"(.mp3","format":"MP3","name":")" + k +
            R"(.mp3","size":1234567,"src":"/m/flac/Artist )" + std::to_string(i / 12) + "/" + k +
            R"(.flac"})";
  }
  text += "]";
  fs::create_directories(file.parent_path());
  write_file(file, text);
}

// The files of a page of the listing, in order.
std::vector<std::string> files_of(const Json& page) {
  std::vector<std::string> files;
  for (const Json& e : page["entries"]) files.push_back(e.value("file", ""));
  return files;
}

Json page(HistoryStore& store, std::string_view query, std::size_t offset, std::size_t limit) {
  return Json::parse(store.page_text(query, offset, limit));
}

class HistoryJournal : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir / "Tonefold/history.json";
  fs::path journal = dir / "Tonefold/history.added";
};

// A long name makes each line large, so that a few adds fill the journal.
std::string long_output(int i) {
  return "/m/out/" + std::string(3000, 'x') + "/" + std::to_string(i) + ".mp3";
}

// Adds to a large history go to the journal (history.json stays as it was) until the journal is
// folded in; each next run, whichever moment it comes at, reads every entry in order.
TEST_F(HistoryJournal, AddsGoToTheJournalAndAreFoldedIn) {
  make_history(file, 8000);  // about 1.6 MB
  const std::string before = read_file(file);
  HistoryStore store(file);
  bool folded = false;
  for (int i = 0; i < 500 && !folded; ++i) {
    store.add("/v/" + std::to_string(i) + ".flac", long_output(i), "MP3", 192, 1);
    folded = read_file(file) != before;
    if (!folded) {
      EXPECT_TRUE(fs::exists(journal)) << i;
    }
    if (i % 50 == 0 || folded) {
      HistoryStore next(file);
      const Json first = page(next, "", 0, 2);
      EXPECT_EQ(first["count"], 8001 + i) << i;
      EXPECT_EQ(files_of(first)[0], long_output(i)) << i;
      EXPECT_EQ(files_of(page(next, "", i + 1, 1))[0], "/m/out/Artist 0/0.mp3") << i;
    }
  }
  ASSERT_TRUE(folded);
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_LT(fs::file_size(file), before.size() + 2 * 1024 * 1024);
}

// What the journal may hold after a crash or someone else's hand.
TEST_F(HistoryJournal, CutForeignAndDamagedJournals) {
  make_history(file, 8000);
  {
    HistoryStore store(file);
    store.add("/v/a.flac", "/m/a.mp3", "MP3", 192, 1);
    store.add("/v/b.flac", "/m/b.mp3", "MP3", 192, 1);
  }
  ASSERT_GT(fs::file_size(file), 1u << 20);  // large enough for the journal
  const std::string base = read_file(file);
  const std::string lines = read_file(journal);
  const std::size_t last = lines.rfind('\n', lines.size() - 2) + 1;
  struct Case {
    std::string label, text;
    std::vector<std::string> newest;
  };
  const std::vector<Case> cases = {
      {"whole", lines, {"/m/b.mp3", "/m/a.mp3", "/m/out/Artist 0/0.mp3"}},
      {"its last line cut short",
       lines.substr(0, last + 20),
       {"/m/a.mp3", "/m/out/Artist 0/0.mp3"}},
      {"a bad line among good ones",
       lines.substr(0, last) + "{\"file\":\n" + lines.substr(last),
       {"/m/b.mp3", "/m/a.mp3", "/m/out/Artist 0/0.mp3"}},
      {"another history.json's",
       R"({"base":"00","bytes":1})"
       "\n" +
           lines.substr(lines.find('\n') + 1),
       {"/m/out/Artist 0/0.mp3"}},
      {"garbage", std::string(4096, '\0'), {"/m/out/Artist 0/0.mp3"}},
  };
  for (const Case& c : cases) {
    write_file(file, base);
    write_file(journal, c.text);
    HistoryStore store(file);
    EXPECT_EQ(files_of(page(store, "", 0, c.newest.size())), c.newest) << c.label;
    // The store goes on: the next add lands, and the next run reads it after the others.
    store.add("/v/c.flac", "/m/c.mp3", "MP3", 192, 1);
    HistoryStore next(file);
    std::vector<std::string> expected = c.newest;
    expected.insert(expected.begin(), "/m/c.mp3");
    EXPECT_EQ(files_of(page(next, "", 0, expected.size())), expected) << c.label;
    EXPECT_EQ(page(next, "", 0, 1)["count"], 8000 + expected.size() - 1) << c.label;
  }
}

// Two programs on the same files (the window and the headless host): each sees the other's
// adds at its next operation, whether it appended to the journal or wrote history.json whole.
TEST_F(HistoryJournal, TwoStoresSeeEachOthersAdds) {
  make_history(file, 8000);
  HistoryStore one(file);
  HistoryStore two(file);
  one.add("/v/1.flac", "/m/1.mp3", "MP3", 192, 1);
  two.add("/v/2.flac", "/m/2.mp3", "MP3", 192, 1);
  one.add("/v/3.flac", "/m/3.mp3", "MP3", 192, 1);
  const std::vector<std::string> newest = {"/m/3.mp3", "/m/2.mp3", "/m/1.mp3"};
  EXPECT_EQ(files_of(page(two, "", 0, 3)), newest);
  two.remove("/m/2.mp3");  // written whole
  EXPECT_EQ(files_of(page(one, "", 0, 2)), (std::vector<std::string>{"/m/3.mp3", "/m/1.mp3"}));
  one.add("/v/4.flac", "/m/4.mp3", "MP3", 192, 1);
  EXPECT_EQ(files_of(page(two, "", 0, 3)),
            (std::vector<std::string>{"/m/4.mp3", "/m/3.mp3", "/m/1.mp3"}));
}

TEST_F(HistoryJournal, PagesAreSearchedAndCutInTheStore) {
  make_history(file, 3000);
  HistoryStore store(file);
  store.add("/v/Ärger/Lied.flac", "/m/out/Ärger/Lied.opus", "Opus", 96, 1);
  store.add("/v/Кино/Группа крови.flac", "/m/out/Кино/Группа крови.mp3", "MP3", 192, 1);
  struct Case {
    std::string query;
    std::size_t offset, limit;
    std::size_t total;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"", 0, 2, 3002, {"/m/out/Кино/Группа крови.mp3", "/m/out/Ärger/Lied.opus"}},
      {"", 3001, 5, 3002, {"/m/out/Artist 249/2999.mp3"}},
      {"", 3002, 5, 3002, {}},
      {"ärger", 0, 10, 1, {"/m/out/Ärger/Lied.opus"}},  // in the source, letter case aside
      {"ÄRGER", 0, 10, 1, {"/m/out/Ärger/Lied.opus"}},
      {"группа", 0, 10, 1, {"/m/out/Кино/Группа крови.mp3"}},
      {"OPUS", 0, 10, 1, {"/m/out/Ärger/Lied.opus"}},          // the format
      {"2999.mp3", 0, 10, 1, {"/m/out/Artist 249/2999.mp3"}},  // the name
      {"artist 249/", 1, 2, 12, {"/m/out/Artist 249/2989.mp3", "/m/out/Artist 249/2990.mp3"}},
      {"out/", 0, 10, 0, {}},  // the output folder is not searched, only the name
      {"nothing like it", 0, 10, 0, {}},
  };
  for (const Case& c : cases) {
    const Json p = page(store, c.query, c.offset, c.limit);
    EXPECT_EQ(p["total"], c.total) << c.query;
    EXPECT_EQ(p["count"], 3002u) << c.query;
    EXPECT_EQ(files_of(p), c.files) << c.query << " from " << c.offset;
  }
  // Each entry says whether its file is there now; a page never holds more than its bound.
  write_file(dir / "here.mp3", "x");
  store.add("/v/here.flac", (dir / "here.mp3").string(), "MP3", 192, 1);
  const Json p = page(store, "", 0, 100000);
  EXPECT_EQ(p["entries"].size(), kHistoryPageLimit);
  EXPECT_EQ(p["entries"][0]["exists"], true);
  EXPECT_EQ(p["entries"][1]["exists"], false);
}

#ifndef _WIN32
// A store killed (SIGKILL) at any moment of its adds, folds included: every entry whose add had
// returned is there, in order, and nothing of the history before is lost.
TEST_F(HistoryJournal, AKillAtAnyMomentLosesNoAddedEntry) {
  for (const int kill_after : {30, 170, 420}) {
    TempDir here;
    const fs::path name = here / "Tonefold/history.json";
    make_history(name, 8000);
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(acks[0]);
      HistoryStore store(name);
      for (int i = 1; i <= 1000; ++i) {
        store.add("/v/x.flac", long_output(i), "MP3", 192, 1);
        if (::write(acks[1], &i, sizeof i) != sizeof i) ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(acks[1]);
    int acked = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (acked < kill_after && std::chrono::steady_clock::now() < deadline) {
      pollfd p{acks[0], POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      int i = 0;
      if (::read(acks[0], &i, sizeof i) != sizeof i) break;
      acked = i;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(acks[0]);
    ASSERT_EQ(acked, kill_after);
    HistoryStore next(name);
    const Json first = page(next, "", 0, 1);
    const std::size_t count = first["count"].get<std::size_t>();
    ASSERT_TRUE(count == 8000u + acked || count == 8000u + acked + 1) << count;
    const std::size_t added = count - 8000;
    const std::vector<std::string> newest = files_of(page(next, "", 0, added + 1));
    for (std::size_t k = 0; k < added; ++k)
      EXPECT_EQ(newest[k], long_output(static_cast<int>(added - k))) << kill_after;
    EXPECT_EQ(newest[added], "/m/out/Artist 0/0.mp3") << kill_after;
  }
}
#endif

}  // namespace
}  // namespace tf::test
