// The history and the remembered queue at a whole library's size, on real files in a temporary
// folder: 100,000 history entries (history.json written at once, about 30 MB) and a queue of
// 100,000 rows. Each figure is the time one operation costs; the counter `max_ms` is the
// slowest single one (a fold of a journal into its file lands there).
//   build/ci/bench/stores_bench
//
// BM_QueueChange100000 and BM_QueueMarkDone100000 time a change from the call until the writer
// has written it (flush, or mark_done's own wait): the writer thread's time per change and the
// fsync it waits for, with nothing else queued. BM_HistoryAdd100000 is a conversion's entry
// (the batch worker's time); BM_HistoryPage* what history_page costs the command lane:
// the first page of a store already read, a search (one entry in 12 matches, and one that
// matches nothing, so every entry is looked at), and a page opened after the store was made
// afresh (the first history_page after a start: history.json read and parsed).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "storage/history.h"
#include "storage/queue.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kEntries = 100000;

struct Scratch {
  fs::path root;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "tonefold-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

std::string album(std::size_t i) {
  return "/home/user/Music/Artist " + std::to_string(i / 120) + "/Album " + std::to_string(i / 12) +
         "/";
}

std::string title(std::size_t i) {
  return std::to_string(i % 12 + 1) + " - A Fairly Long Track Title " + std::to_string(i);
}

// A history.json of kEntries entries as conversions write them, newest first.
fs::path history_file() {
  const fs::path file = scratch().root / "history.json";
  std::string text = "[";
  for (std::size_t i = 0; i < kEntries; ++i) {
    if (i) text += ',';
    const std::string out = album(i) + title(i) + ".mp3";
    text += R"({"at":)" + std::to_string(1760000000 - i) + R"(,"bitrate":192,"file":")" + out +
            R"(","format":"MP3","name":")" + title(i) + R"(.mp3","size":)" +
            std::to_string(4812345 + i) + R"(,"src":")" + album(i) + title(i) + R"(.flac"})";
  }
  text += "]";
  std::error_code ec;
  fs::remove(scratch().root / "history.added", ec);
  FILE* f = std::fopen(file.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return file;
}

struct Slowest {
  double ms = 0;
  Clock::time_point start;
  void begin() { start = Clock::now(); }
  void end() {
    ms = std::max(ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
};

void BM_HistoryAdd100000(benchmark::State& state) {
  tf::HistoryStore history(history_file());
  (void)history.files();  // read once, as a running program has
  Slowest slowest;
  std::size_t i = 0;
  for (auto _ : state) {
    slowest.begin();
    history.add("/home/user/Music/new.flac",
                "/home/user/Music/out/new " + std::to_string(i++) + ".mp3", "MP3", 192, 5000000);
    slowest.end();
  }
  state.counters["max_ms"] = slowest.ms;
  state.counters["file_bytes"] =
      static_cast<double>(fs::file_size(scratch().root / "history.json"));
}
BENCHMARK(BM_HistoryAdd100000)->Unit(benchmark::kMillisecond)->Iterations(3000)->UseRealTime();

void page(benchmark::State& state, std::string_view query) {
  tf::HistoryStore history(history_file());
  (void)history.files();
  Slowest slowest;
  for (auto _ : state) {
    slowest.begin();
    benchmark::DoNotOptimize(history.page_text(query, 0, 100));
    slowest.end();
  }
  state.counters["max_ms"] = slowest.ms;
}

void BM_HistoryPageOpen100000(benchmark::State& state) {
  page(state, "");
}
BENCHMARK(BM_HistoryPageOpen100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryPageSearch100000(benchmark::State& state) {
  page(state, "track title 12");
}
BENCHMARK(BM_HistoryPageSearch100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryPageSearchNoMatch100000(benchmark::State& state) {
  page(state, "nothing like it");
}
BENCHMARK(BM_HistoryPageSearchNoMatch100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryFirstPage100000(benchmark::State& state) {
  const fs::path file = history_file();
  for (auto _ : state) {
    tf::HistoryStore history(file);
    benchmark::DoNotOptimize(history.page_text("", 0, 100));
  }
}
BENCHMARK(BM_HistoryFirstPage100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A removal writes history.json whole (as a fold of the journal does): its cost at 100,000.
void BM_HistoryRemove100000(benchmark::State& state) {
  tf::HistoryStore history(history_file());
  (void)history.files();
  std::size_t i = 0;
  for (auto _ : state) {
    history.remove(album(i) + title(i) + ".mp3");
    ++i;
  }
}
BENCHMARK(BM_HistoryRemove100000)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// A queue of kEntries rows, added as the page adds them (queue_change, 10,000 rows a call).
void fill_queue(tf::QueueStore& queue) {
  for (std::size_t part = 0; part < kEntries / tf::kQueueRowLimit; ++part) {
    tf::QueueChange change;
    for (std::size_t k = 0; k < tf::kQueueRowLimit; ++k) {
      const std::size_t i = part * tf::kQueueRowLimit + k;
      tf::QueueRow row;
      row.id = i + 1;
      row.path = album(i) + title(i) + ".flac";
      row.folder = "Music/Artist " + std::to_string(i / 120) + "/Album " + std::to_string(i / 12);
      change.add.push_back(std::move(row));
    }
    queue.change(std::move(change));
  }
  (void)queue.flush(Clock::now() + std::chrono::minutes(1));
}

// A queue of kEntries rows in a folder of its own, written.
std::unique_ptr<tf::QueueStore> full_queue() {
  std::error_code ec;
  fs::remove_all(scratch().root / "queue", ec);
  auto queue = std::make_unique<tf::QueueStore>(scratch().root / "queue/queue.json");
  fill_queue(*queue);
  return queue;
}

void BM_QueueChange100000(benchmark::State& state) {
  std::unique_ptr<tf::QueueStore> queue = full_queue();
  Slowest slowest;
  std::uint64_t id = 1;
  bool failed = false;
  for (auto _ : state) {
    // One row's status changes, as a conversion's failure or a cancel does.
    tf::QueueRow row;
    row.id = id;
    row.status = failed ? tf::QueueStatus::ready : tf::QueueStatus::error;
    row.error = failed ? "" : "The conversion failed.";
    id = id % kEntries + 1;
    if (id == 1) failed = !failed;
    slowest.begin();
    queue->change({false, {}, {row}, {}});
    (void)queue->flush(Clock::now() + std::chrono::minutes(1));
    slowest.end();
  }
  state.counters["max_ms"] = slowest.ms;
  state.counters["file_bytes"] =
      static_cast<double>(fs::file_size(scratch().root / "queue/queue.json"));
}
BENCHMARK(BM_QueueChange100000)->Unit(benchmark::kMillisecond)->Iterations(3000)->UseRealTime();

void BM_QueueMarkDone100000(benchmark::State& state) {
  std::unique_ptr<tf::QueueStore> queue = full_queue();
  Slowest slowest;
  std::uint64_t id = 0;
  for (auto _ : state) {
    slowest.begin();
    queue->mark_done(++id);
    slowest.end();
  }
  state.counters["max_ms"] = slowest.ms;
}
BENCHMARK(BM_QueueMarkDone100000)->Unit(benchmark::kMillisecond)->Iterations(10000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
