#pragma once
// Delivery of core events to the page.

#include "events/events.h"

namespace tf::window {

class MainWindow;

// Hands each payload over to the GTK thread, which passes it to the page's "tfd" listeners.
// Events given while no window exists (before it opens, after it closed) are dropped.
class WindowEventSink : public EventSink {
 public:
  // GTK thread only: the window that receives the events from now on, or nullptr.
  void attach(MainWindow* window) { window_ = window; }
  // Any thread.
  void deliver(const Json& payload) override;

 private:
  MainWindow* window_ = nullptr;  // read and written on the GTK thread only
};

}  // namespace tf::window
