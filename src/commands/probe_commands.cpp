#include <chrono>
#include <string>
#include <unordered_map>

#include "app/app.h"
#include "commands/args.h"
#include "commands/handlers.h"
#include "convert/batch.h"
#include "events/payloads.h"
#include "probe/probe.h"
#include "probe/probe_files.h"
#include "storage/queue.h"

namespace tf {

namespace {

using Clock = std::chrono::steady_clock;

// Progress events of one call, and its streamed records, come at most this often, besides the
// first and the last.
constexpr std::chrono::milliseconds kProgressEvery{250};
// A streamed call's records go out once this many are waiting, even sooner than that.
constexpr std::size_t kRowsPerEvent = 500;

struct ProbeArgs {
  std::vector<std::string> paths;
  // Chosen by the caller: when given, "probe_progress" events carrying it report the call.
  std::optional<std::uint64_t> ticket;
  // Rows of the remembered queue: each path one file, one record each, in order.
  bool listed = false;
  // The records go out as "probe_rows" events as they are read; the answer sums them up.
  bool stream = false;
};

ProbeArgs read_probe_args(const Json& args) {
  Args a(args, "probe_files");
  ProbeArgs read{a.strings("paths"), a.optional_unsigned("ticket"),
                 a.optional_boolean("listed").value_or(false),
                 a.optional_boolean("stream").value_or(false)};
  if (read.stream && !read.ticket) a.fail("ticket", "a streamed read needs a ticket");
  return read;
}

std::uint64_t read_ticket(const Json& args, const char* command) {
  Args a(args, command);
  std::optional<std::uint64_t> ticket = a.optional_unsigned("ticket");
  if (!ticket) a.fail("ticket", "missing required key");
  return *ticket;
}

// "probe_progress" for `ticket`: the first state, the last, and between them a changed state
// at most every kProgressEvery.
ProbeProgressFn progress_events(App& app, std::uint64_t ticket) {
  return [&app, ticket, last = Clock::time_point(),
          sent = std::optional<ProbeProgress>()](const ProbeProgress& p) mutable {
    const Clock::time_point now = Clock::now();
    if (sent == p) return;
    const bool final = !p.walking && p.done == p.total;
    if (sent && !final && now - last < kProgressEvery) return;
    last = now;
    sent = p;
    app.events.emit_event(payload::probe_progress(
        ticket, p.done, p.total, kProbeFileLimit, p.left_out, p.left_out_at_least,
        {.limit = kProbeDepthLimit, .too_deep = p.too_deep, .at_least = p.too_deep_at_least},
        p.walking));
  };
}

// The records of a streamed call, sent as "probe_rows": the first at once, then at most every
// kProgressEvery or kRowsPerEvent records, the rest at the end.
class RowEvents {
 public:
  RowEvents(App& app, std::uint64_t ticket) : app_(app), ticket_(ticket) {}
  void add(Json record) {
    rows_.push_back(std::move(record));
    if (!sent_any_ || rows_.size() >= kRowsPerEvent) send();
  }
  // Sends what is waiting when it has waited long enough (or `now`).
  void send_due(bool now = false) {
    if (!rows_.empty() && (now || Clock::now() - last_ >= kProgressEvery)) send();
  }

 private:
  void send() {
    app_.events.emit_event(payload::probe_rows(ticket_, std::move(rows_)));
    rows_ = Json::array();
    sent_any_ = true;
    last_ = Clock::now();
  }
  App& app_;
  std::uint64_t ticket_;
  Json rows_ = Json::array();
  bool sent_any_ = false;
  Clock::time_point last_;
};

// The folders the remembered rows' files came in through, by their real bytes.
ListedFolderFn remembered_folders(const std::vector<QueueRow>& rows) {
  std::unordered_map<std::string, std::string> folders;
  for (const QueueRow& row : rows)
    if (!row.folder.empty()) folders.try_emplace(row.path, row.folder);
  return [folders = std::move(folders)](const std::string& path) {
    auto it = folders.find(path);
    return it != folders.end() ? it->second : std::string();
  };
}

// Reads `paths` streaming under `ticket` and answers the summary; `each` sees every record
// (its index among those sent) before it goes.
Answer stream_probe(App& app, const std::vector<std::string>& paths, std::uint64_t ticket,
                    ProbeStreamOptions options,
                    const std::function<void(std::size_t, Json&)>& each = {}) {
  const std::shared_ptr<platform::CancelFlag> stop = app.probe_stops.enroll(ticket);
  options.stop = stop.get();
  RowEvents rows(app, ticket);
  ProbeProgressFn tell = progress_events(app, ticket);
  std::size_t sent = 0;
  ProbeSummary summary = probe_files_streamed(
      paths, app.engine, app.engine_slots, app.file_paths, options,
      [&](const ProbeProgress& p) {
        // The records before the progress that counts them.
        rows.send_due(!p.walking && p.done == p.total);
        tell(p);
      },
      [&](Json record) {
        if (each) each(sent, record);
        ++sent;
        rows.add(std::move(record));
      });
  rows.send_due(/*now=*/true);
  app.probe_stops.remove(ticket, stop.get());
  const ProbeProgress& p = summary.last;
  return Json{{"count", p.done},          {"stopped", summary.stopped},
              {"left_out", p.left_out},   {"left_out_at_least", p.left_out_at_least},
              {"too_deep", p.too_deep},   {"too_deep_at_least", p.too_deep_at_least},
              {"limit", kProbeFileLimit}, {"depth_limit", kProbeDepthLimit}};
}

}  // namespace

void args_probe_files(const Json& args) {
  (void)read_probe_args(args);
}

Answer cmd_probe_files(App& app, const Json& args) {
  ProbeArgs a = read_probe_args(args);
  // Remembered rows read again keep the folder their files came in through, so that they
  // convert into the same tree as before the restart.
  ListedFolderFn listed_folder;
  if (a.listed) listed_folder = remembered_folders(app.queue.rows());
  // Outputs saved inside a folder that is added again are not taken for sources.
  std::optional<std::filesystem::path> outputs = output_folder(app.state.settings.copy());
  if (a.stream)
    return stream_probe(app, a.paths, *a.ticket,
                        {.output_folder = outputs,
                         .listed = a.listed,
                         .listed_folder = listed_folder,
                         .covers = &app.covers});
  ProbeProgressFn report;
  if (a.ticket) report = progress_events(app, *a.ticket);
  Json records = probe_files(a.paths, app.engine, app.engine_slots, app.file_paths, kProbeTimeLimit,
                             report, outputs, a.listed, listed_folder, &app.covers);
  if (a.listed) {
    // The remembered rows take their files' new ids, so that a row converted before the page
    // saves its queue again leaves the file at once.
    std::vector<std::pair<std::string, std::uint64_t>> ids;
    for (const Json& rec : records) {
      const std::uint64_t id = rec.value("id", std::uint64_t{0});
      ids.emplace_back(app.file_paths.real_path(id, rec.value("path", "")), id);
    }
    app.queue.tie_ids(ids);
  }
  return records;
}

void args_stop_probe(const Json& args) {
  (void)read_ticket(args, "stop_probe");
}

Answer cmd_stop_probe(App& app, const Json& args) {
  app.probe_stops.stop(read_ticket(args, "stop_probe"));
  app.engine_slots.wake();  // a read waiting for an engine slot sees its stop now
  return Json(nullptr);
}

void args_restore_queue(const Json& args) {
  (void)read_ticket(args, "restore_queue");
}

Answer cmd_restore_queue(App& app, const Json& args) {
  const std::uint64_t ticket = read_ticket(args, "restore_queue");
  std::vector<QueueRow> rows = app.queue.rows();
  std::erase_if(rows, [](const QueueRow& row) { return row.path.empty(); });
  std::vector<std::string> paths;
  paths.reserve(rows.size());
  for (const QueueRow& row : rows) paths.push_back(row.path);
  // Each row takes its file's new id, so that converting it takes it out of the file at once.
  std::vector<std::pair<std::string, std::uint64_t>> ids;
  Answer answer = stream_probe(
      app, paths, ticket,
      {.listed = true, .listed_folder = remembered_folders(rows), .covers = &app.covers},
      [&rows, &ids](std::size_t i, Json& record) {
        const QueueRow& row = rows[i];
        Json queued = {{"track", row.track},
                       {"status", std::string(queue_status_name(row.status))}};
        if (row.status == QueueStatus::error) queued["error"] = row.error;
        if (row.split) queued["split"] = *row.split;  // the row's own choice for a file with parts
        record["queued"] = std::move(queued);
        ids.emplace_back(row.path, record.value("id", std::uint64_t{0}));
      });
  app.queue.tie_ids(ids);
  return answer;
}

}  // namespace tf
