#pragma once
// Desktop notifications for what ends while the user is not looking at the window.

#include <gio/gio.h>

#include <string>

namespace tf::window {

class Notifier {
 public:
  // `app` is the registered primary instance; `icon_name` the app's icon in the icon theme.
  Notifier(GApplication* app, const char* icon_name) : app_(app), icon_name_(icon_name) {}

  // One notification saying how the batch ended (`summary` as the page's toast words it);
  // activating it brings the window up on the Convert page (the action app.show-convert).
  // A newer one replaces the last one still shown.
  void batch_done(const std::string& summary);

 private:
  GApplication* app_;
  const char* icon_name_;
};

}  // namespace tf::window
