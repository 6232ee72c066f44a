#pragma once
// Automation: whether, and how, WebDriver may drive the window (WebKitWebDriver, for the
// end-to-end tests). Off unless the program was started with TFD_WEBDRIVER set.
//
// GTK thread only.

#include <webkit2/webkit2.h>

#include <functional>

namespace tf::window {

// Allows automation on `context` (before its first view is made). A session gets the
// program's name and version as its browser's, and every "new window" it asks for is the one
// view that `view` returns.
void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> view);

}  // namespace tf::window
