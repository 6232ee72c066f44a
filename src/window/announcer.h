#pragma once
// What the page says to a screen reader, spoken through a native accessible object of the
// window: WebKitGTK's live regions reach the accessibility bus as no event a screen reader
// speaks, so the page hands each sentence over the bridge ({kind:"announce", text}) instead.
//
// Each sentence is a notification (ATK_ROLE_NOTIFICATION) whose parent is the window's own
// accessible: the sentence is its name and it is shown ("showing" goes on), which Orca speaks
// as it speaks a desktop notification, without taking the focus. Orca reads the name when it
// gets to the event and drops an event when a later one of the same source follows, so each
// sentence has a notification of its own: kKept of them, reused oldest first. GTK thread only.

#include <gtk/gtk.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tf::window {

class Announcer {
 public:
  // A sentence longer than this is cut at a character boundary before it is spoken.
  static constexpr std::size_t kMaxBytes = 1000;
  // Notifications kept alive for the screen reader to read: more than it can be behind by.
  static constexpr std::size_t kKept = 32;

  Announcer();
  ~Announcer();
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;

  // The window whose accessible the notification belongs to (nullptr once it is gone).
  void attach(GtkWidget* window);
  // Speaks `text` (outside input: the page's). Text that is not UTF-8 or is empty once its
  // control characters are made spaces and its ends trimmed is dropped.
  void say(std::string_view text);

  // The text `say` would speak: valid UTF-8, control characters as spaces, trimmed, at most
  // kMaxBytes; empty when nothing is to be said.
  static std::string clean(std::string_view text);

 private:
  std::array<AtkObject*, kKept> objects_{};
  std::size_t next_ = 0;
};

}  // namespace tf::window
