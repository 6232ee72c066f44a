#pragma once
// The application, the composition root: it owns what the subsystems share and is the only
// object the command adapters (commands/*_commands.cpp) hand down from. Subsystems never see
// it; they take the pieces they use. Built once at start by a front end.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/run_config.h"
#include "base/result.h"
#include "convert/batch.h"
#include "convert/job.h"
#include "convert/unfinished.h"
#include "engine/location.h"
#include "events/events.h"
#include "net/http_client.h"
#include "probe/cover_memo.h"
#include "probe/file_paths.h"
#include "probe/probe_files.h"
#include "probe/reader.h"
#include "runtime/engine_slots.h"
#include "runtime/host.h"
#include "runtime/tasks.h"
#include "storage/history.h"
#include "storage/queue.h"
#include "storage/settings.h"
#include "updater/updater.h"
#include "watch/service.h"

namespace tf {

// Built before the front end opens; immutable afterwards except the settings record inside.
struct AppState {
  HttpClient http;
  SharedSettings settings;
};

// The settings of a run: settings.json of its data folder, else the defaults.
SharedSettings load_shared_settings(const RunConfig& config);

// Every member is safe from any thread. There is no other state shared across the program:
// what is process-wide lives in the platform layer (the process spawner, the end-request
// handler), each with the reason beside it.
struct App {
  const RunConfig config;
  AppState state;
  EventChannel events;
  Host& host;
  TaskTracker& tasks;  // every background thread the app starts, so hosts can wait for them
  // What the probes and conversions share: where the engine is and what it encodes, the engine
  // slots of the whole program, the file ids with the real bytes of probed names that are not
  // UTF-8, the output names being written and the record of those outputs.
  // The media reader the probes and the covers go through, when the run has one; it outlives
  // every part that reads through the engine below.
  FileReader reader{config.reader};
  EngineLocation engine{config.engine_override, config.engine_folder, &reader};
  EngineSlots engine_slots{kEngineSlots};
  FilePaths file_paths{};
  OutputNames output_names{};
  // What the probes saw of each file's cover, for the conversions that follow.
  CoverMemo covers{};
  UnfinishedOutputs unfinished{config.data_folder};
  // history.json in the data folder; its lock is held for each whole read-change-write.
  HistoryStore history{config.data_folder / "history.json"};
  // queue.json in the data folder: the Convert page's rows that are not converted yet.
  QueueStore queue{config.data_folder / "queue.json"};
  // The cancel flags of the files registered now (convert, cancel, the program's end).
  CancelRegistry cancels{};
  // The stop flags of the streaming reads, by their tickets (stop_probe).
  ProbeStops probe_stops{};
  // The batches that take more parts (convert with `more`, convert_more).
  OpenBatches batches{};
  // A verified installer waiting to be run, filled by an update check.
  UpdateSlot update_slot{};
  // Held for a whole engine installation run: the startup task and retry_engine never install
  // at the same time.
  std::mutex install_lock{};
  // The watched folders of the settings: started by the window, and by the headless host when
  // asked (--watch, the watch command).
  WatchService watch{
      WatchServices{.settings = state.settings,
                    .events = events,
                    .engine = engine,
                    .engine_slots = engine_slots,
                    .file_paths = file_paths,
                    .covers = &covers,
                    .batch = {job_services(), engine_slots, cancels, nullptr},
                    .tasks = tasks,
                    .data_folder = config.data_folder},
      config.watch_settle ? WatchTimes::with_settle(*config.watch_settle) : WatchTimes{}};

  // For a normal end of the program (window closed, SIGTERM, SIGINT): stops the watching (no
  // file is taken any more), ends the waiting for further parts of batches and every read,
  // cancels every file
  // converting or waiting, then waits up to `wait` for the
  // jobs to stop their engines and delete their partial outputs, and for the queue's last
  // write. Blocks the caller.
  void end_conversions(std::chrono::milliseconds wait = std::chrono::seconds(1));

  // What a batch or a job of this app works with.
  // Covers that go into an Ogg comment are written to a private folder of the cache.
  JobServices job_services() {
    return {.events = events,
            .engine = engine,
            .output_names = output_names,
            .history = history,
            .unfinished = &unfinished,
            .work_folder = config.update_folder.parent_path() / "covers",
            .covers = &covers};
  }
};

// The startup task and the update task (first check after 20 s, then every 6 hours), started
// on background threads; the caller does not wait for either. The startup task first removes
// the temporary files that killed processes left in the data folder and deletes the outputs an
// earlier run left unfinished (see convert/unfinished.h), then installs the engine, sends
// "formats", and "add" for TFD_ADD. The update task never ends by itself; the host does not
// wait for it.
void start_background_tasks(App& app);
// The startup task's first step on its own, for a front end that converts without the
// startup task (the command line): removes what killed runs left behind. Reads folders and
// the history; blocks.
void clean_up_after_ended_runs(App& app);

// The subsystems bound to this build's deployment values (app/wiring.cpp); the command
// adapters and the startup task call these.

// Makes the engine present with the build's engine sources (engine/install.h). Blocks.
Status ensure_engine(App& app);
// Off in builds for distribution packages: no update task, no request, a check answers
// "latest" at once and nothing is ever ready to install.
bool self_update_enabled();
// One update check with the build's release values and the app's slot (updater/updater.h).
std::string check_for_update(App& app);
Status install_update(App& app);
std::optional<std::string> update_ready_version(const App& app);

}  // namespace tf
