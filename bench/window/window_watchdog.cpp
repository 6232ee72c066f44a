// The window program with a watchdog on its GTK thread, for the benchmarks only (never
// installed). A high-priority GLib timeout ticks every 2 ms on the GTK thread; every tick
// that comes more than 4 ms late is a stall of the main loop and is written to the file named
// by TFD_WATCHDOG_LOG as one line:
//   <start µs, CLOCK_MONOTONIC> <length µs> <whose> <symbol>
// While a stall lasts, a sampler thread interrupts the GTK thread every few milliseconds and
// records its stack. `whose` is "ours" when a sample shows Tonefold's own code running below
// the main loop (`symbol` is the innermost such function), "toolkit" when the samples show
// only GTK, WebKit and the system's libraries (`symbol`: the innermost function of the first
// sample), and "unsampled" for a stall too short to be sampled.
//   bench/window/window_stalls.py runs it.

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "window/program.h"

namespace {

constexpr gint64 kTickUs = 2000;
constexpr gint64 kStallUs = 4000;   // later than this is a stall
constexpr gint64 kSampleUs = 3000;  // a stall is sampled once it is this old, then this often
constexpr int kMaxFrames = 48;
constexpr int kMaxSamples = 32;

struct Sample {
  void* frames[kMaxFrames];
  int depth;
};

std::atomic<gint64> last_tick{0};
pthread_t gtk_thread;
FILE* out = nullptr;
Sample samples[kMaxSamples];
std::atomic<int> sample_count{0};

void take_sample(int) {
  const int n = sample_count.load(std::memory_order_relaxed);
  if (n >= kMaxSamples) return;
  samples[n].depth = backtrace(samples[n].frames, kMaxFrames);
  sample_count.store(n + 1, std::memory_order_release);
}

std::string symbol_name(const Dl_info& info) {
  if (!info.dli_sname) return "?";
  int status = 0;
  char* plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  std::string name = status == 0 && plain ? plain : info.dli_sname;
  std::free(plain);
  return name;
}

// The innermost function of our own program in the sample, below the loop that runs the
// program ("" when there is none): frames in the executable other than main and run_program.
std::string own_function(const Sample& sample, const char* self) {
  // Frame 0 is take_sample, frame 1 the signal trampoline.
  for (int i = 2; i < sample.depth; ++i) {
    Dl_info info{};
    // Functions of our own without a symbol (file-local ones) are skipped for the next one
    // that has a name.
    if (!dladdr(sample.frames[i], &info) || !info.dli_fname || !info.dli_sname) continue;
    if (std::strcmp(info.dli_fname, self) != 0) continue;
    std::string name = symbol_name(info);
    if (name == "main" || name.starts_with("tf::window::run_program")) return "";
    return name;
  }
  return "";
}

std::string innermost(const Sample& sample) {
  for (int i = 2; i < sample.depth; ++i) {
    Dl_info info{};
    if (dladdr(sample.frames[i], &info) && info.dli_sname) return symbol_name(info);
  }
  return "?";
}

std::string self_path() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = 0;
  return path;
}

gboolean tick(gpointer) {
  static const std::string self = self_path();
  const gint64 now = g_get_monotonic_time();
  const gint64 before = last_tick.exchange(now);
  const gint64 late = now - before - kTickUs;
  const int n = sample_count.load(std::memory_order_acquire);
  if (late > kStallUs) {
    std::string whose = "unsampled", symbol = "-";
    for (int i = 0; i < n; ++i) {
      std::string own = own_function(samples[i], self.c_str());
      if (!own.empty()) {
        whose = "ours";
        symbol = own;
        break;
      }
    }
    if (whose == "unsampled" && n > 0) {
      whose = "toolkit";
      symbol = innermost(samples[0]);
    }
    for (char& c : symbol)
      if (c == ' ') c = '_';
    std::fprintf(out, "%lld %lld %s %s\n", static_cast<long long>(before + kTickUs),
                 static_cast<long long>(late), whose.c_str(), symbol.c_str());
    std::fflush(out);
  }
  sample_count.store(0, std::memory_order_relaxed);
  return G_SOURCE_CONTINUE;
}

// Interrupts the GTK thread while its loop is late, so its stack can be seen.
void sampler() {
  gint64 sampled_at = 0;
  for (;;) {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
    const gint64 now = g_get_monotonic_time();
    const gint64 since = now - last_tick.load() - kTickUs;
    if (since > kSampleUs && now - sampled_at >= kSampleUs) {
      sampled_at = now;
      pthread_kill(gtk_thread, SIGPROF);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("TFD_WATCHDOG_LOG")) {
    out = std::fopen(path, "w");
    if (!out) return 2;
    void* warm[4];
    (void)backtrace(warm, 4);  // loads the unwinder before any signal needs it
    gtk_thread = pthread_self();
    struct sigaction action {};
    action.sa_handler = take_sample;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPROF, &action, nullptr);
    last_tick = g_get_monotonic_time();
    g_timeout_add_full(G_PRIORITY_HIGH, kTickUs / 1000, tick, nullptr, nullptr);
    std::thread(sampler).detach();
  }
  return tf::window::run_program(argc, argv);
}
