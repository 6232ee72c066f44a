// The desktop program: the core behind a GTK + WebKitGTK window that shows the page.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.h"
#include "base/product.h"
#include "storage/settings.h"
#include "window/compat.h"
#include "window/event_sink.h"
#include "window/main_window.h"
#include "window/window_host.h"

namespace {

void quit_main_loop(void*) {
  gtk_main_quit();
}

gboolean quit_on_signal(void*) {
  gtk_main_quit();  // a normal end: running conversions are stopped below
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  using namespace tf;

  // The shared HTTP client and the settings come before the window.
  Result<HttpClient> http = HttpClient::create();
  if (!http) {
    std::fputs("http client\n", stderr);
    return 1;
  }
  auto sink = std::make_shared<window::WindowEventSink>();
  window::WindowHost host;
  TaskTracker tasks;
  App app{AppState{std::move(*http), SharedSettings(load_settings())}, EventChannel(sink), host,
          tasks};

  window::compat::select_renderer();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("error while running the app\n", stderr);
    return 1;
  }
  bool automation = std::getenv("TFD_WEBDRIVER") != nullptr;
  auto window = std::make_unique<window::MainWindow>(app, automation, quit_main_loop, nullptr);
  sink->attach(window.get());
  host.attach(window.get());

  // Setup: the background tasks start once the window exists; then the title names the
  // version and the author.
  start_background_tasks(app);
  window->set_title(std::string(product::name) + " " + product::version + " — by " +
                    product::developer);
  window->show();

  g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
  g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
  gtk_main();
  app.end_conversions();  // no partial output stays behind

  sink->attach(nullptr);
  host.attach(nullptr);
  window.reset();  // ends the web engine's processes
  // Background tasks are abandoned: settings and history are written at every change, so
  // nothing is pending, and engine processes die with us (they are started with a
  // parent-death signal). Exiting without running destructors keeps the threads that are
  // still working from touching torn-down state.
  std::fflush(nullptr);
  _exit(host.exit_code());
}
