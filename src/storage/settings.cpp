#include "storage/settings.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "formats/catalogue.h"
#include "platform/files.h"
#include "storage/data_dir.h"

namespace tf {

namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::array<std::string_view, 3> kExistingRules = {"rename", "skip", "replace"};
constexpr std::array<std::string_view, 2> kAfterRules = {"keep", "trash"};
constexpr std::array<std::string_view, 6> kThemes = {"light",  "aurora", "ocean",
                                                     "sunset", "dark",   "system"};

// A JSON integer that is not negative: 192.0, 1e3 and -5 are not.
std::optional<std::uint64_t> whole_number(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A JSON integer of either sign: -14.0 and 1e1 are not.
std::optional<std::int64_t> signed_number(const Json& v) {
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

bool has_non_blank(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v';
  });
}

template <class T, std::size_t N>
bool one_of(const std::array<T, N>& set, const T& v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// How settings.json maps onto the record: one row per key, in the file's order. `load`
// checks only the JSON type and range (the file is trusted beyond that); `accept` applies the
// stricter rules of a patch from the page, and returns false to leave the field alone.
struct Field {
  const char* key;
  OrderedJson (*get)(const Settings&);
  bool (*load)(Settings&, const Json&);
  bool (*accept)(Settings&, const Json&);
};

template <class T>
bool load_number(T& field, const Json& v) {
  auto n = whole_number(v);
  if (!n || *n > std::numeric_limits<T>::max()) return false;
  field = static_cast<T>(*n);
  return true;
}

bool load_flag(bool& field, const Json& v) {
  if (!v.is_boolean()) return false;
  field = v.get<bool>();
  return true;
}

bool load_text(std::string& field, const Json& v) {
  if (!v.is_string()) return false;
  field = v.get<std::string>();
  return true;
}

template <std::size_t N>
bool load_choice(std::string& field, const Json& v, const std::array<std::string_view, N>& set) {
  return v.is_string() && one_of(set, std::string_view(v.get_ref<const std::string&>())) &&
         load_text(field, v);
}

OrderedJson watch_json(const Settings& s) {
  OrderedJson list = OrderedJson::array();
  for (const WatchedFolder& w : s.watch)
    list.push_back(OrderedJson{{"path", w.path}, {"subfolders", w.subfolders}});
  return list;
}

// A list of {path, subfolders} objects: a path of text within the bound, a flag. The file's
// list is taken as it is; a patch's paths must be absolute, and a path given twice is kept once.
bool read_watch(std::vector<WatchedFolder>& field, const Json& v, bool patch) {
  if (!v.is_array() || v.size() > kMaxWatchedFolders) return false;
  std::vector<WatchedFolder> list;
  std::set<std::string> keys;
  for (const Json& item : v) {
    if (!item.is_object()) return false;
    auto path = item.find("path");
    auto subfolders = item.find("subfolders");
    if (path == item.end() || !path->is_string() || subfolders == item.end() ||
        !subfolders->is_boolean())
      return false;
    const std::string& text = path->get_ref<const std::string&>();
    if (text.empty() || text.size() > kMaxWatchedPathBytes) return false;
    if (patch) {
      const std::filesystem::path folder = platform::path_from_text(text);
      if (!folder.is_absolute()) return false;
      if (!keys.insert(platform::path_key(folder)).second) continue;
    }
    list.push_back({text, subfolders->get<bool>()});
  }
  field = std::move(list);
  return true;
}

const auto kFields = std::to_array<Field>({
    {"folder", [](const Settings& s) { return OrderedJson(s.folder); },
     [](Settings& s, const Json& v) { return load_text(s.folder, v); },
     [](Settings& s, const Json& v) {
       return v.is_string() && has_non_blank(v.get_ref<const std::string&>()) &&
              load_text(s.folder, v);
     }},
    {"save_mode", [](const Settings& s) { return OrderedJson(s.save_mode); },
     [](Settings& s, const Json& v) { return load_text(s.save_mode, v); },
     [](Settings& s, const Json& v) {
       return v == "same" || v == "folder" ? load_text(s.save_mode, v) : false;
     }},
    {"format", [](const Settings& s) { return OrderedJson(s.format); },
     [](Settings& s, const Json& v) { return load_text(s.format, v); },
     [](Settings& s, const Json& v) {
       return v.is_string() && find_format(v.get_ref<const std::string&>()) &&
              load_text(s.format, v);
     }},
    {"bitrate", [](const Settings& s) { return OrderedJson(s.bitrate); },
     [](Settings& s, const Json& v) { return load_number(s.bitrate, v); },
     [](Settings& s, const Json& v) {
       auto n = whole_number(v);
       if (!n) return false;
       s.bitrate = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*n, 8, 1536));
       return true;
     }},
    {"sample_rate", [](const Settings& s) { return OrderedJson(s.sample_rate); },
     [](Settings& s, const Json& v) { return load_number(s.sample_rate, v); },
     [](Settings& s, const Json& v) {
       auto n = whole_number(v);
       if (!n || *n > 96000 || !one_of(kSampleRates, static_cast<unsigned>(*n))) return false;
       s.sample_rate = static_cast<std::uint32_t>(*n);
       return true;
     }},
    {"channels", [](const Settings& s) { return OrderedJson(s.channels); },
     [](Settings& s, const Json& v) { return load_number(s.channels, v); },
     [](Settings& s, const Json& v) {
       auto n = whole_number(v);
       if (!n || *n > 2) return false;
       s.channels = static_cast<std::uint32_t>(*n);
       return true;
     }},
    {"parallel", [](const Settings& s) { return OrderedJson(s.parallel); },
     [](Settings& s, const Json& v) { return load_number(s.parallel, v); },
     [](Settings& s, const Json& v) {
       auto n = whole_number(v);
       if (!n) return false;
       s.parallel = std::clamp<std::uint64_t>(*n, 1, 8);
       return true;
     }},
    {"keep_tags", [](const Settings& s) { return OrderedJson(s.keep_tags); },
     [](Settings& s, const Json& v) {
       if (!v.is_boolean()) return false;
       s.keep_tags = v.get<bool>();
       return true;
     },
     [](Settings& s, const Json& v) {
       if (!v.is_boolean()) return false;
       s.keep_tags = v.get<bool>();
       return true;
     }},
    {"theme", [](const Settings& s) { return OrderedJson(s.theme); },
     [](Settings& s, const Json& v) { return load_text(s.theme, v); },
     [](Settings& s, const Json& v) {
       return v.is_string() && one_of(kThemes, std::string_view(v.get_ref<const std::string&>())) &&
              load_text(s.theme, v);
     }},
    // Later settings: after the nine, each a row of its own.
    {"keep_folders", [](const Settings& s) { return OrderedJson(s.keep_folders); },
     [](Settings& s, const Json& v) { return load_flag(s.keep_folders, v); },
     [](Settings& s, const Json& v) { return load_flag(s.keep_folders, v); }},
    // Even loudness: any integer of the field's size loads (a later version may offer more
    // targets); a patch sets only the targets offered here.
    {"loudness", [](const Settings& s) { return OrderedJson(s.loudness); },
     [](Settings& s, const Json& v) {
       auto n = signed_number(v);
       if (!n || *n < std::numeric_limits<std::int32_t>::min() ||
           *n > std::numeric_limits<std::int32_t>::max())
         return false;
       s.loudness = static_cast<std::int32_t>(*n);
       return true;
     },
     [](Settings& s, const Json& v) {
       auto n = signed_number(v);
       if (!n || !valid_loudness_target(*n)) return false;
       s.loudness = static_cast<std::int32_t>(*n);
       return true;
     }},
    // Outputs that exist, side files, the source after success, lossy sources kept: a text
    // loads whatever it says (a later version may know more rules); a patch sets only these.
    {"existing", [](const Settings& s) { return OrderedJson(s.existing); },
     [](Settings& s, const Json& v) { return load_text(s.existing, v); },
     [](Settings& s, const Json& v) { return load_choice(s.existing, v, kExistingRules); }},
    {"side_files", [](const Settings& s) { return OrderedJson(s.side_files); },
     [](Settings& s, const Json& v) { return load_flag(s.side_files, v); },
     [](Settings& s, const Json& v) { return load_flag(s.side_files, v); }},
    {"after", [](const Settings& s) { return OrderedJson(s.after); },
     [](Settings& s, const Json& v) { return load_text(s.after, v); },
     [](Settings& s, const Json& v) { return load_choice(s.after, v, kAfterRules); }},
    {"keep_lossy", [](const Settings& s) { return OrderedJson(s.keep_lossy); },
     [](Settings& s, const Json& v) { return load_flag(s.keep_lossy, v); },
     [](Settings& s, const Json& v) { return load_flag(s.keep_lossy, v); }},
    {"watch", watch_json, [](Settings& s, const Json& v) { return read_watch(s.watch, v, false); },
     [](Settings& s, const Json& v) { return read_watch(s.watch, v, true); }},
});

// The order in which a patch's keys are looked at; each test is independent of the others.
// The settings added after these nine are looked at next, in the file's order.
constexpr std::array<std::string_view, 9> kPatchOrder = {"format",   "bitrate",  "sample_rate",
                                                         "channels", "parallel", "keep_tags",
                                                         "theme",    "folder",   "save_mode"};
static_assert(kFields.size() >= kPatchOrder.size());

const Field& field(std::string_view key) {
  for (const Field& f : kFields)
    if (f.key == key) return f;
  throw std::logic_error("unknown settings field");
}

}  // namespace

bool valid_loudness_target(std::int64_t target) {
  return target == 0 || target == -23 || target == -16 || target == -14;
}

Settings Settings::defaults(const std::filesystem::path& output_folder) {
  Settings s;
  s.folder = platform::path_text(output_folder);
  return s;
}

OrderedJson settings_to_json(const Settings& s) {
  OrderedJson j = OrderedJson::object();
  for (const Field& f : kFields) j[f.key] = f.get(s);
  return j;
}

std::string settings_file_text(const Settings& s) {
  return settings_to_json(s).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<Settings> parse_settings(std::string_view text, const Settings& defaults) {
  // The parser takes a NUL byte for the end of its input; what follows one is trailing text.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // nlohmann keeps the last of two equal keys; a key given twice must fail the whole file.
  bool duplicate = false;
  std::vector<std::set<std::string>> seen;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      seen.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      seen.pop_back();
    } else if (event == Json::parse_event_t::key && depth == 1 && !seen.empty()) {
      if (!seen.back().insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  Json doc = Json::parse(text, watch, /*allow_exceptions=*/false);
  if (doc.is_discarded() || duplicate || !doc.is_object()) return std::nullopt;

  Settings s = defaults;
  for (const Field& f : kFields) {
    auto it = doc.find(f.key);
    if (it != doc.end() && !f.load(s, *it)) return std::nullopt;
  }
  return s;
}

Settings load_settings(const std::filesystem::path& file, const Settings& defaults) {
  auto text = read_text_file(file, kMaxSettingsFileBytes);
  if (!text) return defaults;
  return parse_settings(*text, defaults).value_or(defaults);
}

Settings SharedSettings::copy() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void apply_patch(Settings& s, const Json& patch) {
  if (!patch.is_object()) return;
  for (std::string_view key : kPatchOrder) {
    auto it = patch.find(key);
    if (it != patch.end()) (void)field(key).accept(s, *it);  // refused: left alone
  }
  for (std::size_t i = kPatchOrder.size(); i < kFields.size(); ++i) {
    auto it = patch.find(kFields[i].key);
    if (it != patch.end()) (void)kFields[i].accept(s, *it);
  }
}

OrderedJson SharedSettings::save(const Json& patch) {
  std::lock_guard lock(mutex_);
  apply_patch(settings_, patch);
  // Written whole on every call, through a temporary sibling so that a crash mid-write cannot
  // cost every setting; a failed write is ignored and the record stays changed in memory.
  make_folder_of(file_);
  replace_file(file_, settings_file_text(settings_));
  return settings_to_json(settings_);
}

}  // namespace tf
