/*
 * Loads a run's settings and, at its end, signals every stop before waiting.
 */
#include "app/app.h"

#include "convert/batch.h"

namespace tf {

SharedSettings load_shared_settings(const RunConfig& config) {
  const std::filesystem::path file = config.data_folder / "settings.json";
  return SharedSettings(load_settings(file, Settings::defaults(config.default_output_folder)),
                        file);
}

void App::end_conversions(std::chrono::milliseconds wait) {
  // Time the stops take counts against the jobs' wait; the queue's flush gets a fresh `wait`, so 1
  // s can become about 2 s.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  watch.stop(/*ending=*/true);
  batches.close_all();
  cancels.cancel_all();
  probe_stops.stop_all();
  engine_slots.wake();  // files waiting for an engine end at once
  (void)cancels.wait_empty(deadline);
  (void)queue.flush(std::chrono::steady_clock::now() + wait);
}

}  // namespace tf
