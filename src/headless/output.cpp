#include "headless/output.h"

#include "platform/files.h"

namespace tf::headless {

namespace {

std::string dump(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void LineOutput::line(const std::string& text) {
  std::string whole = text + "\n";
  std::lock_guard lock(mutex_);
  (void)platform::write_all(fd_, whole);  // nobody is left to tell when it fails
}

void LineOutput::answer(const Json& id, const Result<Json>& result) {
  // Built by hand so that `id` comes first, as in the request.
  if (result.ok())
    line("{\"id\":" + dump(id) + ",\"ok\":" + dump(result.value()) + "}");
  else
    line("{\"id\":" + dump(id) + ",\"err\":" + dump(Json(result.error())) + "}");
}

void LineOutput::event(const Json& payload) {
  line("{\"event\":\"tfd\",\"payload\":" + dump(payload) + "}");
}

int take_stdout() {
  return platform::take_standard_output();
}

}  // namespace tf::headless
