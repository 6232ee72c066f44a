// The window program with a watchdog on its GTK thread, for the benchmarks only (never
// installed). A high-priority GLib timeout ticks every 2 ms on the GTK thread; every tick
// that comes more than 4 ms late is a stall of the main loop and is written to the file named
// by TFD_WATCHDOG_LOG as one line:
//   <start µs, CLOCK_MONOTONIC> <length µs> <cpu µs> <whose> <own>/<samples> <symbol> <inner>
// `cpu` is the CPU time the GTK thread had during the stall: far less than its length means the
// thread was waiting (a lock, the disk) or the system ran other work in its place.
// While a stall lasts, a sampler thread interrupts the GTK thread every few milliseconds and
// records its stack. `whose` is "ours" when a sample shows Tonefold's own code running below
// the main loop (`symbol` is the innermost such function, `inner` the innermost function of
// that sample, which may be the toolkit's), "toolkit" when the samples show only GTK, WebKit
// and the system's libraries (`symbol` and `inner`: the innermost function of the first
// sample), and "unsampled" for a stall too short to be sampled. `own` of the stall's
// `samples` showed our code.
// With TFD_WATCHDOG_STACKS naming a file, the stacks of the samples that showed our code are
// written there, each frame as library and function, after a line with the stall's start.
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
FILE* stacks = nullptr;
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

void write_stack(gint64 start, const Sample& sample) {
  std::fprintf(stacks, "stall at %lld\n", static_cast<long long>(start));
  for (int i = 2; i < sample.depth; ++i) {
    Dl_info info{};
    const bool known = dladdr(sample.frames[i], &info) && info.dli_fname;
    std::fprintf(stacks, "  %s %s\n", known ? info.dli_fname : "?",
                 known ? symbol_name(info).c_str() : "?");
  }
  std::fflush(stacks);
}

std::string self_path() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = 0;
  return path;
}

gint64 thread_cpu_us() {
  struct timespec t {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<gint64>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

gboolean tick(gpointer) {
  static const std::string self = self_path();
  static gint64 last_cpu = thread_cpu_us();
  const gint64 now = g_get_monotonic_time();
  const gint64 before = last_tick.exchange(now);
  const gint64 cpu = thread_cpu_us();
  const gint64 cpu_used = cpu - last_cpu;
  last_cpu = cpu;
  const gint64 late = now - before - kTickUs;
  const int n = sample_count.load(std::memory_order_acquire);
  if (late > kStallUs) {
    std::string whose = "unsampled", symbol = "-", inner = "-";
    int own_samples = 0;
    for (int i = 0; i < n; ++i) {
      std::string own = own_function(samples[i], self.c_str());
      if (own.empty()) continue;
      if (stacks) write_stack(before + kTickUs, samples[i]);
      if (own_samples++ == 0) {
        whose = "ours";
        symbol = own;
        inner = innermost(samples[i]);
      }
    }
    if (whose == "unsampled" && n > 0) {
      whose = "toolkit";
      symbol = inner = innermost(samples[0]);
    }
    for (std::string* name : {&symbol, &inner})
      for (char& c : *name)
        if (c == ' ') c = '_';
    std::fprintf(out, "%lld %lld %lld %s %d/%d %s %s\n", static_cast<long long>(before + kTickUs),
                 static_cast<long long>(late), static_cast<long long>(cpu_used), whose.c_str(),
                 own_samples, n, symbol.c_str(), inner.c_str());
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
    if (const char* stack_path = std::getenv("TFD_WATCHDOG_STACKS"))
      stacks = std::fopen(stack_path, "w");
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
