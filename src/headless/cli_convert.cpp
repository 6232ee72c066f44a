#include "headless/cli_convert.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app.h"
#include "base/catalogue.h"
#include "base/product.h"
#include "base/text.h"
#include "commands/args.h"
#include "commands/door.h"
#include "convert/plan.h"
#include "convert/texts.h"
#include "events/payloads.h"
#include "headless/cli_options.h"
#include "headless/cli_screen.h"
#include "headless/output.h"
#include "headless/quiet_host.h"
#include "headless/texts.h"
#include "net/texts.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace fs = std::filesystem;

namespace tf::headless {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "tonefold-headless";
constexpr const char* kCommand = "tonefold-headless convert";

void print(std::FILE* to, const std::string& text) {
  std::fputs(text.c_str(), to);
  std::fflush(to);
}

int usage_error(const std::string& message) {
  print(stderr, std::string(kProgram) + ": " + message + "\n" +
                    tr(kTryHelp, {{"command", kCommand}}) + "\n");
  return kExitUsage;
}

// The events of the run: as JSON lines, or to the screen; and the end of the batch.
class RunSink : public EventSink {
 public:
  RunSink(LineOutput* json, Screen* screen) : json_(json), screen_(screen) {}

  void deliver(const Json& payload) override {
    const std::string type = payload.value("type", "");
    if (type == "probe_progress") {  // only its last state is told, once the files are read
      std::lock_guard lock(mutex_);
      probe_progress_ = payload;
      return;
    }
    if (json_) json_->event(payload);
    const std::uint64_t id = payload.value("id", std::uint64_t{0});
    if (type == "done") {
      const std::string out = payload.value("out", ""), note = payload.value("note", "");
      if (payload.value("outcome", "") == "up_to_date") {
        if (screen_) screen_->up_to_date(id, out, note);
        count(up_to_date_);
      } else {
        if (screen_) screen_->done(id, out, note);
        count(done_);
        count(outputs_, payload.value("parts", std::size_t{1}));
      }
    } else if (type == "error") {
      if (screen_) screen_->failed(id, payload.value("error", ""));
      count(failed_);
    } else if (type == "cancelled") {
      if (screen_) screen_->cancelled(id);
      count(cancelled_);
    } else if (type == "start") {
      if (screen_) screen_->started(id);
    } else if (type == "progress") {
      auto pct = payload.find("pct");
      if (screen_ && pct != payload.end() && pct->is_number())
        screen_->progress(id, pct->get<double>());
    } else if (type == "batch_done") {
      std::lock_guard lock(mutex_);
      batch_done_ = true;
      ended_.notify_all();
    }
  }

  struct Counts {
    std::size_t done = 0, up_to_date = 0, failed = 0, cancelled = 0;
    std::size_t outputs = 0;  // files written: a file split into tracks writes several
  };
  // Blocks until the batch has sent "batch_done" (the batch runner always does).
  Counts wait_batch() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return batch_done_; });
    return {done_, up_to_date_, failed_, cancelled_, outputs_};
  }
  // The last "probe_progress" of the run's read: what it left out.
  Json probe_progress() {
    std::lock_guard lock(mutex_);
    return probe_progress_;
  }

 private:
  void count(std::size_t& n, std::size_t by = 1) {
    std::lock_guard lock(mutex_);
    n += by;
  }

  LineOutput* json_;
  Screen* screen_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool batch_done_ = false;
  std::size_t done_ = 0, up_to_date_ = 0, failed_ = 0, cancelled_ = 0, outputs_ = 0;
  Json probe_progress_;
};

// Runs a command through the door and waits for its answer (a background command answers
// from its task's thread).
Answer call_and_wait(App& app, std::string_view name, Json args) {
  std::promise<Answer> answered;
  std::future<Answer> answer = answered.get_future();
  call_command(app, name, std::move(args),
               [&answered](Answer a) { answered.set_value(std::move(a)); });
  return answer.get();
}

// How a probed file is named in the lines: its path below the folder it came in through
// ("Album/01.flac"), else its file name.
std::string shown_name(const Json& record) {
  const fs::path path = platform::path_from_text(record.value("path", ""));
  const std::string folder = record.value("folder", "");
  std::string name = platform::path_text(path.filename());
  if (!folder.empty()) name = folder + "/" + name;
  return printable(name);
}

// Says what the read left out (beyond the files one read takes, or too deep in folders), from
// its last "probe_progress"; true when it left anything out.
bool tell_left_out(const Json& progress, LineOutput* json_out,
                   const std::function<void(const std::string&, bool)>& say) {
  if (!progress.is_object()) return false;
  const std::uint64_t left_out = progress.value("left_out", std::uint64_t{0});
  const std::uint64_t too_deep = progress.value("too_deep", std::uint64_t{0});
  const bool left_at_least = progress.value("left_out_at_least", false);
  const bool deep_at_least = progress.value("too_deep_at_least", false);
  if (left_out == 0 && too_deep == 0 && !left_at_least && !deep_at_least) return false;
  if (json_out) json_out->event(progress);
  if (left_out != 0 || left_at_least)
    say(tr(left_at_least ? kLeftOutAtLeast : kLeftOut,
           {{"count", std::to_string(left_out)},
            {"limit", std::to_string(progress.value("limit", std::uint64_t{0}))}}),
        true);
  if (too_deep != 0 || deep_at_least)
    say(tr(deep_at_least ? kTooDeepAtLeast : kTooDeep,
           {{"count", std::to_string(too_deep)},
            {"depth", std::to_string(progress.value("depth_limit", std::uint64_t{0}))}}),
        true);
  return true;
}

bool failed_probe(const Json& record) {
  auto error = record.find("error");
  return error != record.end() && error->is_string() && !error->get<std::string>().empty();
}

// Whether the person asked programs not to colour their output (no-color.org: set and not
// empty).
bool no_colour_wanted() {
  std::optional<std::string> v = platform::env_value("NO_COLOR");
  return v && !v->empty();
}

bool dumb_terminal() {
  std::optional<std::string> v = platform::env_value("TERM");
  return v && *v == "dumb";
}

Settings run_settings(const RunConfig& config, const CliOptions& options) {
  const Settings defaults = Settings::defaults(config.default_output_folder);
  Settings s = options.no_settings ? defaults
                                   : load_settings(config.data_folder / "settings.json", defaults);
  apply_patch(s, options.patch);
  return s;
}

}  // namespace

int run_convert(std::span<const std::string> args) {
  // Help, errors and the lines of the run are in the person's language.
  use_language(RunConfig::language_from_environment());
  UsageError usage;
  std::optional<CliOptions> parsed = parse_cli(args, usage);
  if (!parsed) return usage_error(usage.message);
  const CliOptions& options = *parsed;
  if (options.help || options.version || options.man_page || options.bash_completion) {
    std::string text = options.help       ? help_text(kProgram)
                       : options.version  ? std::string(kProgram) + " " + product::version + "\n"
                       : options.man_page ? man_page()
                                          : bash_completion();
    print(stdout, text);
    return kExitDone;
  }
  if (options.paths.empty()) return usage_error(tr(kNoPaths));

  Result<RunConfig> found = RunConfig::from_environment();
  if (!found) {
    print(stderr, std::string(kProgram) + ": " + found.error() + "\n");
    return kExitFailed;
  }
  RunConfig config = std::move(*found);
  config.remembers_queue = false;
  auto http = HttpClient::create();
  if (!http) {
    print(stderr, std::string(kProgram) + ": " +
                      tr(kHttpClientNotSetUpMessage, {{"reason", http.error()}}) + "\n");
    return kExitFailed;
  }

  // Our lines go to a private copy of standard output, so nothing a child prints mixes in.
  const int out_fd = take_stdout();
  platform::keep_running_without_reader();
  const bool live = !options.json && platform::is_terminal(out_fd) && !dumb_terminal() &&
                    platform::use_terminal_sequences(out_fd);
  std::optional<LineOutput> json_out;
  if (options.json) json_out.emplace(out_fd);
  Screen screen(out_fd, live, live && !no_colour_wanted());
  auto say = [&](const std::string& text, bool error = false) {
    if (!options.json) screen.line(text, error);
  };

  auto sink =
      std::make_shared<RunSink>(json_out ? &*json_out : nullptr, options.json ? nullptr : &screen);
  QuietHost host;
  TaskTracker tasks;
  // The saved settings changed by the options, for this run only: nothing saves them.
  App app{config,
          AppState{std::move(*http), SharedSettings(run_settings(config, options),
                                                    config.data_folder / "settings.json")},
          EventChannel(sink, config.log_file), host, tasks};
  // Ctrl+C and SIGTERM: every file cancelled, partial outputs deleted, then the end by that
  // same signal.
  (void)platform::handle_end_requests([&app, &screen, &options] {
    app.end_conversions();
    if (!options.json) screen.stop(tr(kStopped));
  });
  // A dry run changes nothing: not what ended runs left, not the engine folder.
  if (!options.dry_run) {
    clean_up_after_ended_runs(app);
    (void)ensure_engine(app);
  }
  if (!app.engine.present()) {
    print(stderr, std::string(kProgram) + ": " + tr(kNoEngine) + "\n");
    platform::exit_now(kExitFailed);
  }

  // A name that leads nowhere counts as a file that failed: the probe would only leave it out,
  // and a script must not take a mistyped name for success.
  std::size_t unreadable = 0;
  Json paths = Json::array();
  for (const std::string& p : options.paths) {
    std::error_code ec;
    if (fs::exists(platform::path_from_text(p), ec)) {
      paths.push_back(p);
      continue;
    }
    ++unreadable;
    const std::string error = tr(kNothingThere);
    if (json_out)
      json_out->event(Json{{"error", error}, {"path", text::utf8_lossy(p)}, {"type", "error"}});
    say(tr(kFileFailed, {{"name", printable(p)}, {"error", error}}), true);
  }
  Json records = Json::array();
  if (!paths.empty()) {
    Answer probed = call_and_wait(app, "probe_files",
                                  Json{{"paths", std::move(paths)}, {"ticket", std::uint64_t{1}}});
    if (!probed.ok()) {
      print(stderr, std::string(kProgram) + ": " + printable(probed.error()) + "\n");
      platform::exit_now(kExitFailed);
    }
    records = probed.value();
  }
  // Files left out did not convert: the run then ends as one that failed.
  const bool left_out = tell_left_out(sink->probe_progress(), json_out ? &*json_out : nullptr, say);
  if (!records.is_array() || (records.empty() && unreadable == 0)) {
    if (options.json) {
      print(stderr, tr(kNothingFound) + "\n");
    } else {
      (void)platform::write_all(out_fd, tr(kNothingFound) + "\n");
    }
    platform::exit_now(kExitNothing);
  }

  std::vector<const Json*> ready;
  for (const Json& r : records) {
    if (!failed_probe(r)) {
      ready.push_back(&r);
      continue;
    }
    ++unreadable;
    const std::uint64_t id = r.value("id", std::uint64_t{0});
    const std::string error = r.value("error", "");
    if (json_out) json_out->event(payload::error(id, error));
    say(tr(kFileFailed, {{"name", shown_name(r)}, {"error", printable(error)}}), true);
  }
  // Every file named or found, also those that failed before converting.
  const std::string total = std::to_string(ready.size() + unreadable);

  if (options.dry_run) {
    Result<JobOptions> job = job_options(app.state.settings.copy());
    if (!job) {
      print(stderr, std::string(kProgram) + ": " + job.error() + "\n");
      platform::exit_now(kExitFailed);
    }
    OutputPlan plan(*job);
    std::size_t to_convert = 0, up_to_date = 0;
    for (const Json* r : ready) {
      const std::uint64_t id = r->value("id", std::uint64_t{0});
      Item item;
      item.id = id;
      item.path = app.file_paths.real_path(id, r->value("path", ""));
      item.folder = platform::path_from_text(app.file_paths.folder_of(id, item.path));
      const PlannedOutput planned = plan.plan(item);
      const std::string out = platform::path_text(planned.path);
      const std::string name = shown_name(*r);
      // A file the run would fail is shown as its failure, with the job's own message.
      std::optional<std::string> error;
      if (planned.kind == PlannedOutput::Kind::is_source) error = tr(kOutputIsSourceMessage);
      if (planned.kind == PlannedOutput::Kind::in_the_way)
        error = tr(kOutputInTheWayMessage,
                   {{"name", text::utf8_lossy(platform::path_text(planned.path.filename()))}});
      if (error) {
        ++unreadable;
        if (json_out) json_out->event(payload::error(id, *error));
        say(tr(kFileFailed, {{"name", name}, {"error", printable(*error)}}), true);
        continue;
      }
      const char* what = "make";
      const char* line = kFilePlanned;
      if (planned.kind == PlannedOutput::Kind::replace) {
        what = "replace";
        line = kFilePlannedReplace;
      } else if (planned.kind == PlannedOutput::Kind::up_to_date) {
        what = "up_to_date";
        line = kFileUpToDate;
      }
      ++(planned.kind == PlannedOutput::Kind::up_to_date ? up_to_date : to_convert);
      if (json_out)
        json_out->line(compact_json(Json{{"action", what},
                                         {"id", id},
                                         {"out", text::utf8_lossy(out)},
                                         {"path", r->value("path", "")},
                                         {"type", "plan"}}));
      say(tr(line, {{"name", name}, {"out", printable(out)}}));
    }
    say(tr(up_to_date ? kPlanSummaryUpToDate : kPlanSummary,
           {{"count", std::to_string(to_convert)}, {"skipped", std::to_string(up_to_date)}}));
    platform::exit_now(unreadable || left_out ? kExitFailed : kExitDone);
  }

  if (ready.empty()) {
    say(tr(kRunSummary, {{"done", "0"},
                         {"total", total},
                         {"failed", std::to_string(unreadable)},
                         {"time", clock_text(0)}}));
    platform::exit_now(kExitFailed);
  }
  Json items = Json::array();
  Json batch;
  std::map<std::uint64_t, Screen::File> files;
  for (const Json* r : ready) {
    const std::uint64_t id = r->value("id", std::uint64_t{0});
    auto duration = r->find("duration");
    const double seconds =
        duration != r->end() && duration->is_number() ? duration->get<double>() : 0;
    Json item = {{"id", id}, {"path", r->value("path", "")}, {"duration", seconds}};
    if (options.split || options.no_split) item["split"] = !options.no_split;
    items.push_back(std::move(item));
    files[id] = Screen::File{shown_name(*r), seconds};
  }
  const Clock::time_point began = Clock::now();
  screen.begin(std::move(files), unreadable);
  // A library goes in parts, as many items as one request may hold: the first starts at once.
  Answer started = Json(nullptr);
  for (std::size_t at = 0; at < items.size() && started.ok(); at += kMaxListEntries) {
    const std::size_t end = std::min(items.size(), at + kMaxListEntries);
    Json part(items.begin() + static_cast<std::ptrdiff_t>(at),
              items.begin() + static_cast<std::ptrdiff_t>(end));
    const bool more = end < items.size();
    if (at == 0) {
      started = call_and_wait(app, "convert", Json{{"items", std::move(part)}, {"more", more}});
      if (started.ok() && more) batch = started.value().value("batch", Json());
    } else {
      started = call_and_wait(app, "convert_more",
                              Json{{"batch", batch}, {"items", std::move(part)}, {"more", more}});
    }
  }
  if (!started.ok()) {
    const std::string why = started.error() == "engine" ? tr(kNoEngine) : started.error();
    screen.finish("");
    print(stderr, std::string(kProgram) + ": " + printable(why) + "\n");
    platform::exit_now(kExitFailed);
  }
  const RunSink::Counts counts = sink->wait_batch();
  tasks.wait_idle();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  const std::size_t failed = counts.failed + counts.cancelled + unreadable;
  if (!options.json) {
    // Files that were up to date already are no conversion, and get their own count.
    const char* summary = counts.up_to_date               ? kRunSummaryUpToDate
                          : counts.outputs != counts.done ? kRunSummaryOutputs
                                                          : kRunSummary;
    screen.finish(tr(summary, {{"done", std::to_string(counts.done)},
                               {"outputs", std::to_string(counts.outputs)},
                               {"total", total},
                               {"skipped", std::to_string(counts.up_to_date)},
                               {"failed", std::to_string(failed)},
                               {"time", clock_text(seconds)}}));
  }
  platform::exit_now(failed || left_out ? kExitFailed : kExitDone);
}

}  // namespace tf::headless
