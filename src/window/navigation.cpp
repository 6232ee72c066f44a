#include "window/navigation.h"

#include <string_view>
#include <utility>

#include "window/assets.h"

namespace tf::window {

namespace {

using OpenUrl = std::function<void(const std::string&)>;

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, OpenUrl* open_url) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_uri(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing but the app's own page is ever shown here. A link the user followed to a web
  // address goes to the browser, by open_url's rules (which take https addresses only).
  bool followed =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      webkit_navigation_action_is_user_gesture(action);
  if (followed && target.starts_with("https://")) (*open_url)(std::string(target));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void confine_to_own_page(WebKitWebView* view, OpenUrl open_url) {
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(decide_policy), new OpenUrl(std::move(open_url)),
      [](gpointer data, GClosure*) { delete static_cast<OpenUrl*>(data); }, GConnectFlags(0));
  // Only the page itself may open windows or menus of the browser.
  g_signal_connect(
      view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*) -> GtkWidget* { return nullptr; }),
      nullptr);
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult* hit) -> gboolean {
                     return !webkit_hit_test_result_context_is_editable(hit);
                   }),
                   nullptr);
}

}  // namespace tf::window
