#include "app/app.h"
#include "base/text.h"
#include "commands/args.h"
#include "commands/handlers.h"

namespace tf {

namespace {

struct OpenPathArgs {
  std::string path;
  bool select = false;
  bool play = false;
};

OpenPathArgs read_open_path(const Json& args) {
  Args a(args, "open_path");
  OpenPathArgs r;
  r.path = a.string("path");
  r.select = a.boolean("select");
  r.play = a.optional_boolean("play").value_or(false);
  return r;
}

std::string read_url(const Json& args) {
  return Args(args, "open_url").string("url");
}

bool read_folder_flag(const Json& args) {
  return Args(args, "pick_files").boolean("folder");
}

}  // namespace

void args_open_path(const Json& args) {
  (void)read_open_path(args);
}

void args_open_url(const Json& args) {
  (void)read_url(args);
}

void args_pick_files(const Json& args) {
  (void)read_folder_flag(args);
}

Answer cmd_open_path(App& app, const Json& args) {
  OpenPathArgs a = read_open_path(args);
  app.host.open_path(a.path, a.select, a.play);
  return Json(nullptr);
}

Answer cmd_open_url(App& app, const Json& args) {
  std::string url = read_url(args);
  // Only web addresses go to the browser; file paths and plain http are ignored.
  if (url.size() >= 8 && url.starts_with("https://")) app.host.open_url(url);
  return Json(nullptr);
}

Answer cmd_pick_files(App& app, const Json& args) {
  bool folder = read_folder_flag(args);
  Json paths = Json::array();
  // A name that is not UTF-8 reaches the page as text; the probe finds its bytes again.
  for (const std::string& p : app.host.pick_files(folder))
    paths.push_back(app.file_paths.hand_in(p));
  return paths;
}

Answer cmd_choose_folder(App& app, const Json&) {
  std::string start = app.state.settings.copy().folder;
  auto chosen = app.host.choose_folder(start);
  return chosen ? Json(text::utf8_lossy(*chosen)) : Json(nullptr);
}

}  // namespace tf
