// The desktop program: the core behind a GTK + WebKitGTK window that shows the page.
//
// One window per user session: the first start (the primary instance) owns the application
// id on the session bus and builds the core and the window; a later start finds the id taken,
// hands its files to the running window over D-Bus and ends without building anything. A
// later start needs no display of its own for that: only the primary opens a window.

#include "window/program.h"

#include <gdk/gdk.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "base/catalogue.h"
#include "base/product.h"
#include "commands/door.h"
#include "net/texts.h"
#include "platform/environment.h"
#include "storage/settings.h"
#include "window/compat.h"
#include "window/event_sink.h"
#include "window/faces.h"
#include "window/main_window.h"
#include "window/notifier.h"
#include "window/texts.h"
#include "window/window_host.h"

namespace {

using namespace tf;

// The one application id: bus name, window class and the installed desktop entry and icon.
constexpr const char* kAppId = "app.tonefold.Tonefold";

// A line on standard error.
void say(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

// A mistake or failure: after the command's name, as terminal tools print them.
void complain(const std::string& text) {
  std::fprintf(stderr, "tonefold: %s\n", text.c_str());
}

// ---- Command line ----

struct CommandLine {
  enum class Ask { run, help, version, bad_option, empty_name } ask = Ask::run;
  std::string bad_option;
  std::vector<GFile*> files;  // relative names already made absolute against our folder
};

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.empty()) {
      // GIO would take "" for the current folder, and add everything in it.
      line.ask = CommandLine::Ask::empty_name;
      break;
    } else if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && (arg == "--help" || arg == "-h")) {
      line.ask = CommandLine::Ask::help;
    } else if (!options_end && arg == "--version") {
      if (line.ask == CommandLine::Ask::run) line.ask = CommandLine::Ask::version;
    } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
      line.ask = CommandLine::Ask::bad_option;
      line.bad_option = arg;
      break;
    } else {
      line.files.push_back(g_file_new_for_commandline_arg(argv[i]));
    }
  }
  return line;
}

void print_help() {
  std::fputs(tr(window::kHelpText, {{"app", product::name}}).c_str(), stdout);
}

std::vector<std::string> local_paths(GFile** files, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    // A location without a local path (a web address, say) cannot be converted.
    if (char* path = g_file_get_path(files[i])) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  return paths;
}

// ---- The primary instance ----

// The core and the window, built once, in the primary instance only.
struct Primary {
  Primary(const RunConfig& config, HttpClient http)
      : sink(std::make_shared<window::WindowEventSink>()),
        app{config, AppState{std::move(http), load_shared_settings(config)},
            EventChannel(sink, config.log_file), host, tasks},
        commands(app) {
    sink->follow(&commands);
  }

  std::shared_ptr<window::WindowEventSink> sink;
  window::WindowHost host;
  TaskTracker tasks;
  App app;
  // Runs the page's commands off the GTK thread, in the page's order.
  CommandLane commands;
  std::unique_ptr<window::MainWindow> window;
  std::unique_ptr<window::Notifier> notifier;
};

struct Program {
  GtkApplication* gtk_app = nullptr;
  std::optional<RunConfig> config;  // the primary's, read before its window is asked for
  std::unique_ptr<Primary> primary;
  std::vector<std::string> first_paths;  // the primary's own command-line files
};

void on_window_destroyed(void* data) {
  auto* program = static_cast<Program*>(data);
  g_application_quit(G_APPLICATION(program->gtk_app));
}

void on_core_event(Program& program, std::string_view type) {
  window::MainWindow* window = program.primary->window.get();
  if (!window || !window->alive()) return;
  if (type == "formats") {
    // The startup task has settled the engine: files from the command line may go in now.
    window->engine_settled();
  } else if (type == "batch_done" && !window->is_active()) {
    window->read_batch_summary([&program](const std::string& summary) {
      if (!summary.empty()) program.primary->notifier->batch_done(summary);
    });
  }
}

// Setup, once per run of the primary instance: the HTTP client and the settings come
// before the window; the background tasks start once the window exists; then the title
// names the version and the author.
void open_window(Program& program) {
  Result<HttpClient> http = HttpClient::create();
  if (!http) {
    complain(tr(kHttpClientNotSetUpMessage, {{"reason", http.error()}}));
    std::exit(1);
  }
  const RunConfig& config = *program.config;
  program.primary = std::make_unique<Primary>(config, std::move(*http));
  Primary& p = *program.primary;

  p.window = std::make_unique<window::MainWindow>(p.app, p.commands, config.webdriver,
                                                  on_window_destroyed, &program);
  p.window->join(program.gtk_app);
  p.notifier = std::make_unique<window::Notifier>(G_APPLICATION(program.gtk_app), kAppId);
  p.sink->attach(p.window.get(),
                 [&program](std::string_view type) { on_core_event(program, type); });
  p.host.attach(p.window.get());

  start_background_tasks(p.app);
  p.app.watch.start();  // the window always converts what arrives in the watched folders
  p.window->set_title(
      tr(window::kWindowTitle, {{"app", product::name}, {"version", product::version}}));
  p.window->show();
}

// Brings the window up (building it at the first call) and hands it the files, as a drop.
void present(Program& program, std::vector<std::string> paths) {
  if (!program.primary) open_window(program);
  window::MainWindow& window = *program.primary->window;
  if (!window.alive()) return;
  window.present();
  if (!paths.empty()) window.add_paths(std::move(paths));
}

void on_activate(GApplication*, Program* program) {
  present(*program, std::move(program->first_paths));
  program->first_paths.clear();
}

void on_open(GApplication*, GFile** files, gint count, gchar*, Program* program) {
  present(*program, local_paths(files, count));
}

void on_show_convert(GSimpleAction*, GVariant*, Program* program) {
  if (!program->primary || !program->primary->window->alive()) return;
  program->primary->window->present();
  program->primary->window->show_convert();
}

// A second start hands its files (or, without files, a request to come to the front) to the
// primary instance and flushes the bus, so they have left before it ends.
int hand_over(GApplication* gapp, std::vector<GFile*>& files) {
  if (files.empty()) {
    g_application_activate(gapp);
  } else {
    g_application_open(gapp, files.data(), static_cast<gint>(files.size()), "");
  }
  if (GDBusConnection* bus = g_application_get_dbus_connection(gapp))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return 0;
}

// Why no window can open: the display variable GDK tried, and whether it was set at all.
void say_no_display() {
  std::optional<std::string> wayland = platform::env_value("WAYLAND_DISPLAY");
  std::optional<std::string> x11 = platform::env_value("DISPLAY");
  const std::optional<std::string>& named = wayland && !wayland->empty() ? wayland : x11;
  if (!named || named->empty())
    complain(tr(window::kNoDisplayMessage));
  else
    complain(tr(window::kDisplayUnreachableMessage, {{"display", *named}}));
}

// Without a display, a start can still be a second one: it hands its files over as usual. A
// plain GApplication does that: GtkApplication's own start-up would end the process as soon as
// it found no display.
int run_without_display(std::vector<GFile*>& files) {
  GApplication* gapp = g_application_new(kAppId, G_APPLICATION_HANDLES_OPEN);
  GError* error = nullptr;
  int code = 1;
  if (!g_application_register(gapp, nullptr, &error)) {
    say(tr(window::kAppNotRunMessage, {{"reason", error->message}}));
    g_error_free(error);
  } else if (g_application_get_is_remote(gapp)) {
    code = hand_over(gapp, files);
  } else {
    say_no_display();
  }
  g_object_unref(gapp);
  return code;
}

// SIGTERM and SIGINT are a normal end: running conversions are stopped on the way out.
gboolean quit_on_signal(void* data) {
  g_application_quit(G_APPLICATION(static_cast<Program*>(data)->gtk_app));
  return G_SOURCE_REMOVE;
}

}  // namespace

namespace tf::window {

int run_program(int argc, char** argv) {
  // Everything the program says, the help included, is in the person's language.
  use_language(RunConfig::language_from_environment());
  CommandLine line = parse_command_line(argc, argv);
  switch (line.ask) {
    case CommandLine::Ask::help:
      print_help();
      return 0;
    case CommandLine::Ask::version:
      std::printf("%s %s\n", product::name, product::version);
      return 0;
    case CommandLine::Ask::bad_option:
      complain(tr(window::kUnknownOptionMessage, {{"option", line.bad_option}}));
      say(tr(window::kTryHelpMessage));
      return 2;
    case CommandLine::Ask::empty_name:
      complain(tr(window::kEmptyArgumentMessage));
      say(tr(window::kTryHelpMessage));
      return 2;
    case CommandLine::Ask::run:
      break;
  }

  window::compat::select_renderer();
  // The window class matches the desktop entry's StartupWMClass.
  g_set_prgname(kAppId);
  gdk_set_program_class(kAppId);
  g_set_application_name(product::name);
  if (!gtk_init_check(nullptr, nullptr)) return run_without_display(line.files);

  Program program;
  program.gtk_app = gtk_application_new(kAppId, G_APPLICATION_HANDLES_OPEN);
  GApplication* gapp = G_APPLICATION(program.gtk_app);
  g_signal_connect(gapp, "activate", G_CALLBACK(on_activate), &program);
  g_signal_connect(gapp, "open", G_CALLBACK(on_open), &program);
  GSimpleAction* show_convert = g_simple_action_new("show-convert", nullptr);
  g_signal_connect(show_convert, "activate", G_CALLBACK(on_show_convert), &program);
  g_action_map_add_action(G_ACTION_MAP(gapp), G_ACTION(show_convert));
  g_object_unref(show_convert);

  // Meanwhile the page's faces are looked up, for the window a primary instance builds next.
  window::look_up_faces_early();
  // Without a session bus this still succeeds, as an instance of its own.
  GError* error = nullptr;
  if (!g_application_register(gapp, nullptr, &error)) {
    say(tr(window::kAppNotRunMessage, {{"reason", error->message}}));
    g_error_free(error);
    return 1;
  }

  // Another window is open in this session: it takes the files and comes to the front.
  if (g_application_get_is_remote(gapp)) return hand_over(gapp, line.files);

  // Only the primary keeps files, so only it needs its folders.
  Result<RunConfig> config = RunConfig::from_environment();
  if (!config) {
    complain(config.error());
    return 1;
  }
  program.config = std::move(*config);
  program.first_paths = local_paths(line.files.data(), static_cast<int>(line.files.size()));
  g_unix_signal_add(SIGTERM, quit_on_signal, &program);
  g_unix_signal_add(SIGINT, quit_on_signal, &program);
  char* run_argv[] = {argv[0], nullptr};
  g_application_run(gapp, 1, run_argv);

  // Quitting: the window is gone (closed by the page, the window manager, a WebDriver
  // session's end or a quit command).
  Primary* p = program.primary.get();
  int exit_code = p ? p->host.exit_code() : 0;
  if (p) {
    // Commands the page sent before it went still run (a last save_settings above all).
    (void)p->commands.wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    p->sink->follow(nullptr);
    p->app.end_conversions();  // no partial output stays behind
    p->sink->attach(nullptr, nullptr);
    p->host.attach(nullptr);
    p->window.reset();  // ends the web engine's processes
  }
  // Background tasks are abandoned: settings and history are written at every change, so
  // nothing is pending, and engine processes die with us (they are started with a
  // parent-death signal). Exiting without running destructors keeps the threads that are
  // still working from touching torn-down state.
  std::fflush(nullptr);
  _exit(exit_code);
}

}  // namespace tf::window
