#pragma once
// The page's bridge: the script messages the page sends through `window.tonefold` (bridge.js),
// their replies, and the events the window sends to the page's listeners.
//
// GTK thread only. Messages are taken from the app's own page only (any other document gets
// the error "not allowed"); each is read with parse_message and is one of
//   {kind:"invoke", command, args}  → the invoke handler, which answers through a Reply;
//   {kind:"listening"}              → the page listens for "tfd" now: held events go out;
//   {kind:"window", op}             → the window-op handler (answered null at once);
//   {kind:"announce", text}         → the announce handler: a sentence for a screen reader
//                                     (answered null at once; the text is outside input);
//   {kind:"more", id}               → the next piece of a long answer (see Reply).
// Anything else is answered "malformed message".
//
// Events out: core events ("tfd") that come while the page does not listen yet (it is loading
// or reloading) wait in order, at most kMaxBacklog of them (the oldest dropped), and go out
// when it listens; "drag" and "window" notifications are dropped then.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace tf::window {

// The pending answer to one invoke message. Copies share the one reply, which is answered
// once (later answers are ignored). Answer it, and let the last copy go, on the GTK thread
// only; a thread that carries it moves it on (for instance into a dispatch()ed job).
class Reply {
 public:
  // Answers longer than this go to the page in pieces of at most this many bytes.
  static constexpr std::size_t kPieceBytes = 128 * 1024;
  // Long answers whose pieces the page has not all taken yet; past this the oldest is let go.
  static constexpr std::size_t kMaxHeld = 16;

  // Long answers waiting for the page to take their next piece. GTK thread only.
  class Held;

  Reply(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<Held> held);

  // The command's answer: its value written as JSON text (UTF-8; the page's promise resolves
  // with the value), or an error whose text the page's promise rejects with. The text is
  // written by whoever has the value, on any thread, so the GTK thread only hands it on.
  // Handing a long text to WebKit costs the GTK thread time in proportion to its length, so a
  // long one is answered with its first piece and held: bridge.js takes the others with
  // "more" messages, one main-loop turn each, and resolves once it has the whole text.
  void answer_text(Result<std::string> json) const;

 private:
  struct Pending;
  std::shared_ptr<Pending> pending_;
};

class Bridge {
 public:
  static constexpr std::size_t kMaxBacklog = 10000;

  struct Handlers {
    std::function<void(const std::string& command, Json args, Reply reply)> invoke;
    std::function<void(std::string_view op)> window_op;
    std::function<void(std::string_view text)> announce;
    // After the held events have gone out to a page that has just started listening.
    std::function<void()> listening;
  };

  // Injects bridge.js into the app's own page and registers the message handler on `content`
  // (before the view that uses it is made).
  Bridge(WebKitUserContentManager* content, Handlers handlers);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The view whose page talks to us (nullptr once it is gone).
  void attach(WebKitWebView* view);
  bool page_listening() const { return page_listening_; }

  // Hands a payload (JSON text) to the page's listeners of `channel` ("tfd", "drag" or "window").
  void deliver(std::string_view channel, const std::string& json);
  // Runs `script` in the page and calls `done` with its value when that is a string, "" when
  // it is not; not at all when the script fails or the page is gone.
  void evaluate_text(const char* script, std::function<void(const std::string&)> done);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, Bridge* self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, Bridge* self);
  void send(std::string_view channel, const std::string& json);

  WebKitUserContentManager* content_;
  std::shared_ptr<Reply::Held> held_;
  Handlers handlers_;
  gulong message_handler_ = 0;
  WebKitWebView* view_ = nullptr;
  bool page_listening_ = false;
  std::deque<std::string> backlog_;
};

}  // namespace tf::window
