#pragma once
// The application: the state every command receives, built once at start.

#include <chrono>
#include <memory>

#include "app/host.h"
#include "convert/unfinished.h"
#include "events/events.h"
#include "net/http_client.h"
#include "probe/file_paths.h"
#include "runtime/engine_slots.h"
#include "runtime/tasks.h"
#include "storage/settings.h"

namespace tf {

// Built before the front end opens; immutable afterwards except the settings record inside.
struct AppState {
  HttpClient http;
  SharedSettings settings;
};

struct App {
  AppState state;
  EventChannel events;
  Host& host;
  TaskTracker& tasks;  // every background thread the app starts, so hosts can wait for them
  // What the probes and conversions share, each safe from any thread: the engine slots of the
  // whole program, the real bytes of probed names that are not UTF-8, and the record of the
  // outputs being written.
  EngineSlots engine_slots{kEngineSlots};
  FilePaths file_paths{};
  UnfinishedOutputs unfinished{};

  // For a normal end of the program (window closed, SIGTERM, SIGINT): cancels every file
  // converting or waiting, then waits up to `wait` for the
  // jobs to stop their engines and delete their partial outputs. Blocks the caller.
  void end_conversions(std::chrono::milliseconds wait = std::chrono::seconds(1));
};

// The startup task (engine installation, then "formats", then "add" for TFD_ADD) and the
// update task (first check after 20 s, then every 6 hours), started on background threads.
// The update task never ends by itself; the host does not wait for it. Before that, on the
// calling thread, temporary files that killed processes left in the data folder are removed
// and outputs that an earlier run left unfinished are deleted (see convert/unfinished.h).
void start_background_tasks(App& app);

}  // namespace tf
