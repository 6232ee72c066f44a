#include "window/event_sink.h"

#include <string>

#include "window/dispatch.h"
#include "window/main_window.h"

namespace tf::window {

void WindowEventSink::deliver(const Json& payload) {
  // Serialised on the sending thread; the GTK thread only passes the text on.
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  dispatch([this, text = std::move(text)] {
    if (window_) window_->deliver("tfd", text);
  });
}

}  // namespace tf::window
