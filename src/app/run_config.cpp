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

RunConfig RunConfig::from_environment() {
  RunConfig c;
  c.data_folder = platform::config_base() / product::name;
  c.engine_folder = platform::engine_base() / product::name / "engine";
  c.default_output_folder = platform::default_output_folder();
  c.update_folder = platform::update_cache_dir();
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
