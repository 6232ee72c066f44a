#pragma once
// The navigation policy: the view shows the app's own page (app://tonefold/) and nothing else.
//
// - A navigation to the app's own origin goes ahead; every other one is refused, and a new
//   window is never opened (neither by window.open nor by a link's target).
// - A link the user followed (a click, or any navigation made by a user gesture) to an https
//   address is handed to `open_url` (the desktop's browser); other addresses go nowhere.
// - No context menu, except the editing one in text fields.
//
// GTK thread only.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace tf::window {

// Applies the policy to `view` for as long as it lives.
void confine_to_own_page(WebKitWebView* view, std::function<void(const std::string&)> open_url);

}  // namespace tf::window
