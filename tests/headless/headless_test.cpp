// The headless host as a user or another program sees it: a real child process, real files in
// temporary folders.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>

#include "base/product.h"
#include "formats/catalogue.h"
#include "support/headless_process.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace tf::test {
namespace {

using Clock = std::chrono::steady_clock;

// The settings are compared as one whole object, so a setting added, dropped or given another
// default fails the first-start test until this list follows. The folder assumes that the host's
// HOME is "home" inside the test's folder.
Json defaults_for(const TempDir& dir) {
  return Json{{"folder", (dir.path() / "home" / "Music" / "Tonefold").string()},
              {"save_mode", "folder"},
              {"format", "mp3"},
              {"bitrate", 192},
              {"sample_rate", 0},
              {"channels", 0},
              {"parallel", 3},
              {"keep_tags", true},
              {"theme", "light"},
              {"keep_folders", true},
              {"loudness", 0},
              {"existing", "rename"},
              {"side_files", true},
              {"after", "keep"},
              {"keep_lossy", false},
              {"watch", Json::array()}};
}

// The host's environment on a machine without any engine (no ffmpeg on the search path).
std::map<std::string, std::string> env_without_engine(const TempDir& dir) {
  auto env = headless_env(dir.path());
  // Replaces the search path, so that an engine installed on the test machine cannot turn
  // `engine_ready` true.
  env["PATH"] = path_without_engine(dir.path());
  return env;
}

// Keeps the catalogue's order. The tests compare it as a list with what the host sends, so the
// order of the formats counts as well as their names.
std::vector<std::string> catalogue_ids() {
  std::vector<std::string> ids;
  for (const OutputFormat& f : catalogue()) ids.emplace_back(f.id);
  return ids;
}

// An entry without an "id", or with one that is not a string, throws here and fails the test,
// rather than passing as an empty name.
std::vector<std::string> ids_of(const Json& formats) {
  std::vector<std::string> ids;
  for (const Json& f : formats) ids.push_back(f.at("id").get<std::string>());
  return ids;
}

TEST(HeadlessState, FirstStartAnswersTheDefaults) {
  TempDir dir;
  HeadlessProcess host(env_without_engine(dir));
  const Json state = ok(host.call("get_state"));
  EXPECT_EQ(state["app"], "Tonefold");
  EXPECT_EQ(state["version"], product::version);
  EXPECT_TRUE(state["developer"].is_string());
  EXPECT_TRUE(state["site"].get<std::string>().starts_with("https://"));
  EXPECT_EQ(state["settings"], defaults_for(dir));
  EXPECT_EQ(state["engine_ready"], false);
  EXPECT_EQ(ids_of(state["formats"]), catalogue_ids());
  EXPECT_TRUE(state["update_ready"].is_null());
  EXPECT_EQ(state["self_update"], true);
  EXPECT_TRUE(state["start_page"].is_null());
  // The hostile requests further down go just past two of these numbers: lists of 10001 entries
  // against 10000, and a line of 17 << 20 = 17825792 bytes against 16 << 20 = 16777216.
  EXPECT_EQ(state["limits"], (Json{{"files_per_add", 100000},
                                   {"folder_depth", 8},
                                   {"queue_rows", 100000},
                                   {"list_entries", 10000},
                                   {"request_bytes", 16 << 20}}));
  // The files are looked at only after the host has ended, so that a write on its way out would
  // show too.
  EXPECT_EQ(host.finish(), 0);
  // The defaults are never written on their own.
  EXPECT_FALSE(std::filesystem::exists(dir / "config/Tonefold/settings.json"));
  // The folder is made even though no settings are saved. It also shows that the host did use this
  // config folder, without which the missing file above would prove nothing.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "config/Tonefold"));
}

// LANGUAGE goes before LANG and its first entry wins, so "pt_BR:de" gives pt_BR though LANG is
// French. The C locale switches the LANGUAGE list off, hence English in the last row. Portuguese
// of Portugal does not fall back to the Brazilian texts but to English.
TEST(HeadlessState, SpeaksTheLanguageOfTheLocale) {
  // [LANGUAGE, LANG, the language, the answer to a convert without files]
  struct Case {
    const char* language;
    const char* lang;
    const char* expected;
    const char* error;
  } cases[] = {
      {"", "de_DE.UTF-8", "de", "Füge zuerst eine Datei hinzu."},
      {"pt_BR:de", "fr_FR.UTF-8", "pt_BR", "Adicione um arquivo primeiro."},
      {"", "pt_PT.UTF-8", "en", "Add a file first."},
      {"de", "C.UTF-8", "en", "Add a file first."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto env = headless_env(dir.path());
    // LC_MESSAGES goes before LANG, so a value left in the environment would decide the language
    // in place of the row's.
    env.erase("LC_MESSAGES");
    env["LANGUAGE"] = c.language;
    env["LANG"] = c.lang;
    HeadlessProcess host(env);
    EXPECT_EQ(ok(host.call("get_state"))["language"], c.expected) << c.lang;
    // The answer to an empty list shows that messages are translated too, not just that the state
    // names the language.
    EXPECT_EQ(host.call("convert", {{"items", Json::array()}})["err"], c.error) << c.lang;
    EXPECT_EQ(host.finish(), 0);
  }
}

TEST(HeadlessState, MusicFolderComesFromTheUserDirsFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "config");
  // Has to be in place before the host starts. The line tests two things at once: $HOME is
  // expanded to the host's own home folder, and a name outside ASCII comes through unchanged.
  write_file(dir / "config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Klänge\"\n");
  HeadlessProcess host(headless_env(dir.path()));
  Json state = ok(host.call("get_state"));
  EXPECT_EQ(state["settings"]["folder"], (dir.path() / "home/Klänge/Tonefold").string());
}

// This user's home folder in the user database.
std::string database_home() {
  // The entry lies in storage that belongs to the C library, so its folder is copied into the
  // returned string. A missing entry or a null folder gives an empty string, because a std::string
  // cannot be built from null.
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

// Looks into subfolders as well, so an empty result means that nothing was left at any depth. The
// iterator promises no order: sort the names before comparing them with a list of several.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    names.push_back(e.path().lexically_relative(folder).string());
  return names;
}

// Without a usable HOME nothing may land in the folder the host was started in: no HOME or an
// empty one means the user database's home folder; a relative one is refused by name.
TEST(HeadlessState, HomeIsNeverTheCurrentFolder) {
  for (std::optional<std::string> home :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    TempDir dir;
    std::filesystem::create_directories(dir / "here");
    auto env = headless_env(dir.path());
    if (home)
      env["HOME"] = *home;
    else
      env.erase("HOME");
    // The third argument is the folder the host is started in. It begins empty, so whatever turns
    // up there was put there by the host.
    HeadlessProcess host(env, headless_binary(), dir / "here");
    const Json state = ok(host.call("get_state"));
    EXPECT_EQ(state["settings"]["folder"], database_home() + "/Music/Tonefold");
    EXPECT_EQ(host.finish(), 0);
    // Read after the host has ended, when it can no longer write anything.
    EXPECT_EQ(names_in(dir / "here"), std::vector<std::string>{}) << home.value_or("(unset)");
  }

  TempDir dir;
  std::filesystem::create_directories(dir / "here");
  auto env = headless_env(dir.path());
  env["HOME"] = "me";
  // With these set, the host could find its folders without HOME. Once they are gone, the relative
  // "me" is all it has to go by.
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) env.erase(name);
  HeadlessProcess host(env, headless_binary(), dir / "here", dir / "stderr");
  // No request is sent: the host gives up by itself at the start, with exit code 1.
  EXPECT_EQ(host.finish(), 1);
  EXPECT_EQ(read_file(dir / "stderr"),
            "tonefold-headless: The home folder \"me\" is not an absolute path. Set HOME to an "
            "absolute folder.\n");
  // The refusal goes to the error stream alone. The output, where a program expects JSON lines,
  // stays empty.
  EXPECT_EQ(host.lines(), std::vector<std::string>{});
  EXPECT_EQ(names_in(dir / "here"), std::vector<std::string>{});
}

// An unset variable and an empty one are told apart: unset gives null, while an empty value is
// passed on as "". Any new row has to keep that difference, which is why `value` is optional.
TEST(HeadlessState, StartPageFollowsTfdPage) {
  struct Case {
    std::optional<std::string> value;
    Json expected;
  };
  for (const Case& c : {Case{"history", "history"}, Case{"", ""}, Case{"formats", "formats"},
                        Case{std::nullopt, nullptr}}) {
    TempDir dir;
    auto env = headless_env(dir.path());
    if (c.value) env["TFD_PAGE"] = *c.value;
    HeadlessProcess host(env);
    EXPECT_EQ(ok(host.call("get_state"))["start_page"], c.expected)
        << "TFD_PAGE=" << c.value.value_or("(unset)");
  }
}

// The answer carries the request's id as soon as the line is a JSON object, even when its `cmd` is
// missing, of the wrong type or unknown: 5, "x" and [1] come back as they were sent. A line that
// is not an object, or has anything after it, is answered with a null id.
TEST(HeadlessProtocol, BadLinesGetAnErrorAndTheHostCarriesOn) {
  TempDir dir;
  HeadlessProcess host(headless_env(dir.path()));
  const std::string request_error = "a request is a JSON object with a string `cmd`";
  struct Case {
    // A std::string, not a C string, because one row has a zero byte in the middle. Cut off there,
    // the line would be a valid request and the test would miss that the rest counts as garbage.
    std::string line;
    Json id;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"not json", nullptr, request_error},
      {"", nullptr, request_error},
      {"[1,2]", nullptr, request_error},
      {"\"get_state\"", nullptr, request_error},
      {R"({"id":5})", 5, request_error},
      {R"({"id":"x","cmd":7})", "x", request_error},
      {R"({"id":6,"cmd":"get_state"} trailing)", nullptr, request_error},
      {std::string(R"({"id":6,"cmd":"get_state"})") + '\0' + "garbage", nullptr, request_error},
      {R"({"id":[1],"cmd":"no_such_command"})", Json::array({1}),
       "unknown command `no_such_command`"},
  };
  for (const Case& c : cases) {
    host.send_line(c.line);
    auto answer = host.next_answer();
    // Stops the test here, since the next line dereferences the answer.
    ASSERT_TRUE(answer) << c.line;
    EXPECT_EQ(*answer, (Json{{"id", c.id}, {"err", c.err}})) << c.line;
  }
  // Missing `args` counts as {}.
  host.send_line(R"({"id":9,"cmd":"history_list"})");
  EXPECT_EQ(host.next_answer(), (Json{{"id", 9}, {"ok", Json::array()}}));
  EXPECT_EQ(host.finish(), 0);
}

// Requests built to cost the host its stack, its memory or its time: each is refused with an
// error, and the host goes on answering.
TEST(HeadlessProtocol, HostileRequestsAreRefusedAndTheHostCarriesOn) {
  TempDir dir;
  HeadlessProcess host(headless_env(dir.path()));
  // nested(3) is "[[[]]]". The text is put together by hand, so the test itself never has to build
  // or write out a JSON value 60000 levels deep.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto numbers = [](std::size_t count) {
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back(i);
    return list;
  };
  // One path repeated is enough: the limit counts entries, not different ones.
  auto texts = [](std::size_t count) { return Json(std::vector<std::string>(count, "/nowhere")); };
  auto list_error = [](const char* arg, const char* cmd) {
    return std::string("invalid args `") + arg + "` for command `" + cmd +
           "`: the list holds more than 10000 entries";
  };
  // Failures print the label, because some of these lines are megabytes long.
  struct Case {
    std::string label, line;
    Json expected;
  };
  // The expected id shows how far a request got. Lines too deep or too long are answered with
  // null, even where an id came first in the text, while a list that is too long is refused under
  // the request's own id. The 64-level row succeeds because history_clear ignores the argument
  // `x`.
  const std::vector<Case> cases = {
      {"deep id",
       R"({"id":)" + nested(60000) + R"(,"cmd":"history_list"})",
       {{"id", nullptr}, {"err", "The request is nested too deeply."}}},
      {"deep args",
       R"({"id":1,"cmd":"save_settings","args":{"patch":)" + nested(60000) + "}}",
       {{"id", nullptr}, {"err", "The request is nested too deeply."}}},
      // The request, `args` and 62 arrays: 64 levels are read, 65 are not.
      {"64 levels",
       R"({"id":2,"cmd":"history_clear","args":{"x":)" + nested(62) + "}}",
       {{"id", 2}, {"ok", nullptr}}},
      {"65 levels",
       R"({"id":3,"cmd":"history_clear","args":{"x":)" + nested(63) + "}}",
       {{"id", nullptr}, {"err", "The request is nested too deeply."}}},
      {"17 MB line",
       R"({"id":4,"cmd":"history_clear","args":{"x":")" + std::string(17 << 20, 'a') + R"("}})",
       {{"id", nullptr}, {"err", "The request is too long."}}},
      {"10000 ids",
       Json{{"id", 5}, {"cmd", "cancel"}, {"args", {{"ids", numbers(10000)}}}}.dump(),
       {{"id", 5}, {"ok", nullptr}}},
      {"10001 ids",
       Json{{"id", 6}, {"cmd", "cancel"}, {"args", {{"ids", numbers(10001)}}}}.dump(),
       {{"id", 6}, {"err", list_error("ids", "cancel")}}},
      {"10001 paths",
       Json{{"id", 7}, {"cmd", "probe_files"}, {"args", {{"paths", texts(10001)}}}}.dump(),
       {{"id", 7}, {"err", list_error("paths", "probe_files")}}},
      {"10001 items",
       Json{{"id", 8},
            {"cmd", "convert"},
            {"args", {{"items", std::vector<Json>(10001, {{"id", 1}, {"path", "/x"}})}}}}
           .dump(),
       {{"id", 8}, {"err", list_error("items", "convert")}}},
  };
  for (const Case& c : cases) {
    host.send_line(c.line);
    auto answer = host.next_answer();
    ASSERT_TRUE(answer) << c.label;
    EXPECT_EQ(*answer, c.expected) << c.label;
  }
  // Checked once more at the end, with an ordinary request, after everything above has been
  // refused or answered.
  EXPECT_TRUE(host.call("get_state").contains("ok"));
  EXPECT_EQ(host.finish(), 0);
}

TEST(HeadlessProtocol, AnswersKeepIdFirstAndComeOneLinePerRequest) {
  TempDir dir;
  HeadlessProcess host(headless_env(dir.path()));
  host.send_line(R"({"id":7,"cmd":"history_clear","args":{}})");
  auto answer = host.next_answer();
  ASSERT_TRUE(answer);
  // Compared as raw text, because a parsed answer no longer shows the spacing or that the line
  // holds nothing else.
  EXPECT_EQ(host.lines().back(), R"({"id":7,"ok":null})");
}

TEST(HeadlessProtocol, DialogsCountAsCancelled) {
  TempDir dir;
  HeadlessProcess host(headless_env(dir.path()));
  // The ids 1, 2 and 3 are the ones `call` gives out itself, counting from 1 for each host. A call
  // added before these would shift them.
  EXPECT_EQ(host.call("pick_files", {{"folder", true}}), (Json{{"id", 1}, {"ok", Json::array()}}));
  EXPECT_EQ(host.call("pick_files", {{"folder", false}}), (Json{{"id", 2}, {"ok", Json::array()}}));
  EXPECT_EQ(host.call("choose_folder"), (Json{{"id", 3}, {"ok", nullptr}}));
}

// A probe given a ticket reports how far it has come, as "probe_progress" events carrying it,
// from the moment the files are known to the last one read, with no limit of a few thousand.
TEST(HeadlessProbe, ATicketedProbeReportsItsProgress) {
  TempDir dir;
  std::filesystem::create_directories(dir / "many");
  // The files can be empty because the script below never opens them.
  for (int i = 0; i < 2003; ++i) write_file(dir / "many" / (std::to_string(i) + ".wav"), "");
  // Two thousand runs of the real engine would take minutes; what is counted here is the same
  // with an engine that describes every file at once.
  auto env = headless_env(dir.path());
  // Prints its line to the error stream, where ffmpeg describes its input, and it is the same line
  // for every file.
  env["TFD_FFMPEG"] =
      write_script(dir / "engine", "echo 'Stream #0:0: Audio: pcm_s16le, 8000 Hz, mono' >&2\n")
          .string();
  HeadlessProcess host(env);
  ASSERT_TRUE(host.wait_event([](const Json& p) { return p["type"] == "formats"; }));
  const Json records =
      ok(host.call("probe_files", {{"paths", {(dir / "many").string()}}, {"ticket", 42}}));
  EXPECT_EQ(records.size(), 2003u);
  // Comes after the probe with the ticket on purpose: an event from this call would be the last
  // one and would break the check of the final event below.
  const Json plain = ok(host.call("probe_files", {{"paths", {(dir / "many/0.wav").string()}}}));
  EXPECT_EQ(plain.size(), 1u);
  // The events are gone through only after the host has ended, so that none is still to come.
  ASSERT_EQ(host.finish(), 0);

  std::vector<Json> progress;
  for (const Json& p : host.events())
    if (p["type"] == "probe_progress") progress.push_back(p);
  // Also keeps front() and back() below from being called on an empty list.
  ASSERT_GE(progress.size(), 2u);  // the call without a ticket sent none
  // Only `done` changes between events. The total is known from the first one on, and the two
  // limits are the same numbers that get_state reports as `files_per_add` and `folder_depth`.
  auto expect = [](std::uint64_t done) {
    return Json{{"type", "probe_progress"},
                {"ticket", 42},
                {"done", done},
                {"total", 2003},
                {"limit", 100000},
                {"left_out", 0},
                {"left_out_at_least", false},
                {"depth_limit", 8},
                {"too_deep", 0},
                {"too_deep_at_least", false},
                {"walking", false}};
  };
  EXPECT_EQ(progress.front(), expect(0));
  EXPECT_EQ(progress.back(), expect(2003));
  // The count must rise from event to event, but not by one each time: the host may report several
  // files at once, and no count may come twice.
  for (std::size_t i = 1; i < progress.size(); ++i)
    EXPECT_LT(progress[i - 1]["done"], progress[i]["done"]);
}

// TFD_ADD is split at "|" and empty pieces are dropped, so "|/only/one.wav||" leaves one path.
// "||" leaves none, and the add is sent all the same, with an empty list. `auto` depends on
// whether TFD_AUTOCONVERT is set, not on its value: an empty one counts.
TEST(HeadlessStartup, FormatsOnceThenAddAfterTheDelay) {
  struct Case {
    std::string add;
    std::optional<std::string> autoconvert;
    Json paths;
    bool automatic;
  };
  const std::vector<Case> cases = {
      {"/a/one.mp4|/b/two.mkv", std::nullopt, {"/a/one.mp4", "/b/two.mkv"}, false},
      {"|/only/one.wav||", "", {"/only/one.wav"}, true},
      {"||", "yes", Json::array(), true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto env = env_without_engine(dir);
    env["TFD_ADD"] = c.add;
    if (c.autoconvert) env["TFD_AUTOCONVERT"] = *c.autoconvert;
    // Taken before the host exists, so it is earlier than anything the host does: the add,
    // sent 1.5 s after the formats, cannot be read sooner than 1.5 s after this, however
    // busy the machine is.
    const auto spawned = Clock::now();
    HeadlessProcess host(env);
    auto add = host.wait_event([](const Json& p) { return p["type"] == "add"; });
    // Taken after the event was read, so a slow machine can only make the measured time longer,
    // never too short.
    const auto add_read = Clock::now();
    ASSERT_TRUE(add) << c.add;
    EXPECT_EQ(*add, (Json{{"type", "add"}, {"paths", c.paths}, {"auto", c.automatic}}));
    EXPECT_GE(add_read - spawned, std::chrono::milliseconds(1500));
    // The input ends at once: the host still waits for the startup task.
    ASSERT_EQ(host.finish(), 0);
    std::vector<std::string> types;
    // Other events may come in between; only the order and the number of these two kinds are
    // fixed.
    for (const Json& p : host.events())
      if (p["type"] == "add" || p["type"] == "formats") types.push_back(p["type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"formats", "add"})) << c.add;
    for (const Json& p : host.events()) {
      if (p["type"] == "formats") {
        EXPECT_EQ(ids_of(p["formats"]), catalogue_ids());
      }
    }
  }
}

// The input is closed at once, and finish() returns only when the startup task is done, so an add
// sent late would be counted here as well.
TEST(HeadlessStartup, WithoutTfdAddOnlyFormatsAndNoAdd) {
  TempDir dir;
  HeadlessProcess host(headless_env(dir.path()));
  ASSERT_EQ(host.finish(), 0);
  int formats = 0, adds = 0;
  for (const Json& p : host.events()) {
    // Each comparison adds 1 or 0. Counting, rather than looking for a first match, is what
    // catches formats sent twice.
    formats += p["type"] == "formats";
    adds += p["type"] == "add";
  }
  EXPECT_EQ(formats, 1);
  EXPECT_EQ(adds, 0);
}

}  // namespace
}  // namespace tf::test
