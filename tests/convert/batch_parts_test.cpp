// A batch started in parts through tonefold-headless (convert with `more`, then convert_more):
// the parts run in order as one batch, "batch_done" comes once after the last part's files, a
// batch whose next part does not come in time ends with what it has, and neither a cancel nor
// the host's end is held up by a batch waiting for more.

#include <gtest/gtest.h>

#include <set>

#include "support/headless_process.h"
#include "support/media.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tf::Json;
using tf::test::HeadlessProcess;
using tf::test::Media;
using tf::test::ok;
using tf::test::TempDir;

namespace {

constexpr const char* kBatchOver =
    "This conversion has already ended. Start the files that are left again.";

class BatchParts : public ::testing::Test {
 protected:
  // A host converting to WAV in dir/out, its start-up over; `part_wait` shortens the wait for
  // a next part.
  void start(std::optional<int> part_wait_ms = std::nullopt) {
    auto env = tf::test::headless_env(dir.path());
    env["TFD_FFMPEG"] = "/usr/bin/ffmpeg";
    if (part_wait_ms) env["TFD_PART_WAIT_MS"] = std::to_string(*part_wait_ms);
    host.emplace(env);
    ASSERT_TRUE(host->wait_event([](const Json& e) { return e["type"] == "formats"; }));
    ASSERT_TRUE(ok(host->call("save_settings",
                              {{"patch", {{"format", "wav"}, {"folder", (dir / "out").string()}}}}))
                    .is_object());
  }
  // Items for copies of a short file, numbered from `first`.
  Json items(int first, int count, Media kind = Media::mp3_with_cover) {
    Json out = Json::array();
    for (int id = first; id < first + count; ++id) {
      const fs::path file = tf::test::copy_media(
          kind, dir / "in" / (std::to_string(id) + (kind == Media::long_tone ? ".wav" : ".mp3")));
      out.push_back({{"id", id}, {"path", file.string()}, {"duration", 2}});
    }
    return out;
  }
  std::size_t count(const std::string& type) const {
    std::size_t n = 0;
    for (const Json& e : host->events()) n += e["type"] == type;
    return n;
  }

  TempDir dir;
  std::optional<HeadlessProcess> host;
};

TEST_F(BatchParts, PartsRunAsOneBatchThatEndsOnceAfterTheLast) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Json first = ok(host->call("convert", {{"items", items(1, 2)}, {"more", true}}));
  ASSERT_TRUE(first.contains("batch"));
  const Json batch = first["batch"];
  EXPECT_EQ(
      ok(host->call("convert_more", {{"batch", batch}, {"items", items(3, 1)}, {"more", true}})),
      nullptr);
  // A part may be empty; the last one says so.
  EXPECT_EQ(
      ok(host->call("convert_more", {{"batch", batch}, {"items", Json::array()}, {"more", true}})),
      nullptr);
  EXPECT_EQ(
      ok(host->call("convert_more", {{"batch", batch}, {"items", items(4, 2)}, {"more", false}})),
      nullptr);
  ASSERT_TRUE(host->wait_event([](const Json& e) { return e["type"] == "batch_done"; }, 60s));

  std::set<int> done;
  bool ended = false;
  for (const Json& e : host->events()) {
    if (e["type"] == "done") {
      EXPECT_FALSE(ended) << "a file done after batch_done";
      done.insert(e["id"].get<int>());
    }
    ended = ended || e["type"] == "batch_done";
  }
  EXPECT_EQ(done, (std::set<int>{1, 2, 3, 4, 5}));
  // A part for a batch that has ended, or one that never was, is refused.
  for (const Json& id : {batch, Json(999)}) {
    const Json refused =
        host->call("convert_more", {{"batch", id}, {"items", items(6, 1)}, {"more", false}});
    EXPECT_EQ(refused["err"], kBatchOver);
  }
  EXPECT_EQ(host->finish(), 0);
  EXPECT_EQ(count("batch_done"), 1u);
  EXPECT_EQ(count("done"), 5u);
}

// The wait for a next part has a limit: past it the batch ends with what it had, and a part
// that comes later is refused.
TEST_F(BatchParts, ABatchWhoseNextPartDoesNotComeEndsWithWhatItHas) {
  ASSERT_NO_FATAL_FAILURE(start(300));
  const Json batch = ok(host->call("convert", {{"items", items(1, 1)}, {"more", true}}))["batch"];
  ASSERT_TRUE(host->wait_event([](const Json& e) { return e["type"] == "batch_done"; }, 30s));
  EXPECT_EQ(count("done"), 1u);
  const Json refused =
      host->call("convert_more", {{"batch", batch}, {"items", items(2, 1)}, {"more", false}});
  EXPECT_EQ(refused["err"], kBatchOver);
  EXPECT_EQ(host->finish(), 0);
  EXPECT_EQ(count("batch_done"), 1u);
}

// A cancel ends the files it names, and the batch goes on taking parts; the host's end does
// not wait for a part that will not come.
TEST_F(BatchParts, CancelAndTheHostsEndReachAWaitingBatch) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Json batch = ok(
      host->call("convert", {{"items", items(1, 1, Media::long_tone)}, {"more", true}}))["batch"];
  ASSERT_TRUE(host->wait_event([](const Json& e) { return e["type"] == "progress"; }, 30s));
  EXPECT_EQ(ok(host->call("cancel", {{"ids", {1}}})), nullptr);
  ASSERT_TRUE(host->wait_event([](const Json& e) { return e["type"] == "cancelled"; }, 30s));
  EXPECT_EQ(
      ok(host->call("convert_more", {{"batch", batch}, {"items", items(2, 1)}, {"more", true}})),
      nullptr);
  ASSERT_TRUE(host->wait_event([](const Json& e) { return e["type"] == "done"; }, 30s));
  EXPECT_EQ(count("batch_done"), 0u);  // still waiting for its next part
  EXPECT_EQ(host->finish(20s), 0);     // far sooner than the minute it would wait
  EXPECT_EQ(count("batch_done"), 1u);
}

}  // namespace
