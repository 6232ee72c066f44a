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

std::vector<Item> read_items(const Args& a) {
  const Json& list = a.array("items", "an array of items");
  std::vector<Item> items;
  items.reserve(list.size());
  for (const Json& v : list) items.push_back(read_item(a, v));
  return items;
}

struct ConvertArgs {
  std::vector<Item> items;
  bool more = false;  // a batch that takes further parts (convert_more)
};

ConvertArgs read_convert(const Json& args) {
  Args a(args, "convert");
  return {read_items(a), a.optional_boolean("more").value_or(false)};
}

struct MoreArgs {
  std::uint64_t batch = 0;
  std::vector<Item> items;
  bool more = false;
};

MoreArgs read_more(const Json& args) {
  Args a(args, "convert_more");
  std::optional<std::uint64_t> batch = a.optional_unsigned("batch");
  if (!batch) a.fail("batch", "missing required key");
  return {*batch, read_items(a), a.optional_boolean("more").value_or(false)};
}

std::vector<std::uint64_t> read_ids(const Json& args) {
  return Args(args, "cancel").unsigned_list("ids");
}

// A probed name that is not valid UTF-8 reached the page as text; take its real bytes back.
// The folder a file came in through was kept with its probe record, as bytes.
void take_back_paths(App& app, std::vector<Item>& items) {
  for (Item& item : items) {
    item.path = app.file_paths.real_path(item.id, item.path);
    item.folder = platform::path_from_text(app.file_paths.folder_of(item.id, item.path));
  }
}

// Registered before answering, so a cancel sent right after the answer reaches every file.
std::vector<BatchItems::Flag> enroll(App& app, const std::vector<Item>& items) {
  std::vector<BatchItems::Flag> flags;
  flags.reserve(items.size());
  for (const Item& item : items) flags.push_back(app.cancels.enroll(item.id));
  return flags;
}

// What enroll registered, to undo it when the items do not run after all (the flags went with
// them; only the registry entries are left).
using Enrolled = std::vector<std::pair<std::uint64_t, const platform::CancelFlag*>>;
Enrolled enrolled(const std::vector<Item>& items, const std::vector<BatchItems::Flag>& flags) {
  Enrolled out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out.emplace_back(items[i].id, flags[i].get());
  return out;
}

void withdraw(App& app, const Enrolled& entries) {
  for (auto [id, flag] : entries) app.cancels.remove(id, flag);
}

}  // namespace

void args_convert(const Json& args) {
  (void)read_convert(args);
}

void args_convert_more(const Json& args) {
  (void)read_more(args);
}

void args_cancel(const Json& args) {
  (void)read_ids(args);
}

Answer cmd_convert(App& app, const Json& args) {
  ConvertArgs a = read_convert(args);
  std::vector<Item>& items = a.items;
  take_back_paths(app, items);
  if (items.empty()) return fail(tr(kNothingToConvertMessage));
  if (!app.engine.present()) return fail("engine");
  Result<JobOptions> options = job_options(app.state.settings.copy());
  if (!options) return fail(options.error());
  // A saved format that the present engine cannot write is not offered, and the page shows
  // another one in its place until the user picks; converting the saved one would only fail
  // file after file.
  if (!format_offered(*options->format, app.engine.encoders())) return fail(tr(kUnknownFormat));

  std::vector<BatchItems::Flag> flags = enroll(app, items);
  const Enrolled entries = enrolled(items, flags);
  auto batch = std::make_shared<BatchItems>(std::move(items), std::move(flags), a.more,
                                            app.config.part_wait.value_or(kPartWait));
  const std::uint64_t id = a.more ? app.batches.open(batch) : 0;
  const bool started = app.tasks.spawn([&app, batch, id, options = std::move(*options)]() mutable {
    run_batch({app.job_services(), app.engine_slots, app.cancels,
               app.config.remembers_queue ? &app.queue : nullptr},
              *batch, std::move(options));
    if (id != 0) app.batches.remove(id);
  });
  if (!started) {
    if (id != 0) app.batches.remove(id);
    withdraw(app, entries);
    return fail(tr(kNoTaskMessage));
  }
  if (a.more) return Json{{"batch", id}};
  return Json(nullptr);
}

Answer cmd_convert_more(App& app, const Json& args) {
  MoreArgs a = read_more(args);
  std::shared_ptr<BatchItems> batch = app.batches.find(a.batch);
  if (!batch) return fail(tr(kBatchOverMessage));
  take_back_paths(app, a.items);
  std::vector<BatchItems::Flag> flags = enroll(app, a.items);
  const Enrolled entries = enrolled(a.items, flags);
  if (!batch->append(std::move(a.items), std::move(flags), a.more)) {
    withdraw(app, entries);
    return fail(tr(kBatchOverMessage));
  }
  return Json(nullptr);
}

Answer cmd_cancel(App& app, const Json& args) {
  app.cancels.cancel(read_ids(args));
  app.engine_slots.wake();  // files waiting for an engine slot end now
  return Json(nullptr);
}

}  // namespace tf
