#include "app/run_config.h"

#include "base/env.h"
#include "base/product.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace tf {

namespace {

// A variable that names a file, as a path made from the platform's text form.
std::optional<std::filesystem::path> env_path(const char* name) {
  auto v = env_bytes(name);
  if (!v) return std::nullopt;
  return platform::path_from_text(*v);
}

}  // namespace

Result<RunConfig> RunConfig::from_environment() {
  Result<std::filesystem::path> config = platform::config_base();
  Result<std::filesystem::path> engine = platform::engine_base();
  Result<std::filesystem::path> output = platform::default_output_folder();
  Result<std::filesystem::path> updates = platform::update_cache_dir();
  for (const auto* folder : {&config, &engine, &output, &updates})
    if (!*folder) return fail(folder->error());
  RunConfig c;
  c.data_folder = *config / product::name;
  c.engine_folder = *engine / product::name / "engine";
  c.default_output_folder = *output;
  c.update_folder = *updates;
  c.engine_override = env_path("TFD_FFMPEG");
  c.log_file = env_path("TFD_LOG");
  c.add = env_text("TFD_ADD");
  c.autoconvert = env_text("TFD_AUTOCONVERT").has_value();
  c.start_page = env_text("TFD_PAGE");
  c.update_url = env_text("TFD_UPDATE_URL");
  c.autoupdate = env_text("TFD_AUTOUPDATE").has_value();
  c.webdriver = env_bytes("TFD_WEBDRIVER").has_value();
  return c;
}

RunConfig RunConfig::under(const std::filesystem::path& root) {
  RunConfig c;
  c.data_folder = root / "data";
  c.engine_folder = root / "engine";
  c.default_output_folder = root / "Music" / product::name;
  c.update_folder = root / "updates";
  return c;
}

}  // namespace tf
