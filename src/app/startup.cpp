// Placeholder: filled in by the foundation work.
#include "app/app.h"

namespace tf {

void start_background_tasks(App&) {}

}  // namespace tf
