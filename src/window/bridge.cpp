#include "window/bridge.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <utility>

#include "base/catalogue.h"
#include "base/json.h"
#include "commands/request.h"
#include "window/assets.h"
#include "window/faces.h"
#include "window/texts.h"

namespace tf::window {

namespace {

// The signal detail in Bridge's constructor spells this name out again, so the two must change
// together or on_message() is not called.
constexpr const char* kHandlerName = "tonefold";

void reply_null(WebKitScriptMessageReply* reply, JSCContext* context) {
  JSCValue* null = jsc_value_new_null(context);
  webkit_script_message_reply_return_value(reply, null);
  g_object_unref(null);
}

// Where the piece of `text` that starts at `from` ends: at most Reply::kPieceBytes on, never
// inside a character's UTF-8 bytes, since each piece becomes a string of its own.
std::size_t piece_end(const std::string& text, std::size_t from) {
  // With `from` 0 and a three-byte character at bytes 131070 to 131072, the limit 131072 falls on
  // its last byte. The loop steps back over two continuation bytes and the piece ends at 131070.
  const std::size_t limit = std::min(text.size(), from + Reply::kPieceBytes);
  std::size_t end = limit;
  while (end > from && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  // If stepping back reached `from`, the limit is used after all: an empty piece would leave
  // `taken` where it was and the page would ask forever.
  return end > from ? end : limit;
}

}  // namespace

class Reply::Held {
 public:
  // Holds a long answer's text and gives the page its first piece.
  JSCValue* start(JSCContext* context, std::string text) {
    if (answers_.size() == kMaxHeld) answers_.pop_front();
    // Ids go on counting across clear(), so an id kept by an old document can't match a new
    // document's answer.
    answers_.push_back({next_id_++, std::move(text), 0});
    return next_piece(context, answers_.back());
  }

  // The next piece of the answer `id`, or nullptr when it is not held (it was let go, or
  // its last piece has been taken).
  JSCValue* more(JSCContext* context, std::uint64_t id) {
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
      if (it->id != id) continue;
      JSCValue* piece = next_piece(context, *it);
      // The erase invalidates `it`, which is why the loop ends right here. start() needs no such
      // check, since its text is longer than one piece and something is left to take.
      if (it->taken == it->text.size()) answers_.erase(it);
      return piece;
    }
    return nullptr;
  }

  // A new document will not ask for the old one's pieces.
  void clear() { answers_.clear(); }

 private:
  struct Answer {
    std::uint64_t id;
    std::string text;
    std::size_t taken;
  };

  // {id, text, more}: the piece, and whether another one follows.
  static JSCValue* next_piece(JSCContext* context, Answer& answer) {
    // An ASCII answer of 300000 bytes goes out as 131072, 131072 and 37856 bytes, with `more`
    // true, true and false.
    const std::size_t end = piece_end(answer.text, answer.taken);
    const std::string piece = answer.text.substr(answer.taken, end - answer.taken);
    answer.taken = end;
    JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* id = jsc_value_new_number(context, static_cast<double>(answer.id));
    JSCValue* text = jsc_value_new_string(context, piece.c_str());
    JSCValue* more = jsc_value_new_boolean(context, end < answer.text.size());
    jsc_value_object_set_property(object, "id", id);
    jsc_value_object_set_property(object, "text", text);
    jsc_value_object_set_property(object, "more", more);
    // The object keeps its own hold on the three values, so the local references are dropped here.
    g_object_unref(id);
    g_object_unref(text);
    g_object_unref(more);
    return object;
  }

  std::deque<Answer> answers_;
  std::uint64_t next_id_ = 1;
};

// What the copies of one Reply share. It takes its own references because on_message() may have
// returned long before the answer comes.
struct Reply::Pending {
  Pending(WebKitScriptMessageReply* r, JSCContext* c, std::shared_ptr<Held> h)
      : reply(r), context(c), held(std::move(h)) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
  }
  ~Pending() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  // A copy would drop the same two references a second time.
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Shared with the Bridge, so a long answer still has a store to go into if the Bridge is
  // destroyed first.
  std::shared_ptr<Held> held;
  bool answered = false;
};

Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<Held> held)
    : pending_(std::make_shared<Pending>(reply, context, std::move(held))) {}

// The page sees two shapes: text of up to 131072 bytes arrives as a plain string, and one byte
// more makes it the {id, text, more} object of Held.
void Reply::answer_text(Result<std::string> json) const {
  if (!pending_ || pending_->answered) return;
  // Set before the branch below, so an error uses up the reply just as a value does.
  pending_->answered = true;
  if (!json.ok()) {
    webkit_script_message_reply_return_error_message(pending_->reply, json.error().c_str());
    return;
  }
  // The text goes to the page as a string, which bridge.js parses there: a string crosses
  // to the web process as one copy, where the value it holds would be built here and then
  // taken apart again for the crossing.
  JSCValue* value = json.value().size() > kPieceBytes
                        ? pending_->held->start(pending_->context, std::move(json).value())
                        : jsc_value_new_string(pending_->context, json.value().c_str());
  webkit_script_message_reply_return_value(pending_->reply, value);
  g_object_unref(value);
}

Bridge::Bridge(WebKitUserContentManager* content, Handlers handlers)
    : content_(content), held_(std::make_shared<Reply::Held>()), handlers_(std::move(handlers)) {
  g_object_ref(content_);
  std::string bridge = resource_text("bridge.js");
  // The page's texts come with the script, so the page has them before its own script runs.
  const std::string_view slot = "/*@PAGE_TEXTS@*/null";
  if (std::size_t at = bridge.find(slot); at != std::string::npos)
    bridge.replace(at, slot.size(), compact_json(page_texts()));
  // So does what the desktop's fonts make of the page's faces, before its first style.
  const std::string_view face_slot = "/*@PLAIN_FACE@*/false";
  if (std::size_t at = bridge.find(face_slot); at != std::string::npos)
    bridge.replace(at, face_slot.size(), ui_face_is_sans_face() ? "true" : "false");
  const char* allow[] = {"app://tonefold/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName,
                                                                         nullptr);
  message_handler_ = g_signal_connect(content_, "script-message-with-reply-received::tonefold",
                                      G_CALLBACK(on_message), this);
}

Bridge::~Bridge() {
  // `content_` may live on after this object, and the handler carries a raw `this`.
  g_signal_handler_disconnect(content_, message_handler_);
  g_object_unref(content_);
}

void Bridge::attach(WebKitWebView* view) {
  view_ = view;
  if (view_) g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, Bridge* self) {
  // A new document (a reload) has no listeners until its script runs again.
  if (event != WEBKIT_LOAD_STARTED) return;
  // From here deliver() queues "tfd" events again. The backlog is left alone, so events already
  // waiting go to the new document.
  self->page_listening_ = false;
  self->held_->clear();
}

void Bridge::deliver(std::string_view channel, const std::string& json) {
  // Without a view even "tfd" events are dropped, not queued.
  if (!view_) return;
  if (!page_listening_) {
    if (channel != "tfd") return;
    if (backlog_.size() == kMaxBacklog) backlog_.pop_front();
    backlog_.push_back(json);
    return;
  }
  send(channel, json);
}

void Bridge::send(std::string_view channel, const std::string& json) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // The keys "c" and "p" become the parameter names used in the script below. The channel is
  // copied because a string_view need not end in a null byte.
  g_variant_dict_insert(&args, "c", "s", std::string(channel).c_str());
  g_variant_dict_insert(&args, "p", "s", json.c_str());
  // The payload travels as text and is parsed on the page, so nothing needs escaping.
  webkit_web_view_call_async_javascript_function(
      view_, "if (typeof __tonefoldDeliver === 'function') __tonefoldDeliver(c, JSON.parse(p));",
      -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, Bridge* self) {
  const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (!uri || !is_own_uri(uri)) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  gchar* chars = jsc_value_to_json(message, 0);
  Result<Json> parsed = parse_message(chars ? chars : "", "malformed message");
  g_free(chars);
  if (!parsed) {
    webkit_script_message_reply_return_error_message(reply, parsed.error().c_str());
    return TRUE;
  }
  Json& msg = *parsed;
  std::string kind = msg.value("kind", "");
  JSCContext* context = jsc_value_get_context(message);
  if (kind == "invoke" && msg.contains("command") && msg["command"].is_string()) {
    Json args = msg.contains("args") ? std::move(msg["args"]) : Json::object();
    self->handlers_.invoke(msg["command"].get<std::string>(), std::move(args),
                           Reply(reply, context, self->held_));
    return TRUE;
  }
  if (kind == "more" && msg.contains("id") && msg["id"].is_number_unsigned()) {
    JSCValue* piece = self->held_->more(context, msg["id"].get<std::uint64_t>());
    if (!piece) {
      webkit_script_message_reply_return_error_message(reply, tr(kAnswerGoneMessage).c_str());
      return TRUE;
    }
    webkit_script_message_reply_return_value(reply, piece);
    g_object_unref(piece);
    return TRUE;
  }
  if (kind == "listening") {
    self->page_listening_ = true;
    for (const std::string& json : self->backlog_) self->send("tfd", json);
    self->backlog_.clear();
    if (self->handlers_.listening) self->handlers_.listening();
    reply_null(reply, context);
    return TRUE;
  }
  if (kind == "window" && msg.contains("op") && msg["op"].is_string()) {
    self->handlers_.window_op(msg["op"].get<std::string>());
    reply_null(reply, context);
    return TRUE;
  }
  if (kind == "announce" && msg.contains("text") && msg["text"].is_string()) {
    if (self->handlers_.announce) self->handlers_.announce(msg["text"].get<std::string>());
    reply_null(reply, context);
    return TRUE;
  }
  webkit_script_message_reply_return_error_message(reply, "malformed message");
  return TRUE;
}

void Bridge::evaluate_text(const char* script, std::function<void(const std::string&)> done) {
  if (!view_) return;
  // WebKit carries only a plain pointer, so the callback moves to the heap. The completion
  // function takes it back into a unique_ptr, which frees it on the early return too.
  auto* callback = new std::function<void(const std::string&)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_, script, -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(const std::string&)>> done(
            static_cast<std::function<void(const std::string&)>*>(data));
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (!value) return;
        std::string text;
        if (jsc_value_is_string(value)) {
          gchar* chars = jsc_value_to_string(value);
          text = chars;
          g_free(chars);
        }
        g_object_unref(value);
        (*done)(text);
      },
      callback);
}

}  // namespace tf::window
