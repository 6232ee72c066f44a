/*
 * Gets sentences spoken by renaming and showing small accessible objects that belong to no widget.
 * The constructor makes a ring of them, attach hangs them under the window's accessible, and say
 * cleans a sentence and puts it on the next in turn. While there is no parent, say drops what it
 * is given.
 */
#include "window/announcer.h"

#include "base/text.h"

namespace tf::window {

namespace {

// The notification: an accessible of no widget, shown while it has something to say.
struct Notice {
  // Must stay the first field: GObject uses one pointer for both types, and the casts here rely on
  // it.
  AtkObject parent;
  gboolean showing;
};
struct NoticeClass {
  AtkObjectClass parent;
};

G_DEFINE_TYPE(Notice, notice, ATK_TYPE_OBJECT)

AtkStateSet* notice_ref_state_set(AtkObject* object) {
  AtkStateSet* states = ATK_OBJECT_CLASS(notice_parent_class)->ref_state_set(object);
  atk_state_set_add_state(states, ATK_STATE_ENABLED);
  atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
  atk_state_set_add_state(states, ATK_STATE_VISIBLE);
  if (reinterpret_cast<Notice*>(object)->showing)
    atk_state_set_add_state(states, ATK_STATE_SHOWING);
  return states;
}

void notice_class_init(NoticeClass* klass) {
  ATK_OBJECT_CLASS(klass)->ref_state_set = notice_ref_state_set;
}

void notice_init(Notice* self) {
  self->showing = FALSE;
  atk_object_set_role(ATK_OBJECT(self), ATK_ROLE_NOTIFICATION);
}

}  // namespace

Announcer::Announcer() {
  for (AtkObject*& object : objects_) object = ATK_OBJECT(g_object_new(notice_get_type(), nullptr));
}

Announcer::~Announcer() {
  for (AtkObject* object : objects_) g_object_unref(object);
}

void Announcer::attach(GtkWidget* window) {
  AtkObject* parent = window ? gtk_widget_get_accessible(window) : nullptr;
  for (AtkObject* object : objects_) atk_object_set_parent(object, parent);
}

std::string Announcer::clean(std::string_view text) {
  if (!text::is_utf8(text)) return {};
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  // The cut can leave a space at the end, hence the second trim.
  std::string_view kept = text::fit_bytes(text::trim(out), kMaxBytes);
  return std::string(text::trim(kept));
}

void Announcer::say(std::string_view text) {
  std::string sentence = clean(text);
  AtkObject* object = objects_[next_];
  if (sentence.empty() || !atk_object_get_parent(object)) return;
  // Moves on only for a sentence that is spoken; after 31 comes 0.
  next_ = (next_ + 1) % kKept;
  auto* notice = reinterpret_cast<Notice*>(object);
  // Hidden, renamed, shown again: each sentence is one "showing" change, so the same sentence
  // twice is said twice.
  if (notice->showing) {
    notice->showing = FALSE;
    atk_object_notify_state_change(object, ATK_STATE_SHOWING, FALSE);
  }
  // Named before it is shown, so that a reader answering the change finds the new sentence.
  atk_object_set_name(object, sentence.c_str());
  notice->showing = TRUE;
  atk_object_notify_state_change(object, ATK_STATE_SHOWING, TRUE);
}

}  // namespace tf::window
