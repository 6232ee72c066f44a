#include "app/run_config.h"

#include "base/catalogue.h"
#include "base/product.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace tf {

namespace {

// A TFD_ variable counts as set when it exists with a valid UTF-8 value, also an empty one.
std::optional<std::string> env_text(const char* name) {
  auto v = platform::env_value(name);
  if (v && !text::is_utf8(*v)) return std::nullopt;
  return v;
}

// A variable that names a file, taken as it is: its bytes on Linux, where a file name need not
// be text.
std::optional<std::filesystem::path> env_path(const char* name) {
  auto v = platform::env_value(name);
  if (!v) return std::nullopt;
  return platform::path_from_text(*v);
}

// A whole number of milliseconds from 1 to 600000; anything else counts as unset.
std::optional<std::chrono::milliseconds> env_millis(const char* name) {
  auto v = env_text(name);
  if (!v || v->empty() || v->size() > 6) return std::nullopt;
  long long n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 600000) return std::nullopt;
  return std::chrono::milliseconds(n);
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
  if (std::optional<std::filesystem::path> reader = env_path("TFD_READER"))
    c.reader = reader->empty() ? std::nullopt : reader;
  else
    c.reader = platform::reader_program();
  c.add = env_text("TFD_ADD");
  c.autoconvert = env_text("TFD_AUTOCONVERT").has_value();
  c.start_page = env_text("TFD_PAGE");
  c.update_url = env_text("TFD_UPDATE_URL");
  c.autoupdate = env_text("TFD_AUTOUPDATE").has_value();
  c.webdriver = platform::env_value("TFD_WEBDRIVER").has_value();
  c.watch_settle = env_millis("TFD_WATCH_SETTLE_MS");
  c.part_wait = env_millis("TFD_PART_WAIT_MS");
  c.language = language_from_environment();
  return c;
}

std::string RunConfig::language_from_environment() {
  // Values that are not text name no language.
  const auto value = [](const char* name) { return env_text(name).value_or(""); };
  LocaleVariables vars{value("LANGUAGE"), value("LC_ALL"), value("LC_MESSAGES"), value("LANG")};
  return choose_language(wanted_languages(vars, platform::ui_languages()), built_in_languages());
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
