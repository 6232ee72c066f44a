/*
 * Turns the arguments after "convert" into a CliOptions and writes the help text, the man page and
 * the bash completion from the same kRows table. parse_cli finds the row for each option; flags go
 * through take_flag, and options with a value through take_value, which checks it and puts it into
 * the JSON patch under the row's setting key. The patch and the switches are only collected here,
 * for the caller to apply. Nothing is shared between calls but the constant table, so the
 * functions can be called in any order.
 */
#include "headless/cli_options.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/product.h"
#include "base/text.h"
#include "formats/catalogue.h"
#include "headless/texts.h"
#include "platform/files.h"
#include "storage/settings.h"

namespace tf::headless {

namespace {

using K = OptionKind;

// One row per option, in the order help and the man page list them. A setting of a later
// version is one more row: its key, its kind and its values.
const std::array kRows = {
    OptionRow{'f', "format", "ID", kOptFormat, K::format, "format"},
    OptionRow{'q', "quality", "KBPS", kOptQuality, K::number, "bitrate", {}, 8, 1536},
    OptionRow{'o', "output", "DIR", kOptOutput, K::folder, "folder"},
    OptionRow{'\0', "next-to-source", "", kOptNextToSource, K::flag, "save_mode", "\"same\""},
    OptionRow{'\0', "keep-folders", "", kOptKeepFolders, K::flag, "keep_folders", "true"},
    OptionRow{'\0', "no-keep-folders", "", kOptNoKeepFolders, K::flag, "keep_folders", "false"},
    OptionRow{'\0', "tags", "", kOptTags, K::flag, "keep_tags", "true"},
    OptionRow{'\0', "no-tags", "", kOptNoTags, K::flag, "keep_tags", "false"},
    OptionRow{'\0', "loudness", "OFF|-23|-16|-14", kOptLoudness, K::loudness, "loudness"},
    OptionRow{'j', "parallel", "N", kOptParallel, K::number, "parallel", {}, 1, 8},
    OptionRow{'\0', "rate", "HZ", kOptRate, K::number, "sample_rate", {}, 0, 96000},
    OptionRow{'\0', "channels", "0|1|2", kOptChannels, K::number, "channels", {}, 0, 2},
    OptionRow{'\0', "existing", "rename|skip|replace", kOptExisting, K::choice, "existing"},
    OptionRow{'\0', "after", "keep|trash", kOptAfter, K::choice, "after"},
    OptionRow{'\0', "split", "", kOptSplit, K::flag, {}, {}, 0, 0, &CliOptions::split},
    OptionRow{'\0', "no-split", "", kOptNoSplit, K::flag, {}, {}, 0, 0, &CliOptions::no_split},
    OptionRow{'\0', "dry-run", "", kOptDryRun, K::flag, {}, {}, 0, 0, &CliOptions::dry_run},
    OptionRow{'\0', "json", "", kOptJson, K::flag, {}, {}, 0, 0, &CliOptions::json},
    OptionRow{
        'n', "no-settings", "", kOptNoSettings, K::flag, {}, {}, 0, 0, &CliOptions::no_settings},
    OptionRow{'h', "help", "", kOptHelp, K::flag, {}, {}, 0, 0, &CliOptions::help},
    OptionRow{'\0', "version", "", kOptVersion, K::flag, {}, {}, 0, 0, &CliOptions::version},
    OptionRow{'\0', "man-page", "", "", K::flag, {}, {}, 0, 0, &CliOptions::man_page, true},
    OptionRow{
        '\0', "bash-completion", "", "", K::flag, {}, {}, 0, 0, &CliOptions::bash_completion, true},
};

// Whether the settings store takes `value` for `key` as it is (a refused or corrected value
// changes the field to something else, or not at all).
bool setting_accepts(std::string_view key, const Json& value) {
  // The value is tried on throwaway defaults, so no saved setting is read or changed.
  Settings s = Settings::defaults("/");
  const std::string k(key);
  apply_patch(s, Json{{k, value}});
  const auto record = settings_to_json(s);
  auto it = record.find(k);
  // A key the store does not write back counts as a refusal, so a row whose setting is misspelled
  // would refuse each value given to it.
  return it != record.end() && Json(*it) == value;
}

// Reads the text as one decimal number, with nothing before or after it. "-23" gives -23 and "08"
// gives 8, while "12k", " 5", "+5", an empty text and a number too large for long long all give
// nullopt.
std::optional<long long> whole_number(std::string_view text) {
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use and still reports success, so the end
  // must be checked too: "12k" would otherwise pass as 12.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// Splits "rename|skip|replace" into its three words. The words are views into `list`, so its
// storage must outlive them; the table's string literals do.
std::vector<std::string_view> words_of(std::string_view list) {
  std::vector<std::string_view> words;
  while (!list.empty()) {
    std::size_t bar = list.find('|');
    words.push_back(list.substr(0, bar));
    // Without a bar the substr above took the whole rest, and `bar + 1` would wrap to 0 and give
    // the same list again, so the loop needs this case to end.
    list = bar == std::string_view::npos ? std::string_view() : list.substr(bar + 1);
  }
  return words;
}

// Takes `value` into the options as `row` reads it; false when it is not valid.
bool take_value(const OptionRow& row, std::string_view value, CliOptions& o) {
  // Each case checks the text and leaves its JSON form in `v`; the store then has the last word
  // below. The JSON type matters: a number is passed on as a number, an id or a word as text.
  const std::string key(row.setting);
  Json v;
  switch (row.kind) {
    case K::flag:
      return false;
    case K::format:
      if (!find_format(value)) return false;
      v = std::string(value);
      break;
    case K::number: {
      std::optional<long long> n = whole_number(value);
      // The bounds are inclusive: with the row for "parallel", 1 and 8 pass, 0 and 9 do not.
      if (!n || *n < row.low || *n > row.high) return false;
      v = *n;
      break;
    }
    case K::choice: {
      bool known = false;
      // Words must match exactly, case included: "Skip" is refused where "skip" is taken.
      for (std::string_view w : words_of(row.value)) known = known || w == value;
      if (!known) return false;
      v = std::string(value);
      break;
    }
    case K::loudness: {
      if (text::ascii_lower(value) == "off") {
        // Off is stored as 0. A typed "0" is refused below, so the word, in upper or lower case,
        // is the one way to ask for it.
        v = 0;
      } else {
        std::optional<long long> n = whole_number(value);
        if (!n || *n == 0 || !valid_loudness_target(*n)) return false;
        v = *n;
      }
      break;
    }
    case K::folder: {
      // Relative to where the command was given, as every path of the command line is.
      std::error_code ec;
      std::filesystem::path folder = platform::path_from_text(std::string(value));
      // A blank value must be caught before absolute(), which could turn it into a path based on
      // the current folder.
      if (value.empty() || std::string(value).find_first_not_of(" \t") == std::string::npos)
        return false;
      // Given in /home/a, "../music" becomes "/home/music". The dots are resolved in the text
      // alone, so the folder need not exist yet and symbolic links are not followed.
      folder = std::filesystem::absolute(folder, ec).lexically_normal();
      if (ec) return false;
      v = platform::path_text(folder);
      // Set before the folder itself has been accepted. That does no harm, because a refusal makes
      // parse_cli return nothing and drop the whole of `o`. Given together with --next-to-source,
      // the later of the two on the command line decides save_mode.
      o.patch["save_mode"] = "folder";
      break;
    }
  }
  // A number inside the row's range can still be refused here: if the store would correct it to
  // another value, the person gets an error instead of a run with a setting they did not ask for.
  if (!setting_accepts(key, v)) return false;
  // Assigning by key means a repeated option replaces its earlier value: "-j2 -j4" leaves 4.
  o.patch[key] = std::move(v);
  return true;
}

// A row with a member pointer switches on that field of CliOptions; one without must have a
// setting and a constant that is valid JSON. Text constants therefore carry their own quotes:
// "\"same\"" parses to the string same, "true" to a boolean.
void take_flag(const OptionRow& row, CliOptions& o) {
  if (row.flag) {
    o.*row.flag = true;
    return;
  }
  o.patch[std::string(row.setting)] = Json::parse(row.constant);
}

// Exact names only: "--form" is not taken for "--format". Hidden rows are found as well, which is
// how the build can ask for the man page and the completion.
const OptionRow* find_long(std::string_view name) {
  for (const OptionRow& row : kRows)
    if (row.long_name == name) return &row;
  return nullptr;
}
// Rows without a short name hold '\0', which must not match a NUL character in the argument.
const OptionRow* find_short(char c) {
  for (const OptionRow& row : kRows)
    if (row.short_name != '\0' && row.short_name == c) return &row;
  return nullptr;
}

// The option as the person wrote it, for messages; kept printable.
std::string shown(std::string_view option) {
  std::string s = text::utf8_lossy(option);
  // Control characters, a line break or an escape among them, would otherwise reach the terminal
  // and could break the one-line message.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return s;
}

// The ids in catalogue order, joined as "a, b, c", for the {formats} placeholder of the help
// texts.
std::string format_ids() {
  std::string ids;
  for (const OutputFormat& f : catalogue()) {
    if (!ids.empty()) ids += ", ";
    ids += f.id;
  }
  return ids;
}

}  // namespace

// The span covers the whole table, hidden rows included, so a caller that lists options must skip
// those itself. It stays valid as long as the program runs.
std::span<const OptionRow> option_rows() {
  return kRows;
}

// Stops at the first wrong argument, with its message in `error`; what was read up to then is
// discarded. On success `error` is left as it was. Options and paths may be mixed in any order
// until "--".
std::optional<CliOptions> parse_cli(std::span<const std::string> args, UsageError& error) {
  CliOptions o;
  auto refuse = [&](const char* text, std::string_view option, std::string_view value = {}) {
    error.message = tr(text, {{"option", shown(option)}, {"value", shown(value)}});
    return std::nullopt;
  };
  // An option's value: the rest of its word when there is one, else the next argument.
  auto take = [&](const OptionRow& row, const std::string& option,
                  std::optional<std::string_view> value, std::size_t& i) {
    // The next argument is taken whatever it looks like, so "--loudness -23" reads -23 as the
    // value and not as short options. Moving the caller's `i` keeps that argument from being read
    // again. "--output=" has a value, though an empty one, so it does not reach for the next
    // argument and is refused as a bad value.
    if (!value && i + 1 < args.size()) value = args[++i];
    if (!value) {
      refuse(kMissingValue, option);
      return false;
    }
    if (!take_value(row, *value, o)) {
      refuse(kBadValue, option, *value);
      return false;
    }
    return true;
  };
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument are kept as paths. After "--" so is everything else, a
    // second "--" included.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      o.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg[1] == '-') {
      std::string_view body = std::string_view(arg).substr(2);
      std::size_t eq = body.find('=');
      // Without "=", `eq` is npos and substr takes the whole body as the name.
      const std::string_view name = body.substr(0, eq);
      const OptionRow* row = find_long(name);
      if (!row) return refuse(kUnknownOption, "--" + std::string(name));
      const std::string option = "--" + std::string(row->long_name);
      if (row->kind == K::flag) {
        // Even an empty value is refused: "--json=" fails like "--json=1".
        if (eq != std::string_view::npos) return refuse(kTakesNoValue, option);
        take_flag(*row, o);
        continue;
      }
      if (!take(*row, option,
                eq != std::string_view::npos ? std::optional(body.substr(eq + 1)) : std::nullopt,
                i))
        return std::nullopt;
      continue;
    }
    // Short options, several in one word; a value is the rest of the word or the next one.
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const OptionRow* row = find_short(arg[j]);
      if (!row) return refuse(kUnknownOption, std::string("-") + arg[j]);
      const std::string option = std::string("-") + arg[j];
      if (row->kind == K::flag) {
        take_flag(*row, o);
        continue;
      }
      if (!take(*row, option,
                j + 1 < arg.size() ? std::optional(std::string_view(arg).substr(j + 1))
                                   : std::nullopt,
                i))
        return std::nullopt;
      // The value used up the rest of this word, or the next argument, so no letters are left to
      // read here.
      break;
    }
  }
  return o;
}

namespace {

// "-f, --format ID" as help shows it.
std::string option_names(const OptionRow& row) {
  // Four spaces are as wide as "-f, ", which keeps the long names in one column.
  std::string names = row.short_name ? std::string("-") + row.short_name + ", " : "    ";
  names += "--";
  names += row.long_name;
  if (!row.value.empty()) {
    names += ' ';
    names += row.value;
  }
  return names;
}

// Roff text: backslashes doubled, hyphens as minus signs (options must be typed as written),
// and a leading dot or quote kept from being read as a request.
std::string roff(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      // In roff \e prints a backslash; a bare one would start an escape sequence.
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // \& prints nothing and takes no width, but it moves the dot or quote off the start of the line,
  // the only place where roff reads it as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// Fills the first {formats} only and returns a text without one unchanged. It works on the English
// text directly, where help_text goes through tr().
std::string fill_formats(std::string_view help) {
  std::string s(help);
  const std::string_view key = "{formats}";
  if (auto at = s.find(key); at != std::string::npos) s.replace(at, key.size(), format_ids());
  return s;
}

}  // namespace

std::string help_text(std::string_view program) {
  std::string out = tr(kUsageLine, {{"program", program}}) + "\n\n" + tr(kHelpIntro) + "\n\n" +
                    tr(kHelpOptions) + "\n";
  for (const OptionRow& row : kRows) {
    if (row.hidden) continue;
    std::string names = "  " + option_names(row);
    out += names;
    // The descriptions start in one column, or on a line of their own after a long name.
    constexpr std::size_t kColumn = 28;
    // At least two spaces must separate name and description. "  -f, --format ID" is 17 wide and
    // gets 11 spaces to reach column 28; a name of 27 or more sends its description to the next
    // line, indented by 28. size() counts bytes, which equals columns while the names are plain
    // ASCII.
    if (names.size() + 2 > kColumn) {
      out += "\n" + std::string(kColumn, ' ');
    } else {
      out += std::string(kColumn - names.size(), ' ');
    }
    out += tr(row.help, {{"formats", format_ids()}}) + "\n";
  }
  out += "\n" + tr(kHelpExit) + "\n" + tr(kHelpWithout, {{"program", program}}) + "\n" +
         tr(kHelpWatch, {{"program", program}}) + "\n";
  return out;
}

// The texts are used without tr(), which keeps the page in English. Text from the tables goes
// through roff(); the literals here are roff already, with their hyphens escaped by hand, and must
// not go through it again.
std::string man_page() {
  std::string out;
  out += ".TH TONEFOLD\\-HEADLESS 1 \"\" \"Tonefold " + std::string(product::version) +
         "\" \"User Commands\"\n";
  out += ".SH NAME\ntonefold\\-headless \\- convert video and audio files into audio files\n";
  out +=
      ".SH SYNOPSIS\n.B tonefold\\-headless convert\n[\\fIOPTIONS\\fR] \\fIPATH\\fR...\n.br\n"
      ".B tonefold\\-headless\n";
  out += ".SH DESCRIPTION\n" + roff(kHelpIntro) + "\n";
  out +=
      ".PP\nPATH names files and folders; the media files inside a folder are converted, "
      "with its subfolders down to eight levels.\n";
  out +=
      ".PP\nOn a terminal, each file at work has a line with a bar, its percentage and the "
      "time left, below them the files done and the time left for all. Otherwise one line "
      "is printed per file when it ends, then the summary.\n";
  // In English whatever the build's language: the page is made once, at build time.
  for (const char* text : {kHelpWithout, kHelpWatch}) {
    std::string line = text;
    // Both texts must contain {program}: with find() at npos, replace() would throw. The name goes
    // in before roff() so that its hyphen is escaped too.
    line.replace(line.find("{program}"), std::string_view("{program}").size(), "tonefold-headless");
    out += ".PP\n" + roff(line) + "\n";
  }
  out += ".SH OPTIONS\n";
  for (const OptionRow& row : kRows) {
    if (row.hidden) continue;
    out += ".TP\n";
    if (row.short_name) out += "\\fB\\-" + std::string(1, row.short_name) + "\\fR, ";
    out += "\\fB" + roff("--" + std::string(row.long_name)) + "\\fR";
    if (!row.value.empty()) out += " \\fI" + roff(row.value) + "\\fR";
    // The formats are filled in first, so that the ids are escaped along with the rest of the
    // text.
    out += "\n" + roff(fill_formats(row.help)) + "\n";
  }
  out += ".SH FORMATS\n";
  for (const OutputFormat& f : catalogue())
    out += ".TP\n.B " + roff(f.id) + "\n" + roff(f.name) + " (." + roff(f.ext) + ")\n";
  out += ".SH EXIT STATUS\n";
  for (auto [code, what] : {std::pair{"0", "Every file was converted or was already up to date."},
                            std::pair{"1", "At least one file failed."},
                            std::pair{"2",
                                      "The command line was wrong: an unknown option or a "
                                      "value that is not valid."},
                            std::pair{"3", "There was nothing to convert."},
                            std::pair{"130",
                                      "Interrupted (Ctrl+C): every file was cancelled "
                                      "and its partial output removed. SIGTERM ends the "
                                      "run the same way (143)."}})
    out += ".TP\n.B " + std::string(code) + "\n" + roff(what) + "\n";
  out += ".SH ENVIRONMENT\n";
  for (auto [name, what] :
       {std::pair{"NO_COLOR", "When set and not empty, the display has no colours."},
        std::pair{"LANGUAGE, LC_ALL, LC_MESSAGES, LANG", "Choose the language of the texts."},
        std::pair{"TFD_FFMPEG", "The converter engine to use instead of the one found."}})
    out += ".TP\n.B " + roff(name) + "\n" + roff(what) + "\n";
  out +=
      ".SH FILES\n.TP\n.I $XDG_CONFIG_HOME/Tonefold/settings.json\nThe saved settings, the "
      "defaults of every run; a run never changes them.\n";
  out +=
      ".TP\n.I $XDG_CONFIG_HOME/Tonefold/history.json\nThe converted files, shown on "
      "Tonefold's History page.\n";
  out += ".SH SEE ALSO\n.BR tonefold (1),\n.BR ffmpeg (1)\n";
  return out;
}

// Builds two pieces for the script: `options`, the names offered for a word that starts with "-",
// and `values`, one case arm per option that takes a value, such as "-f|--format)".
std::string bash_completion() {
  std::string options, values;
  for (const OptionRow& row : kRows) {
    if (row.hidden) continue;
    std::string names = "--" + std::string(row.long_name);
    if (row.short_name) names = std::string("-") + row.short_name + "|" + names;
    options += (options.empty() ? "" : " ") + std::string("--") + std::string(row.long_name);
    if (row.short_name) options += std::string(" -") + row.short_name;
    std::string words;
    switch (row.kind) {
      case K::flag:
        // Goes on to the next row, not just out of the switch: a flag gets no arm, so the word
        // after it is completed as a new option or a path.
        continue;
      case K::number:
        // Every value of a short range; the rates the setting takes; nothing for a bitrate.
        if (row.setting == "sample_rate") {
          for (unsigned rate : kSampleRates) words += std::to_string(rate) + " ";
        } else if (row.high - row.low <= 8) {
          // Of the number rows, "parallel" (1 to 8) and "channels" (0 to 2) are short enough to
          // list; "quality" (8 to 1536) is not.
          for (long long n = row.low; n <= row.high; ++n) words += std::to_string(n) + " ";
        }
        break;
      case K::format:
        for (const OutputFormat& f : catalogue()) words += std::string(f.id) + " ";
        break;
      case K::choice:
      case K::loudness:
        for (std::string_view w : words_of(row.value)) words += std::string(w) + " ";
        break;
      case K::folder:
        values += "    " + names +
                  ")\n      mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n"
                  "      return ;;\n";
        continue;
    }
    // Each word was added with a space after it; the last one goes. With no words the arm is still
    // written, so the script returns there instead of offering options or paths where a number is
    // due.
    if (!words.empty()) words.pop_back();
    values += "    " + names + ")\n      mapfile -t COMPREPLY < <(compgen -W \"" + words +
              "\" -- \"$cur\")\n      return ;;\n";
  }
  // The script tests the previous word before the current one. After "--loudness", a "-" therefore
  // completes to -23, -16 or -14 and not to option names. The first argument completes to the
  // subcommand, and after anything but "convert" the function offers nothing of its own.
  return "# bash completion for tonefold-headless -*- shell-script -*-\n"
         "# Made by the program itself from its option table at build time.\n"
         "_tonefold_headless() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  COMPREPLY=()\n"
         "  if ((COMP_CWORD == 1)); then\n"
         "    mapfile -t COMPREPLY < <(compgen -W \"convert --help --version\" -- \"$cur\")\n"
         "    return\n"
         "  fi\n"
         "  [[ ${COMP_WORDS[1]} == convert ]] || return\n"
         "  case $prev in\n" +
         values +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    mapfile -t COMPREPLY < <(compgen -W \"" +
         options +
         "\" -- \"$cur\")\n"
         "    return\n"
         "  fi\n"
         "  mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
         "}\n"
         "complete -o filenames -o bashdefault -F _tonefold_headless tonefold-headless\n";
}

}  // namespace tf::headless
