#pragma once
// The command line of `tonefold-headless convert`: one table of options, read from it alone
// by the parser, `--help`, the man page and the bash completion, so the four never disagree.
//
// An option that changes a setting carries the setting's key and a value the settings store
// itself accepts (storage/settings.h: apply_patch); the run applies them over the saved
// settings for this run only. Pure functions; safe on any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tf::headless {

// What a command line asks for.
struct CliOptions {
  Json patch = Json::object();  // settings for this run, as save_settings takes them
  bool no_settings = false;     // start from the defaults, not from settings.json
  bool dry_run = false;
  // A file with parts (a CUE image, chapters) as one output per part, or whole; neither: a CUE
  // image is split, chapters are not. --no-split wins over --split.
  bool split = false, no_split = false;
  bool json = false;
  bool help = false;
  bool version = false;
  bool man_page = false;         // hidden: the man page's source, for the build
  bool bash_completion = false;  // hidden: the bash completion script, for the build
  std::vector<std::string> paths;
};

// How an option reads its value.
enum class OptionKind {
  flag,      // no value: `setting` takes `constant`, or one of CliOptions' switches
  format,    // a format id of the catalogue
  number,    // a whole number from `low` to `high`, which the setting must accept
  choice,    // one of the words of `values` ("rename|skip|replace"), as text
  loudness,  // OFF or a loudness target
  folder,    // a folder; also saves into it (save_mode "folder")
};

struct OptionRow {
  char short_name;             // '\0': none
  std::string_view long_name;  // without the leading "--"
  std::string_view value;      // the value's name in help ("ID", "KBPS"), or its words
  const char* help;            // N_() text
  OptionKind kind;
  std::string_view setting;          // the setting's key; empty for the run's own switches
  std::string_view constant = {};    // flag: the setting's value as JSON text ("false", "\"same\"")
  long long low = 0, high = 0;       // number: the accepted range
  bool CliOptions::*flag = nullptr;  // flag without a setting: the switch it sets
  bool hidden = false;               // not in help, man page or completion
};

std::span<const OptionRow> option_rows();

// A command line that cannot be run: the one-line message for the person.
struct UsageError {
  std::string message;
};

// Reads the arguments after "convert". GNU style: "-f mp3", "-fmp3", "--format mp3",
// "--format=mp3", short flags together ("-nj2"), "--" ends the options. Fails on an unknown
// option, a missing or refused value, or a value given to a flag.
std::optional<CliOptions> parse_cli(std::span<const std::string> args, UsageError& error);

// `tonefold-headless convert --help`, in the language in use.
std::string help_text(std::string_view program);
// The man page tonefold-headless(1) as roff, in English.
std::string man_page();
// The bash completion script for tonefold-headless.
std::string bash_completion();

}  // namespace tf::headless
