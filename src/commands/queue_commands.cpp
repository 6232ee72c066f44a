#include "app/app.h"
#include "commands/args.h"
#include "commands/handlers.h"
#include "storage/queue.h"

namespace tf {

namespace {

// One row of the list `member` as the page sends it; nullopt for a converted row, which is not
// remembered (`done_id` then tells its file).
std::optional<QueueRow> read_row(const Args& a, const char* member, const Json& v,
                                 std::uint64_t* done_id = nullptr) {
  auto bad = [&](const std::string& why) { a.fail(member, why); };
  if (!v.is_object()) bad("expected a row object in the array");
  auto is_unsigned = [](const Json& n) {
    return n.is_number_unsigned() || (n.is_number_integer() && n.get<std::int64_t>() >= 0);
  };
  QueueRow row;
  auto id = v.find("id");
  if (id == v.end()) bad("a row is missing required key id");
  if (!is_unsigned(*id)) bad("row id must be an unsigned integer");
  row.id = id->get<std::uint64_t>();
  auto path = v.find("path");
  if (path == v.end()) bad("a row is missing required key path");
  if (!path->is_string() || path->get_ref<const std::string&>().empty())
    bad("row path must be a string that is not empty");
  row.path = path->get<std::string>();
  if (auto track = v.find("track"); track != v.end()) {
    if (!is_unsigned(*track)) bad("row track must be an unsigned integer");
    row.track = track->get<std::uint64_t>();
  }
  if (auto split = v.find("split"); split != v.end()) {
    if (!split->is_boolean()) bad("row split must be true or false");
    row.split = split->get<bool>();
  }
  auto status = v.find("status");
  if (status == v.end()) bad("a row is missing required key status");
  if (!status->is_string()) bad("row status must be a string");
  const std::string& name = status->get_ref<const std::string&>();
  if (auto error = v.find("error"); error != v.end() && !error->is_null()) {
    if (!error->is_string()) bad("row error must be a string");
    row.error = error->get<std::string>();
  }
  if (name == "done") {
    if (done_id) *done_id = row.id;
    return std::nullopt;
  }
  std::optional<QueueStatus> kept = queue_status_from_page(name);
  if (!kept) bad("row status must be one of ready, wait, work, done, error, cancelled");
  row.status = *kept;
  return row;
}

std::vector<QueueRow> read_rows(const Json& args) {
  Args a(args, "save_queue");
  const Json& list = a.array("rows", "an array of rows");
  std::vector<QueueRow> rows;
  rows.reserve(list.size());
  for (const Json& v : list)
    if (std::optional<QueueRow> row = read_row(a, "rows", v)) rows.push_back(std::move(*row));
  return rows;
}

// queue_change's lists; a row set to "done" is removed (a converted file is not remembered).
QueueChange read_change(const Json& args) {
  Args a(args, "queue_change");
  QueueChange change;
  change.clear = a.optional_boolean("clear").value_or(false);
  if (a.find("remove") && !a.find("remove")->is_null()) change.remove = a.unsigned_list("remove");
  auto rows = [&](const char* member, std::vector<QueueRow>& into) {
    const Json* list = a.find(member);
    if (!list || list->is_null()) return;
    for (const Json& v : a.array(member, "an array of rows")) {
      std::uint64_t done = 0;
      if (std::optional<QueueRow> row = read_row(a, member, v, &done))
        into.push_back(std::move(*row));
      else if (done != 0)
        change.remove.push_back(done);
    }
  };
  rows("set", change.set);
  rows("add", change.add);
  return change;
}

// A probed name that is not valid UTF-8 reached the page as text; the store keeps its real
// bytes, and the folder the file came in through (the core's own, never the page's text).
void take_real_paths(App& app, std::vector<QueueRow>& rows) {
  for (QueueRow& row : rows) {
    row.path = app.file_paths.real_path(row.id, row.path);
    row.folder = app.file_paths.folder_of(row.id, row.path);
  }
}

}  // namespace

void args_save_queue(const Json& args) {
  (void)read_rows(args);
}

Answer cmd_save_queue(App& app, const Json& args) {
  std::vector<QueueRow> rows = read_rows(args);
  take_real_paths(app, rows);
  app.queue.replace(std::move(rows));
  return Json(nullptr);
}

void args_queue_change(const Json& args) {
  (void)read_change(args);
}

Answer cmd_queue_change(App& app, const Json& args) {
  QueueChange change = read_change(args);
  take_real_paths(app, change.add);
  app.queue.change(std::move(change));
  return Json(nullptr);
}

Answer cmd_get_queue(App& app, const Json&) {
  Json list = Json::array();
  for (const QueueRow& row : app.queue.rows()) {
    // The page gets a name that is not UTF-8 as text; probe_files turns it back into the bytes.
    Json v = {{"path", app.file_paths.hand_in(row.path)},
              {"track", row.track},
              {"status", queue_status_name(row.status)}};
    if (row.status == QueueStatus::error) v["error"] = row.error;
    if (row.split) v["split"] = *row.split;
    list.push_back(std::move(v));
  }
  return list;
}

}  // namespace tf
