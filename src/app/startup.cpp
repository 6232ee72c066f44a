#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "engine/install.h"
#include "events/payloads.h"
#include "formats/catalogue.h"
#include "storage/data_dir.h"
#include "updater/updater.h"

namespace tf {

namespace {

using namespace std::chrono_literals;

std::vector<std::string> split_paths(const std::string& value) {
  std::vector<std::string> paths;
  std::size_t begin = 0;
  while (begin <= value.size()) {
    std::size_t end = value.find('|', begin);
    if (end == std::string::npos) end = value.size();
    if (end > begin) paths.push_back(value.substr(begin, end - begin));
    begin = end + 1;
  }
  return paths;
}

void startup_task(App& app) {
  clean_up_after_ended_runs(app);
  // The installation reports its own outcome through "engine" events; "formats" follows
  // whatever that outcome was.
  (void)ensure_engine(app);
  app.events.emit_event(payload::formats(format_list(app.engine.encoders())));
  // A long history takes a moment to read: now, rather than at the History page's first look.
  app.history.read_ahead();

  const std::optional<std::string>& add = app.config.add;
  if (!add) return;
  // Gives the page time to register its listener and take in the formats first.
  std::this_thread::sleep_for(1500ms);
  app.events.emit_event(payload::add(split_paths(*add), app.config.autoconvert));
}

[[noreturn]] void update_task(App& app) {
  std::this_thread::sleep_for(20s);
  for (;;) {
    (void)check_for_update(app);  // reports through "update" events itself
    std::this_thread::sleep_for(6h);
  }
}

}  // namespace

void clean_up_after_ended_runs(App& app) {
  // A process killed between writing a file and renaming it leaves its temporary file behind.
  remove_stale_temporaries(app.config.data_folder,
                           {"settings.json", "history.json", "queue.json", "watched.json"});
  (void)app.unfinished.clean_up_ended_runs(app.history);
}

void start_background_tasks(App& app) {
  // Without threads to be had the program still answers every command; the engine check and
  // the update task just do not run.
  if (!app.tasks.spawn([&app] { startup_task(app); })) clean_up_after_ended_runs(app);
  // A distribution package's build updates through the system: no update task at all.
  if (self_update_enabled()) (void)app.tasks.spawn_daemon([&app] { update_task(app); });
}

}  // namespace tf
