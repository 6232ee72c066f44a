// The one place where subsystems meet this build's deployment values (app/deployment_config.h):
// the HTTP client's trust, the engine sources, the release values. Nothing below app/ knows
// them; it takes them as arguments.

#include "app/app.h"
#include "app/deployment_config.h"
#include "engine/install.h"
#include "updater/texts.h"

namespace tf {

namespace {

UpdaterConfig updater_config(const RunConfig& run) {
  const DeploymentConfig& d = deployment_config();
  return {.manifest_url = run.update_url.value_or(d.update_url),
          .release_public_key = d.release_public_key,
          .release_tag = d.release_tag,
          .download_dir = run.update_folder,
          .install_when_ready = run.autoupdate};
}

}  // namespace

// Declared with the client (net/http_client.h): the options of this build.
Result<HttpClient> HttpClient::create() {
  return create(HttpOptions{deployment_config().extra_ca_file});
}

Status ensure_engine(App& app) {
  return ensure_engine(app.install_lock, app.engine, app.events, app.state.http,
                       deployment_config().engine_sources);
}

bool self_update_enabled() {
  return deployment_config().self_update;
}

std::string check_for_update(App& app) {
  if (!self_update_enabled()) return "latest";
  return Updater(updater_config(app.config), app.update_slot)
      .check(app.state.http, app.events, app.host);
}

Status install_update(App& app) {
  if (!self_update_enabled()) return fail(tr(kNoUpdateReady));
  return Updater(updater_config(app.config), app.update_slot).install(app.host);
}

std::optional<std::string> update_ready_version(const App& app) {
  auto ready = app.update_slot.get();
  if (!ready) return std::nullopt;
  return ready->version;
}

}  // namespace tf
