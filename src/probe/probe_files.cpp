// probe_files: the whole probe command, from the given paths (walked, or listed rows read again)
// to records with ids, the files read a few at a time beside each other.

#include <deque>
#include <thread>
#include <unordered_set>

#include "base/text.h"
#include "platform/files.h"
#include "probe/file_paths.h"
#include "probe/probe.h"
#include "probe/texts.h"
#include "runtime/engine_slots.h"

namespace tf {

namespace fs = std::filesystem;

namespace {

// The record of a file the engine is not run on.
Json unread_record(const fs::path& path, const char* error) {
  return {{"path", text::utf8_lossy(platform::path_text(path))},
          {"name", text::utf8_lossy(platform::path_text(path.filename()))},
          {"ext", ""},
          {"size", 0},
          {"error", tr(error)}};
}

// Every given path as one file, in order, with the folder `folder_of` gives for it.
ExpandedPaths as_listed(const std::vector<std::string>& paths, const ListedFolderFn& folder_of) {
  ExpandedPaths listed;
  for (const std::string& p : paths) {
    if (p.empty()) continue;
    if (listed.files.size() == kProbeFileLimit)
      ++listed.left_out;
    else {
      listed.files.push_back(platform::path_from_text(p));
      listed.folders.push_back(folder_of ? platform::path_from_text(folder_of(p)) : fs::path());
    }
  }
  return listed;
}

}  // namespace

Json probe_files(const std::vector<std::string>& paths, const EngineLocation& engine,
                 EngineSlots& slots, FilePaths& kept, std::chrono::milliseconds time_limit,
                 const ProbeProgressFn& progress, const std::optional<fs::path>& output_folder,
                 bool listed, const ListedFolderFn& listed_folder, CoverMemo* covers) {
  // A text the page was given for a name that is not UTF-8 stands for that name's bytes. A
  // text given again adds nothing: all the names under it came in with its first mention.
  std::vector<std::string> real;
  std::unordered_set<std::string> looked_up;
  for (const std::string& p : paths) {
    std::vector<std::string> handed = kept.handed_in(p);
    if (handed.empty()) {
      real.push_back(p);
    } else if (looked_up.insert(p).second) {
      real.insert(real.end(), handed.begin(), handed.end());
    }
  }
  ExpandedPaths expanded =
      listed ? as_listed(real, listed_folder)
             : expand_paths(real, kProbeFileLimit, kLeftOutLookLimit, output_folder);
  const std::vector<fs::path>& files = expanded.files;
  ProbeProgress state{0,
                      files.size(),
                      expanded.left_out,
                      expanded.left_out_at_least,
                      expanded.too_deep,
                      expanded.too_deep_at_least};
  auto one_more_read = [&state, &progress] {
    ++state.done;
    if (progress) progress(state);
  };
  if (progress) progress(state);
  std::vector<Json> records(files.size());
  // A window of consecutive files: file k + 6 starts once file k and all before it are done.
  // Each probe also holds one of the program's engine slots, taken here before its thread is
  // made, so a hundred calls at once run at most that many engines and probe threads.
  std::deque<std::thread> window;
  struct JoinAll {  // a running thread is never destroyed, whatever leaves this scope
    std::deque<std::thread>& threads;
    ~JoinAll() {
      for (std::thread& t : threads)
        if (t.joinable()) t.join();
    }
  } join_all{window};
  auto probe_one = [&records, &files, &engine, time_limit, listed, covers](std::size_t i) {
    try {
      std::error_code ec;
      const fs::file_status status = listed ? fs::status(files[i], ec) : fs::file_status();
      if (listed && !fs::exists(status))
        records[i] = unread_record(files[i], kSourceGoneMessage);
      else if (listed && !fs::is_regular_file(status))
        records[i] = unread_record(files[i], kProbeFailedMessage);
      else
        records[i] = probe_file(files[i], engine, time_limit, covers);
    } catch (const std::exception&) {
      records[i] = unread_record(files[i], kProbeFailedMessage);
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (window.size() == kProbeWindow) {
      if (window.front().joinable()) window.front().join();
      window.pop_front();
      one_more_read();
    }
    try {
      window.emplace_back([&probe_one, i, slot = std::move(*slots.acquire())] { probe_one(i); });
    } catch (const std::system_error&) {
      // No thread to be had (a thread or process limit): this file is probed here instead.
      std::optional<EngineSlots::Slot> slot = slots.acquire();
      probe_one(i);
      // Read out of turn: it counts once the files before it are read too.
      window.emplace_back();
    }
  }
  while (!window.empty()) {
    if (window.front().joinable()) window.front().join();
    window.pop_front();
    one_more_read();
  }

  std::uint64_t id = kept.take_ids(records.size());
  Json out = Json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string bytes = platform::path_text(files[i]);
    kept.remember(id, bytes);
    const std::string folder = platform::path_text(expanded.folders[i]);
    kept.remember_folder(id, bytes, folder);
    records[i]["folder"] = text::utf8_lossy(folder);
    records[i]["id"] = id++;
    out.push_back(std::move(records[i]));
  }
  return out;
}

}  // namespace tf
