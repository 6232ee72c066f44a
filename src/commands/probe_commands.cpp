#include <chrono>
#include <string>
#include <unordered_map>

#include "app/app.h"
#include "commands/args.h"
#include "commands/handlers.h"
#include "convert/batch.h"
#include "events/payloads.h"
#include "probe/probe.h"
#include "storage/queue.h"

namespace tf {

namespace {

// Progress events of one call come at most this often, besides the first and the last.
constexpr std::chrono::milliseconds kProgressEvery{250};

struct ProbeArgs {
  std::vector<std::string> paths;
  // Chosen by the caller: when given, "probe_progress" events carrying it report the call.
  std::optional<std::uint64_t> ticket;
  // Rows of the remembered queue: each path one file, one record each, in order.
  bool listed = false;
};

ProbeArgs read_probe_args(const Json& args) {
  Args a(args, "probe_files");
  return {a.strings("paths"), a.optional_unsigned("ticket"),
          a.optional_boolean("listed").value_or(false)};
}

}  // namespace

void args_probe_files(const Json& args) {
  (void)read_probe_args(args);
}

Answer cmd_probe_files(App& app, const Json& args) {
  ProbeArgs a = read_probe_args(args);
  ProbeProgressFn report;
  if (a.ticket) {
    using Clock = std::chrono::steady_clock;
    report = [&app, ticket = *a.ticket,
              last = Clock::time_point()](const ProbeProgress& p) mutable {
      const Clock::time_point now = Clock::now();
      if (p.done != 0 && p.done != p.total && now - last < kProgressEvery) return;
      last = now;
      app.events.emit_event(payload::probe_progress(
          ticket, p.done, p.total, kProbeFileLimit, p.left_out, p.left_out_at_least,
          {.limit = kProbeDepthLimit, .too_deep = p.too_deep, .at_least = p.too_deep_at_least}));
    };
  }
  // Remembered rows read again keep the folder their files came in through, so that they
  // convert into the same tree as before the restart.
  ListedFolderFn listed_folder;
  if (a.listed) {
    std::unordered_map<std::string, std::string> folders;
    for (QueueRow& row : app.queue.rows())
      if (!row.folder.empty()) folders.try_emplace(std::move(row.path), std::move(row.folder));
    listed_folder = [folders = std::move(folders)](const std::string& path) {
      auto it = folders.find(path);
      return it != folders.end() ? it->second : std::string();
    };
  }
  // Outputs saved inside a folder that is added again are not taken for sources.
  Json records =
      probe_files(a.paths, app.engine, app.engine_slots, app.file_paths, kProbeTimeLimit, report,
                  output_folder(app.state.settings.copy()), a.listed, listed_folder, &app.covers);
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

}  // namespace tf
