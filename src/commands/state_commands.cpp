#include "app/app.h"
#include "base/catalogue.h"
#include "base/product.h"
#include "commands/args.h"
#include "commands/handlers.h"
#include "commands/request.h"
#include "formats/catalogue.h"
#include "probe/probe.h"
#include "storage/queue.h"
#include "updater/updater.h"

namespace tf {

Answer cmd_get_state(App& app, const Json&) {
  Settings settings = app.state.settings.copy();
  auto update = update_ready_version(app);
  const std::optional<std::string>& page = app.config.start_page;
  return Json{
      {"app", product::name},
      {"version", product::version},
      {"developer", product::developer},
      {"site", product::site},
      {"settings", Json(settings_to_json(settings))},
      {"engine_ready", app.engine.present()},
      {"formats", format_list(app.engine.encoders())},
      {"update_ready", update ? Json(*update) : Json(nullptr)},
      {"self_update", self_update_enabled()},
      {"start_page", page ? Json(*page) : Json(nullptr)},
      {"language", current_language()},
      // The bounds the page keeps to: files one add reads, folder levels walked, rows a queue
      // holds, entries of one list argument (paths, items, rows), bytes of one request.
      {"limits",
       {{"files_per_add", kProbeFileLimit},
        {"folder_depth", kProbeDepthLimit},
        {"queue_rows", kQueueLimit},
        {"list_entries", kMaxListEntries},
        {"request_bytes", kMaxRequestBytes}}},
  };
}

}  // namespace tf
