// The command lane: the window's commands run off its thread, yet the page sees what it saw
// when they ran on it, in the same order.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "commands/door.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tf::test {
namespace {

// A front end whose open_path waits until the test lets it go, so a command can be held
// while it runs on the lane.
class GateHost : public Host {
 public:
  std::vector<std::string> pick_files(bool) override { return {}; }
  std::optional<std::string> choose_folder(const std::string&) override { return {}; }
  void open_path(const std::string&, bool, bool) override {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
  }
  void open_url(const std::string&) override {}
  void quit(int) override {}

  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false;
};

class NullSink : public EventSink {
 public:
  void deliver(const Json&) override {}
};

class CommandLane : public ::testing::Test {
 protected:
  TempDir dir;
  const RunConfig config = RunConfig::under(dir.path());
  GateHost host;
  TaskTracker tasks;
  App app{config, AppState{*HttpClient::create(), load_shared_settings(config)},
          EventChannel(std::make_shared<NullSink>()), host, tasks};
  tf::CommandLane lane{app};

  // What happened, in order, from whichever thread.
  std::mutex mutex;
  std::vector<std::string> log;
  std::vector<Answer> answers;
  void note(std::string what) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(what));
  }
  Reply answer_as(std::string label) {
    return [this, label](Answer a) {
      std::lock_guard lock(mutex);
      log.push_back(label);
      answers.push_back(std::move(a));
    };
  }
  void TearDown() override { tasks.wait_idle(); }
};

TEST_F(CommandLane, CallsRunInOrderOffTheCallersThreadAndSeeEachOthersEffects) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on = caller;
  lane.call("save_settings", {{"patch", {{"parallel", 5}, {"format", "flac"}}}},
            answer_as("save_settings"));
  lane.call("get_state", Json::object(), [&](Answer a) {
    ran_on = std::this_thread::get_id();
    answer_as("get_state")(std::move(a));
  });
  lane.call("no_such_command", Json::object(), answer_as("no_such_command"));
  lane.call("history_remove", Json::object(), answer_as("history_remove"));  // argument error
  lane.call("history_clear", Json::object(), answer_as("history_clear"));
  lane.call("history_list", Json::object(), answer_as("history_list"));
  ASSERT_TRUE(lane.wait_idle(std::chrono::steady_clock::now() + std::chrono::minutes(1)));

  EXPECT_EQ(log, (std::vector<std::string>{"save_settings", "get_state", "no_such_command",
                                           "history_remove", "history_clear", "history_list"}));
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_NE(ran_on, caller);
  ASSERT_TRUE(answers[1].ok());
  EXPECT_EQ(answers[1].value()["settings"]["parallel"], 5);  // the save before it has landed
  EXPECT_EQ(answers[1].value()["settings"]["format"], "flac");
  EXPECT_EQ(answers[2].error(), "unknown command `no_such_command`");
  EXPECT_FALSE(answers[3].ok());
  EXPECT_EQ(answers[5].value(), Json::array());  // the clear before it has written the file
  EXPECT_TRUE(fs::exists(config.data_folder / "history.json"));
}

// Work handed to after_current while a command runs (an event from another thread) comes
// after that command's answer; with nothing running it runs at once.
TEST_F(CommandLane, WorkHeldBehindTheRunningCommandFollowsItsAnswer) {
  lane.call("open_path", {{"path", "/x"}, {"select", false}}, answer_as("answer"));
  host.wait_entered();
  std::thread sender([this] {
    lane.after_current([this] { note("event 1"); });
    lane.after_current([this] { note("event 2"); });
  });
  sender.join();
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(log.empty());  // held while open_path runs
  }
  host.release();
  ASSERT_TRUE(lane.wait_idle(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
  lane.after_current([this] { note("event 3"); });
  EXPECT_EQ(log, (std::vector<std::string>{"answer", "event 1", "event 2", "event 3"}));
}

}  // namespace
}  // namespace tf::test
