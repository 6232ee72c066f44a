#include "app/app.h"
#include "base/env.h"
#include "commands/args.h"
#include "commands/handlers.h"

namespace tf {

Answer cmd_open_path(App& app, const Json& args) {
  Args a(args, "open_path");
  std::string path = a.string("path");
  bool select = a.boolean("select");
  bool play = a.optional_boolean("play").value_or(false);
  app.host.open_path(path, select, play);
  return Json(nullptr);
}

Answer cmd_open_url(App& app, const Json& args) {
  std::string url = Args(args, "open_url").string("url");
  // Only web addresses go to the browser; file paths and plain http are ignored.
  if (url.size() >= 8 && url.starts_with("https://")) app.host.open_url(url);
  return Json(nullptr);
}

Answer cmd_pick_files(App& app, const Json& args) {
  bool folder = Args(args, "pick_files").boolean("folder");
  Json paths = Json::array();
  for (const std::string& p : app.host.pick_files(folder)) paths.push_back(utf8_lossy(p));
  return paths;
}

Answer cmd_choose_folder(App& app, const Json&) {
  std::string start = app.state.settings.copy().folder;
  auto chosen = app.host.choose_folder(start);
  return chosen ? Json(utf8_lossy(*chosen)) : Json(nullptr);
}

}  // namespace tf
