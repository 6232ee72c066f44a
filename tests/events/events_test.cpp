// Payload shapes and the two senders, including the TFD_LOG file under concurrent logging.

#include "events/events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include "events/payloads.h"
#include "support/temp_dir.h"

namespace tf::test {
namespace {

// Keeps a copy of each delivered payload. The lock covers deliveries from several threads; the
// tests read the list without it, which holds only once their senders have finished.
class RecordingSink : public EventSink {
 public:
  void deliver(const Json& payload) override {
    std::lock_guard lock(mutex);
    received.push_back(payload);
  }
  std::mutex mutex;
  std::vector<Json> received;
};

// Pins the serialized text of each payload: keys in alphabetical order, no spaces, and null in
// place of a number that is infinite or not a number.
TEST(Payloads, CompactTextIsExact) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Json payload;
    std::string text;
  };
  // The texts tell integers from floating-point numbers: the begin payload has pct 0, a progress
  // payload 0.0. The start case uses the largest 64-bit unsigned id, which would change if it
  // passed through a signed integer or a double.
  const std::vector<Case> cases = {
      {payload::add({"/a b.mp4", "/c"}, true),
       R"({"auto":true,"paths":["/a b.mp4","/c"],"type":"add"})"},
      {payload::add({}, false), R"({"auto":false,"paths":[],"type":"add"})"},
      {payload::formats(Json::array()), R"({"formats":[],"type":"formats"})"},
      {payload::engine_download_begins(), R"({"pct":0,"state":"downloading","type":"engine"})"},
      {payload::engine_progress(10, 0, 0.0),
       R"({"got":10,"pct":0.0,"state":"downloading","total":0,"type":"engine"})"},
      {payload::engine_progress(5, 10, 50.0),
       R"({"got":5,"pct":50.0,"state":"downloading","total":10,"type":"engine"})"},
      {payload::engine_progress(5, 0, nan),
       R"({"got":5,"pct":null,"state":"downloading","total":0,"type":"engine"})"},
      {payload::engine_ready(), R"({"state":"ready","type":"engine"})"},
      {payload::engine_error("no"), R"({"error":"no","state":"error","type":"engine"})"},
      {payload::start(18446744073709551615ull, "/o.mp3"),
       R"({"id":18446744073709551615,"out":"/o.mp3","type":"start"})"},
      {payload::progress(1, 99.5, "1.5x"),
       R"({"id":1,"pct":99.5,"speed":"1.5x","type":"progress"})"},
      {payload::progress(1, inf, ""), R"({"id":1,"pct":null,"speed":"","type":"progress"})"},
      {payload::done(2, "/o.mp3", 0, 1.25),
       R"({"id":2,"out":"/o.mp3","secs":1.25,"size":0,"type":"done"})"},
      {payload::done(2, "/o.mp3", 7, -inf),
       R"({"id":2,"out":"/o.mp3","secs":null,"size":7,"type":"done"})"},
      {payload::error(3, "Bad file."), R"({"error":"Bad file.","id":3,"type":"error"})"},
      {payload::cancelled(4), R"({"id":4,"type":"cancelled"})"},
      {payload::batch_done(), R"({"type":"batch_done"})"},
      {payload::update_downloading("1.1.0"),
       R"({"pct":0,"state":"downloading","type":"update","version":"1.1.0"})"},
      {payload::update_ready("1.1.0", "Notes"),
       R"({"notes":"Notes","state":"ready","type":"update","version":"1.1.0"})"},
      {payload::update_error(), R"({"state":"error","type":"update"})"},
  };
  // Compared as text, since comparing JSON values could take 0 and 0.0 for equal.
  for (const Case& c : cases) EXPECT_EQ(c.payload.dump(), c.text);
}

TEST(EventLog, OnlyTheLoggingSenderWritesAndBothDeliver) {
  TempDir dir;
  auto sink = std::make_shared<RecordingSink>();
  EventChannel(sink).emit_logged(payload::batch_done());  // no log file: delivered only
  EventChannel channel(sink, dir / "events.log");
  channel.emit_event(payload::formats(Json::array()));
  channel.emit_event(payload::add({"/x"}, false));
  channel.emit_event(payload::update_error());
  // Checked before the first emit_logged on this channel: emit_event must not even create the
  // file.
  EXPECT_FALSE(std::filesystem::exists(dir / "events.log"));
  channel.emit_logged(payload::start(1, "/o"));
  channel.emit_logged(payload::batch_done());
  EXPECT_EQ(read_file(dir / "events.log"),
            "{\"id\":1,\"out\":\"/o\",\"type\":\"start\"}\n{\"type\":\"batch_done\"}\n");
  // One from the channel without a log, three from emit_event and two from emit_logged; just the
  // last two are in the file.
  EXPECT_EQ(sink->received.size(), 6u);
}

// A log that cannot be opened, such as a folder or a file in a folder that does not exist, must
// not cost the sink its payload.
TEST(EventLog, UnopenableLogStillDelivers) {
  TempDir dir;
  auto sink = std::make_shared<RecordingSink>();
  for (std::string target : {dir.path().string(), (dir / "missing/x.log").string(), std::string()})
    EventChannel(sink, target).emit_logged(payload::cancelled(9));
  EXPECT_EQ(sink->received.size(), 3u);
  // The missing parent folder is not created for the log's sake.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Eight threads log through two copies of one channel; afterwards each line must parse, hold its
// own thread's text and come in that thread's order.
TEST(EventLog, ConcurrentLoggingKeepsWholeLines) {
  TempDir dir;
  auto sink = std::make_shared<RecordingSink>();
  // Copies share the lock, as the app's subsystems share its channel.
  const EventChannel original(sink, dir / "events.log");
  const EventChannel copy = original;
  constexpr int kThreads = 8, kEach = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t; what is captured
    // by reference outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // Long lines (over a pipe buffer's atomic size) make a torn write likely if it can happen.
      std::string filler(6000 + t * 100, static_cast<char>('a' + t));
      const EventChannel& channel = t % 2 ? copy : original;
      // The id carries thread and sequence number: event 42 of thread 3 is 3042, taken apart again
      // below as 3042 / 1000 and 3042 % 1000. This needs kEach to stay at 1000 or less.
      for (int i = 0; i < kEach; ++i)
        channel.emit_logged(payload::error(static_cast<std::uint64_t>(t * 1000 + i), filler));
    });
  }
  // The file and the sink's list are read only after this, when no sender is left.
  for (auto& t : threads) t.join();

  std::istringstream lines(read_file(dir / "events.log"));
  std::string line;
  std::vector<int> next(kThreads, 0);
  int count = 0;
  while (std::getline(lines, line)) {
    // With exceptions off, bad text gives a discarded value, which is not an object; the assertion
    // then stops the test before the members are read.
    Json j = Json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << "torn line " << count;
    auto id = j["id"].get<int>();
    int t = id / 1000;
    // One sender's events keep their order.
    EXPECT_EQ(id % 1000, next[t]++);
    // Length and letter both depend on the thread, 6300 times "d" for thread 3, so text mixed in
    // from another thread shows even where the line still parses.
    EXPECT_EQ(j["error"], std::string(6000 + t * 100, static_cast<char>('a' + t)));
    ++count;
  }
  // The order check cannot notice events missing from the end of a thread's run; the total of 8 *
  // 150 = 1200 does.
  EXPECT_EQ(count, kThreads * kEach);
  EXPECT_EQ(sink->received.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace tf::test
