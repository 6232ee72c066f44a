// history_add and history_list at the 5000-entry limit, on a real history.json in a temporary
// folder. Reports the file size as a counter.
//   build/release/bench/history_bench

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "storage/data_dir.h"
#include "storage/history.h"

namespace {

namespace fs = std::filesystem;

// A data folder of our own for the whole run, removed at the end.
struct Scratch {
  fs::path root;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "tonefold-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
  }
  fs::path file() const { return root / "history.json"; }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// Realistic entries: paths of the length a music library has.
void fill(int n) {
  std::vector<tf::Json> items;
  for (int i = 0; i < n; ++i) {
    std::string stem = "Artist Name - Some Fairly Long Track Title " + std::to_string(i);
    items.push_back({{"at", 1760000000 + i},
                     {"bitrate", 192},
                     {"file", "/home/user/Music/Tonefold/" + stem + ".mp3"},
                     {"format", "MP3"},
                     {"name", stem + ".mp3"},
                     {"size", 4812345 + i},
                     {"src", "/home/user/Videos/Concerts/2025/" + stem + ".mp4"}});
  }
  tf::write_json_file(scratch().file(), items);
}

void report_size(benchmark::State& state) {
  state.counters["file_bytes"] =
      static_cast<double>(fs::file_size(scratch().file()));
}

void BM_HistoryAdd5000(benchmark::State& state) {
  fill(5000);
  tf::HistoryStore history(scratch().file());
  int i = 0;
  for (auto _ : state) {
    std::string out = "/home/user/Music/Tonefold/new " + std::to_string(i++) + ".mp3";
    history.add("/home/user/Videos/new.mp4", out, "MP3", 192, 5000000);
  }
  report_size(state);
}
BENCHMARK(BM_HistoryAdd5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_HistoryList5000(benchmark::State& state) {
  fill(5000);
  tf::HistoryStore history(scratch().file());
  for (auto _ : state) benchmark::DoNotOptimize(history.list());
  report_size(state);
}
BENCHMARK(BM_HistoryList5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
