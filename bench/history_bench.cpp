// The history store at the 5000-entry limit, on a real history.json in a temporary folder. The
// entries' outputs sit in one folder of 10000 files (half of them the history's), so history_list's
// path tests look into a large folder. Reports the file size as a counter; the CPU column is the
// time the operation costs the calling thread.
//   build/release/bench/history_bench
//
// The listings measure what a front end pays for history_list: the store's listing and the
// answer's JSON text as the window and the headless host send it (about 1.5 MB). Until the
// listing was written from the entries' kept texts these figures held the listing as a value
// only, without the text a front end then wrote from it; a figure now is that and more.
// BM_HistoryList5000AfterOutsideWrite lists after another program rewrote the file each
// time (one byte changed, same size): the whole file is parsed again.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/answer.h"
#include "storage/data_dir.h"
#include "storage/history.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 5000;

// A data folder and a music folder of our own for the whole run, removed at the end.
struct Scratch {
  fs::path root;
  fs::path music;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "tonefold-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    music = root / "Music";
    fs::create_directories(music);
    // Every other entry's output exists; the folder holds as many other files again.
    for (int i = 0; i < 2 * kEntries; ++i) {
      const bool ours = i < kEntries;
      if (ours && i % 2) continue;
      std::ofstream(music / (ours ? stem(i) + ".mp3" : "other " + std::to_string(i) + ".ogg"));
    }
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static std::string stem(int i) {
    return "Artist Name - Some Fairly Long Track Title " + std::to_string(i);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

fs::path history_file() {
  return scratch().root / "history.json";
}

// Realistic entries: paths of the length a music library has.
void fill() {
  std::vector<tf::Json> items;
  for (int i = 0; i < kEntries; ++i) {
    std::string stem = Scratch::stem(i);
    items.push_back({{"at", 1760000000 + i},
                     {"bitrate", 192},
                     {"file", (scratch().music / (stem + ".mp3")).string()},
                     {"format", "MP3"},
                     {"name", stem + ".mp3"},
                     {"size", 4812345 + i},
                     {"src", "/home/user/Videos/Concerts/2025/" + stem + ".mp4"}});
  }
  tf::write_json_file(history_file(), items);
}

// history_list as the command answers it and a front end takes its text.
std::string list_answer_text(tf::HistoryStore& history) {
  return tf::Answer::written(history.list_text()).text();
}

void report_size(benchmark::State& state) {
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(history_file()));
}

void BM_HistoryAdd5000(benchmark::State& state) {
  fill();
  tf::HistoryStore history(history_file());
  int i = 0;
  for (auto _ : state) {
    std::string out = (scratch().music / ("new " + std::to_string(i++) + ".mp3")).string();
    history.add("/home/user/Videos/new.mp4", out, "MP3", 192, 5000000);
  }
  report_size(state);
}
BENCHMARK(BM_HistoryAdd5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_HistoryList5000(benchmark::State& state) {
  fill();
  tf::HistoryStore history(history_file());
  for (auto _ : state) benchmark::DoNotOptimize(list_answer_text(history));
  report_size(state);
}
BENCHMARK(BM_HistoryList5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_HistoryList5000AfterOutsideWrite(benchmark::State& state) {
  fill();
  tf::HistoryStore history(history_file());
  const fs::path file = history_file();
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  char digit = '0';
  for (auto _ : state) {
    state.PauseTiming();
    digit = digit == '9' ? '0' : static_cast<char>(digit + 1);
    out.seekp(8);  // inside the first entry's `at`
    out.put(digit);
    out.flush();
    state.ResumeTiming();
    benchmark::DoNotOptimize(list_answer_text(history));
  }
  report_size(state);
}
BENCHMARK(BM_HistoryList5000AfterOutsideWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
