// Placeholder until the engine installation lands.
#include "engine/install.h"

#include "app/app.h"
#include "engine/location.h"
#include "events/payloads.h"

namespace tf {

Status ensure_engine(App& app) {
  if (engine_present()) {
    app.events.emit_logged(payload::engine_ready());
    return {};
  }
  app.events.emit_logged(payload::engine_error("not available yet"));
  return fail(kEngineDownloadFailed);
}

}  // namespace tf
