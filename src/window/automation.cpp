/*
 * Lets WebDriver sessions drive the context's window. allow_automation() wires two signals in
 * turn: the context announces a session, and that session then asks for web views, which the one
 * `view` callback supplies.
 */
#include "window/automation.h"

#include <cstdio>
#include <utility>

#include "base/product.h"

namespace tf::window {

namespace {

WebKitApplicationInfo* application_info() {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, product::name);
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that sscanf can't read keep their 0, so a version of "2.5" is reported as 2.5.0.
  std::sscanf(product::version, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  return info;
}

}  // namespace

void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The context lives as long as the window, which outlives every session.
  auto* the_view = new std::function<WebKitWebView*()>(std::move(view));
  // The closure's destroy notify frees the callback along with this connection. The session
  // handler connected inside only borrows the pointer and must not free it.
  g_signal_connect_data(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session,
                     std::function<WebKitWebView*()>* view) {
        WebKitApplicationInfo* info = application_info();
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*,
                                        std::function<WebKitWebView*()>* view) -> WebKitWebView* {
                           return (*view)();
                         }),
                         view);
      }),
      the_view,
      [](gpointer data, GClosure*) { delete static_cast<std::function<WebKitWebView*()>*>(data); },
      GConnectFlags(0));
}

}  // namespace tf::window
