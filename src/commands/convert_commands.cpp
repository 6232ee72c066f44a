#include "app/app.h"
#include "commands/args.h"
#include "commands/handlers.h"
#include "commands/texts.h"
#include "convert/batch.h"
#include "convert/texts.h"
#include "engine/location.h"
#include "formats/catalogue.h"
#include "platform/files.h"
#include "runtime/texts.h"

namespace tf {

namespace {

Item read_item(const Args& a, const Json& v) {
  auto bad = [&](const std::string& why) { a.fail("items", why); };
  if (!v.is_object()) bad("expected an item object in the array");
  // A whole number that is not negative, whichever way the JSON reader typed it.
  auto is_unsigned = [](const Json& n) {
    return n.is_number_unsigned() || (n.is_number_integer() && n.get<std::int64_t>() >= 0);
  };
  Item item;
  auto id = v.find("id");
  if (id == v.end()) bad("an item is missing required key id");
  if (!is_unsigned(*id)) bad("item id must be an unsigned integer");
  item.id = id->get<std::uint64_t>();
  auto path = v.find("path");
  if (path == v.end()) bad("an item is missing required key path");
  if (!path->is_string()) bad("item path must be a string");
  item.path = path->get<std::string>();
  if (auto track = v.find("track"); track != v.end()) {
    if (!is_unsigned(*track)) bad("item track must be an unsigned integer");
    item.track = track->get<std::uint64_t>();
  }
  if (auto duration = v.find("duration"); duration != v.end()) {
    if (!duration->is_number()) bad("item duration must be a number");
    item.duration = duration->get<double>();
  }
  if (auto split = v.find("split"); split != v.end()) {
    if (!split->is_boolean()) bad("item split must be true or false");
    item.split = split->get<bool>();
  }
  return item;
}

std::vector<Item> read_items(const Json& args) {
  Args a(args, "convert");
  const Json& list = a.array("items", "an array of items");
  std::vector<Item> items;
  items.reserve(list.size());
  for (const Json& v : list) items.push_back(read_item(a, v));
  return items;
}

std::vector<std::uint64_t> read_ids(const Json& args) {
  return Args(args, "cancel").unsigned_list("ids");
}

}  // namespace

void args_convert(const Json& args) {
  (void)read_items(args);
}

void args_cancel(const Json& args) {
  (void)read_ids(args);
}

Answer cmd_convert(App& app, const Json& args) {
  std::vector<Item> items = read_items(args);
  // A probed name that is not valid UTF-8 reached the page as text; take its real bytes back.
  // The folder a file came in through was kept with its probe record, as bytes.
  for (Item& item : items) {
    item.path = app.file_paths.real_path(item.id, item.path);
    item.folder = platform::path_from_text(app.file_paths.folder_of(item.id, item.path));
  }
  if (items.empty()) return fail(tr(kNothingToConvertMessage));
  if (!app.engine.present()) return fail("engine");
  Result<JobOptions> options = job_options(app.state.settings.copy());
  if (!options) return fail(options.error());
  // A saved format that the present engine cannot write is not offered, and the page shows
  // another one in its place until the user picks; converting the saved one would only fail
  // file after file.
  if (!format_offered(*options->format, app.engine.encoders())) return fail(tr(kUnknownFormat));

  // Registered before answering, so a cancel sent right after this answer reaches every file.
  std::vector<std::shared_ptr<platform::CancelFlag>> flags;
  flags.reserve(items.size());
  for (const Item& item : items) flags.push_back(app.cancels.enroll(item.id));

  std::vector<std::pair<std::uint64_t, const platform::CancelFlag*>> enrolled;
  for (std::size_t i = 0; i < items.size(); ++i) enrolled.emplace_back(items[i].id, flags[i].get());
  const bool started =
      app.tasks.spawn([&app, items = std::move(items), options = std::move(*options),
                       flags = std::move(flags)]() mutable {
        run_batch({app.job_services(), app.engine_slots, app.cancels,
                   app.config.remembers_queue ? &app.queue : nullptr},
                  std::move(items), std::move(options), std::move(flags));
      });
  if (!started) {
    // The task took the flags with it; only the registry entries are left to undo.
    for (auto [id, flag] : enrolled) app.cancels.remove(id, flag);
    return fail(tr(kNoTaskMessage));
  }
  return Json(nullptr);
}

Answer cmd_cancel(App& app, const Json& args) {
  app.cancels.cancel(read_ids(args));
  app.engine_slots.wake();  // files waiting for an engine slot end now
  return Json(nullptr);
}

}  // namespace tf
