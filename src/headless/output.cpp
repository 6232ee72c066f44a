#include "headless/output.h"

#include "platform/files.h"

namespace tf::headless {

void LineOutput::line(std::string text) {
  text += '\n';
  std::lock_guard lock(mutex_);
  (void)platform::write_all(fd_, text);  // nobody is left to tell when it fails
}

void LineOutput::answer(const Json& id, Answer answer) {
  // Built by hand so that `id` comes first, as in the request. A large answer (a full
  // history) is copied once into the line.
  const bool ok = answer.ok();
  std::string value = ok ? std::move(answer).text() : compact_json(Json(answer.error()));
  std::string text = "{\"id\":" + compact_json(id) + (ok ? ",\"ok\":" : ",\"err\":");
  text.reserve(text.size() + value.size() + 2);
  text += value;
  text += '}';
  line(std::move(text));
}

void LineOutput::event(const Json& payload) {
  line("{\"event\":\"tfd\",\"payload\":" + compact_json(payload) + "}");
}

int take_stdout() {
  return platform::take_standard_output();
}

}  // namespace tf::headless
