// The remembered queue's journal: changes (queue_change, done marks) written as lines beside the
// rows file, folded into it now and then, read back after a crash at any moment.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <set>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/json.h"
#include "storage/queue.h"
#include "storage/queue_file.h"
#include "support/temp_dir.h"

namespace tf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QueueRow row(std::string path, std::uint64_t id, QueueStatus status = QueueStatus::ready,
             std::string error = "", std::uint64_t track = 0) {
  return {std::move(path), track, status, std::move(error), id, ""};
}

// The rows as the next run reads them (no ids: those are this run's).
std::vector<QueueRow> without_ids(std::vector<QueueRow> rows) {
  for (QueueRow& r : rows) r.id = 0;
  return rows;
}

std::vector<QueueRow> remembered(const fs::path& file) {
  return QueueStore(file).rows();
}

bool flushed(QueueStore& store) {
  return store.flush(std::chrono::steady_clock::now() + 20s);
}

class QueueJournalTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir / "Tonefold/queue.json";
  fs::path journal = dir / "Tonefold/queue.changes";
};

// Each change's parts apply in the order clear, remove, set, add, and the next run finds what
// the store holds.
TEST_F(QueueJournalTest, ChangesApplyInOrderAndComeBackInTheNextRun) {
  const std::vector<QueueRow> start = {row("/m/1.flac", 1), row("/m/2.flac", 2),
                                       row("/m/3.flac", 3)};
  struct Case {
    std::string label;
    QueueChange change;
    std::vector<QueueRow> expected;
  };
  const QueueRow failed = row("/m/2.flac", 2, QueueStatus::error, "The disk is full.", 1);
  const std::vector<Case> cases = {
      {"add appends in order",
       {false, {}, {}, {row("/m/5.flac", 5), row("/m/4.flac", 4)}},
       {start[0], start[1], start[2], row("/m/5.flac", 5), row("/m/4.flac", 4)}},
      {"remove drops the ids it knows", {false, {2, 99}, {}, {}}, {start[0], start[2]}},
      {"set changes track, status and error",
       {false, {}, {row("/elsewhere", 2, QueueStatus::error, "The disk is full.", 1)}, {}},
       {start[0], failed, start[2]}},
      {"set keeps an error only for a failed row",
       {false, {}, {row("", 3, QueueStatus::cancelled, "dropped")}, {}},
       {start[0], start[1], row("/m/3.flac", 3, QueueStatus::cancelled)}},
      {"set of an unknown id is passed over", {false, {}, {row("/m/9.flac", 9)}, {}}, start},
      {"clear comes before add", {true, {}, {}, {row("/m/7.flac", 7)}}, {row("/m/7.flac", 7)}},
      {"remove comes before add: the row goes to the end",
       {false, {1}, {}, {row("/m/1.flac", 1)}},
       {start[1], start[2], row("/m/1.flac", 1)}},
      {"remove comes before set",
       {false, {2}, {row("", 2, QueueStatus::cancelled)}, {}},
       {start[0], start[2]}},
      {"an add of a held id is passed over", {false, {}, {}, {row("/m/other.flac", 3)}}, start},
      {"an add without a path is passed over", {false, {}, {}, {row("", 8)}}, start},
      {"a converted file is neither set nor added again",
       {false, {}, {row("", 10, QueueStatus::error, "x")}, {row("/m/10.flac", 10)}},
       start},
  };
  for (const Case& c : cases) {
    TempDir here;
    const fs::path name = here / "queue.json";
    {
      QueueStore store(name);
      store.change({false, {}, {}, start});
      store.mark_done(10);  // a file this run converted
      store.change(c.change);
      EXPECT_EQ(store.rows(), c.expected) << c.label;
      ASSERT_TRUE(flushed(store)) << c.label;
    }
    EXPECT_EQ(remembered(name), without_ids(c.expected)) << c.label;
  }
}

TEST_F(QueueJournalTest, TheQueueHoldsItsLimitAndNoMore) {
  QueueStore store(file);
  std::uint64_t id = 0;
  for (std::size_t part = 0; part < kQueueLimit / kQueueRowLimit; ++part) {
    QueueChange change;
    for (std::size_t i = 0; i < kQueueRowLimit; ++i) {
      ++id;
      change.add.push_back(
          row("/m/Artist " + std::to_string(id / 10) + "/" + std::to_string(id) + ".flac", id));
    }
    store.change(std::move(change));
  }
  store.change({false, {}, {}, {row("/m/one too many.flac", ++id)}});
  ASSERT_EQ(store.rows().size(), kQueueLimit);
  EXPECT_EQ(store.rows().back().path, "/m/Artist 10000/100000.flac");
  // Once there is room, rows are taken again.
  store.mark_done(1);
  store.change({false, {}, {}, {row("/m/last.flac", ++id)}});
  ASSERT_TRUE(flushed(store));
  const std::vector<QueueRow> next = remembered(file);
  ASSERT_EQ(next.size(), kQueueLimit);
  EXPECT_EQ(next.front().path, "/m/Artist 0/2.flac");
  EXPECT_EQ(next.back().path, "/m/last.flac");
}

// Many changes: the journal is folded into the rows file again and again, never grows much
// past that file, and the next run reads the same rows whichever moment it comes at.
TEST_F(QueueJournalTest, TheJournalIsFoldedAndReadBack) {
  QueueStore store(file);
  QueueChange first;
  for (std::uint64_t id = 1; id <= 2000; ++id)
    first.add.push_back(row("/m/" + std::string(150, 'a') + std::to_string(id) + ".flac", id));
  store.change(std::move(first));
  ASSERT_TRUE(flushed(store));
  const std::string first_generation = parse_queue_file(read_file(file))->generation;
  std::size_t longest = 0;
  for (std::uint64_t i = 1; i <= 600; ++i) {
    if (i % 3 == 0) {
      store.mark_done(i);
    } else {
      store.change({false, {}, {row("", i, QueueStatus::error, std::string(4000, 'e'))}, {}});
      ASSERT_TRUE(flushed(store));
    }
    longest = std::max<std::size_t>(longest, fs::file_size(journal));
    if (i % 97 == 0) {
      EXPECT_EQ(without_ids(store.rows()), remembered(file)) << i;
    }
  }
  std::optional<QueueFile> rows_file = parse_queue_file(read_file(file));
  ASSERT_TRUE(rows_file);
  EXPECT_NE(rows_file->generation, first_generation);  // it was folded
  EXPECT_LT(longest, std::max<std::size_t>(1 << 20, fs::file_size(file)) + (8 << 10));
  EXPECT_EQ(read_file(journal).substr(0, read_file(journal).find('\n') + 1),
            journal_head(rows_file->generation));
  EXPECT_EQ(remembered(file), without_ids(store.rows()));
  EXPECT_EQ(store.rows().size(), 2000u - 200u);
}

// What the journal may hold after a crash, or after someone else's hand: the queue it gives.
TEST_F(QueueJournalTest, DamagedCutAndForeignJournals) {
  const std::string generation = "00112233aabbccdd";
  const std::string rows_file = queue_file_text(
      generation, {keyed_row_text(row("/m/a.flac", 0), 1), keyed_row_text(row("/m/b.flac", 0), 2),
                   keyed_row_text(row("/m/c.flac", 0), 3)});
  const std::string head = journal_head(generation);
  const std::string drop_b = journal_line(false, {2}, {}, {});
  const std::string add_d = journal_line(false, {}, {}, {keyed_row_text(row("/m/d.flac", 0), 4)});
  const std::vector<QueueRow> all = {row("/m/a.flac", 0), row("/m/b.flac", 0), row("/m/c.flac", 0)};
  const std::vector<QueueRow> without_b = {row("/m/a.flac", 0), row("/m/c.flac", 0)};
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> make;
    std::vector<QueueRow> expected;
  };
  auto text = [](std::string t) { return [t](const fs::path& p) { write_file(p, t); }; };
  const std::vector<Case> cases = {
      {"whole lines",
       text(head + drop_b + add_d),
       {row("/m/a.flac", 0), row("/m/c.flac", 0), row("/m/d.flac", 0)}},
      {"the last line cut short", text(head + drop_b + add_d.substr(0, add_d.size() / 2)),
       without_b},
      {"zeros after the last line", text(head + drop_b + std::string(4096, '\0')), without_b},
      {"a bad last line", text(head + drop_b + "{\"remove\":[\n"), without_b},
      {"no journal", [](const fs::path&) {}, all},
      {"its head cut short (made anew when the program ended)", text(head.substr(0, 10)), all},
      {"another generation's", text(journal_head("ffeeddccbbaa9988") + drop_b), all},
      {"a bad line before good ones", text(head + "{\"remove\":[x]}\n" + drop_b), {}},
      {"garbage", text("not a journal\n" + drop_b), {}},
      {"keys that do not rise",
       text(head + journal_line(false, {}, {}, {keyed_row_text(row("/m/d.flac", 0), 2)})),
       {}},
      {"a link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "x", p); }, {}},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, {}},
      {"too large", text(head + std::string(kMaxQueueStoreFileBytes, '\n')), {}},
  };
  for (const Case& c : cases) {
    TempDir here;
    const fs::path name = here / "queue.json";
    write_file(name, rows_file);
    c.make(here / "queue.changes");
    {
      QueueStore store(name);
      EXPECT_EQ(store.rows(), c.expected) << c.label;
      // The store goes on from there: its next write starts the files afresh.
      store.change({false, {}, {}, {row("/m/e.flac", 5)}});
      ASSERT_TRUE(flushed(store)) << c.label;
    }
    std::vector<QueueRow> expected = c.expected;
    expected.push_back(row("/m/e.flac", 0));
    EXPECT_EQ(remembered(name), expected) << c.label;
  }
}

// An earlier version reads queue.json alone, as a bare array: the store's file is not one, so
// the earlier version starts with an empty queue and never brings back a row whose conversion
// only the journal tells. What the earlier version writes then is what the next run reads.
TEST_F(QueueJournalTest, AnEarlierVersionNeverBringsConvertedRowsBack) {
  {
    QueueStore store(file);
    store.change({false, {}, {}, {row("/m/a.flac", 1), row("/m/b.flac", 2)}});
    ASSERT_TRUE(flushed(store));
    store.mark_done(1);
    ASSERT_EQ(remembered(file), std::vector<QueueRow>{row("/m/b.flac", 0)});
  }
  EXPECT_FALSE(Json::parse(read_file(file)).is_array());
  ASSERT_TRUE(fs::exists(journal));
  // The earlier version's own queue, written over the file; the journal stays behind.
  write_file(file, queue_text({row("/m/x.flac", 0), row("/m/y.flac", 0)}));
  EXPECT_EQ(remembered(file), (std::vector<QueueRow>{row("/m/x.flac", 0), row("/m/y.flac", 0)}));
}

#ifndef _WIN32
// A store killed (SIGKILL) at any moment of its changes, folds included: no row whose done mark
// had returned comes back, and every row never marked is there.
TEST_F(QueueJournalTest, AKillAtAnyMomentBringsNoConvertedRowBack) {
  constexpr std::uint64_t kRows = 2000;
  for (const int kill_after : {40, 260, 530}) {
    TempDir here;
    const fs::path name = here / "queue.json";
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(acks[0]);
      QueueStore store(name);
      QueueChange first;
      for (std::uint64_t id = 1; id <= kRows; ++id)
        first.add.push_back(row("/m/" + std::string(150, 'a') + std::to_string(id), id));
      store.change(std::move(first));
      for (std::uint64_t id = 1; id <= kRows / 2; ++id) {
        store.change(
            {false, {}, {row("", kRows + 1 - id, QueueStatus::error, std::string(4000, 'e'))}, {}});
        store.mark_done(id);
        if (::write(acks[1], &id, sizeof id) != sizeof id) ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(acks[1]);
    std::uint64_t acked = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (acked < static_cast<std::uint64_t>(kill_after) &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{acks[0], POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      std::uint64_t id = 0;
      if (::read(acks[0], &id, sizeof id) != sizeof id) break;
      acked = id;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(acks[0]);
    ASSERT_EQ(acked, static_cast<std::uint64_t>(kill_after));
    const std::vector<QueueRow> rows = remembered(name);
    std::set<std::string> paths;
    for (const QueueRow& r : rows) paths.insert(r.path);
    for (std::uint64_t id = 1; id <= kRows; ++id) {
      const std::string path = "/m/" + std::string(150, 'a') + std::to_string(id);
      if (id <= acked) {
        EXPECT_FALSE(paths.contains(path)) << id << " after " << kill_after;
      } else if (id > acked + 1) {
        EXPECT_TRUE(paths.contains(path)) << id << " after " << kill_after;
      }
    }
  }
}
#endif

}  // namespace
}  // namespace tf::test
