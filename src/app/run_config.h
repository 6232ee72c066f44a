#pragma once
// The run configuration: the environment as the program found it at start, read once by the
// front end and handed to the app, which hands each subsystem the values it uses. Nothing
// below app/ reads the environment for itself (the platform layer's search for programs on
// PATH aside).
//
// A running process's environment changes only by its own hand, and Tonefold never changes
// its own, so a value taken at start is the value every later read would have found. What
// must be looked at anew at each use still is: the engine path is worked out again at every
// call from TFD_FFMPEG's value and the engine folder's contents, the log file named by
// TFD_LOG is opened and closed for every event, and the update variables are consulted by
// every check.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace tf {

struct RunConfig {
  // The folders. The data and engine folders are created when used, never here.
  std::filesystem::path data_folder;            // settings.json, history.json, records
  std::filesystem::path engine_folder;          // the engine the program installs itself
  std::filesystem::path default_output_folder;  // the "folder" setting's default
  std::filesystem::path update_folder;          // private folder for downloaded installers

  // The TFD_ variables; a variable is set when it exists with a valid text value (also the
  // empty one). TFD_FFMPEG and TFD_LOG name files: their values are taken as they are (the
  // bytes on Linux, the UTF-16 text on Windows).
  std::optional<std::filesystem::path> engine_override;  // TFD_FFMPEG
  std::optional<std::filesystem::path> log_file;         // TFD_LOG
  // The media reader to start (probe/reader.h): TFD_READER's value as it is (empty: none),
  // else the installation's (platform::reader_program); nullopt: files are read by the engine.
  std::optional<std::filesystem::path> reader;
  std::optional<std::string> add;         // TFD_ADD
  bool autoconvert = false;               // TFD_AUTOCONVERT
  std::optional<std::string> start_page;  // TFD_PAGE
  std::optional<std::string> update_url;  // TFD_UPDATE_URL
  bool autoupdate = false;                // TFD_AUTOUPDATE
  // TFD_WATCH_SETTLE_MS: how long a watched file must stay unchanged before it is taken, in
  // milliseconds (1 to 600000; tests shorten it), instead of watch/service.h's kSettleTime.
  std::optional<std::chrono::milliseconds> watch_settle;
  // TFD_PART_WAIT_MS: how long a batch that takes more parts waits for the next one (tests;
  // else kPartWait).
  std::optional<std::chrono::milliseconds> part_wait;
  // TFD_WEBDRIVER (any value): the window opens for a WebDriver session (tests and tools).
  bool webdriver = false;
  // Whether this run's conversions take their files out of the remembered queue (queue.json):
  // the window's do; the command line's files were never in it, and its file ids (counted from
  // 1 in every process) must not take away the window's rows that happen to carry the same.
  bool remembers_queue = true;
  // The language of the texts, chosen as language_from_environment() does ("en", "de",
  // "pt_BR").
  std::string language = "en";

  // Reads the process environment and the platform's folders. Fails, with a text for the
  // user, when the folders cannot be worked out (no usable home folder).
  static Result<RunConfig> from_environment();
  // The folders of one root (`root`/data, `root`/engine, ...) and no variable set: for tests
  // and tools that want a run of their own that touches nothing of the user's.
  static RunConfig under(const std::filesystem::path& root);
  // The language a person asked for through LANGUAGE, LC_ALL, LC_MESSAGES and LANG (as gettext
  // reads them), else the system's interface languages (Windows), that there is a built-in
  // catalogue for, else "en". The front ends call it first thing, so that even the help and a
  // failed start speak the language.
  static std::string language_from_environment();
};

}  // namespace tf
