/*
 * Builds a desktop notification from the batch summary and sends it through the application.
 */
#include "window/notifier.h"

namespace tf::window {

void Notifier::batch_done(const std::string& summary) {
  GNotification* notification = g_notification_new(summary.c_str());
  GIcon* icon = g_themed_icon_new(icon_name_);
  g_notification_set_icon(notification, icon);
  g_object_unref(icon);
  g_notification_set_default_action(notification, "app.show-convert");
  // The fixed id is what makes a newer notification replace the older.
  g_application_send_notification(app_, "batch-done", notification);
  g_object_unref(notification);
}

}  // namespace tf::window
