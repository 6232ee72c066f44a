#include "window/event_sink.h"

#include <string>

#include "commands/door.h"
#include "window/dispatch.h"
#include "window/main_window.h"

namespace tf::window {

void WindowEventSink::deliver(const Json& payload) {
  // Serialised on the sending thread; the GTK thread only passes the text on.
  std::string text = compact_json(payload);
  std::string type;
  if (auto it = payload.find("type"); it != payload.end() && it->is_string())
    type = it->get<std::string>();
  auto hand_over = [this, text = std::move(text), type = std::move(type)] {
    dispatch([this, text, type] {
      if (!window_) return;
      window_->deliver("tfd", text);
      if (observer_) observer_(type);
    });
  };
  if (CommandLane* lane = lane_.load())
    lane->after_current(std::move(hand_over));
  else
    hand_over();
}

}  // namespace tf::window
