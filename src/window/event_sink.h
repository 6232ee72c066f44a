#pragma once
// Delivery of core events to the page.

#include <atomic>
#include <functional>
#include <string_view>

#include "events/events.h"

namespace tf {
class CommandLane;
}

namespace tf::window {

class MainWindow;

// Hands each payload over to the GTK thread, which passes it to the page's "tfd" listeners.
// Events given while no window exists (before it opens, after it closed) are dropped.
class WindowEventSink : public EventSink {
 public:
  // Called on the GTK thread with each event's type, once the page has been handed the event.
  using Observer = std::function<void(std::string_view type)>;

  // GTK thread only: the window that receives the events from now on (or nullptr), and who
  // hears of them after the page.
  void attach(MainWindow* window, Observer observer) {
    window_ = window;
    observer_ = std::move(observer);
  }
  // The lane that runs the page's commands: an event sent while one of them runs reaches the
  // page after that command's answer (see CommandLane::after_current). Set it before any
  // thread sends events; nullptr once the lane is gone.
  void follow(CommandLane* lane) { lane_.store(lane); }
  // Any thread.
  void deliver(const Json& payload) override;

 private:
  std::atomic<CommandLane*> lane_{nullptr};
  MainWindow* window_ = nullptr;  // read and written on the GTK thread only
  Observer observer_;             // likewise
};

}  // namespace tf::window
