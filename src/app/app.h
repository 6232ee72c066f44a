#pragma once
// The application: the state every command receives, built once at start.

#include <memory>

#include "app/host.h"
#include "events/events.h"
#include "net/http_client.h"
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
};

// The startup task (engine installation, then "formats", then "add" for TFD_ADD) and the
// update task (first check after 20 s, then every 6 hours), started on background threads.
// The update task never ends by itself; the host does not wait for it. Before that, on the
// calling thread, temporary files that killed processes left in the data folder are removed.
void start_background_tasks(App& app);

}  // namespace tf
