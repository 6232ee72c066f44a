#include "app/app.h"
#include "commands/handlers.h"
#include "engine/install.h"
#include "engine/location.h"
#include "formats/catalogue.h"

namespace tf {

// Runs after any installation that is still going on (the install lock queues it); the
// formats list is built afterwards, so a fresh engine's encoders are in it.
Answer cmd_retry_engine(App& app, const Json&) {
  if (Status s = ensure_engine(app); !s) return fail(s.error());
  return format_list(app.engine.encoders());
}

}  // namespace tf
