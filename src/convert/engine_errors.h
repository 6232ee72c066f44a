#pragma once
// Why an engine run failed, in Tonefold's own words: the engine's error lines matched against a
// table of causes (a full disk, a damaged file, a codec it cannot decode, an encoder that
// refuses the sound...). The engine's own lines are kept apart, for those who need them.
//
// Plain functions over text the engine wrote (hostile: bounded by what EngineLog keeps).

#include <string>
#include <string_view>

namespace tf {

struct OutputFormat;

struct EngineFailure {
  std::string message;  // one whole sentence, translated
  std::string details;  // the engine's last error lines, as it wrote them (bounded)
  // The encoder would not take the sound as it was given (rate, channels, layout, bitrate).
  bool refused = false;
};

// `error_text`: the run's error lines (EngineLog::errors, as UTF-8); `opened`: the run's
// description shows the engine read the source's header ("Input #0").
EngineFailure engine_failure(std::string_view error_text, const OutputFormat& format, bool opened);

// The engine's last error lines for a row's details: at most kDetailLines lines of at most
// kDetailChars characters each, in their order.
std::string engine_details(std::string_view error_text);
inline constexpr std::size_t kDetailLines = 8;
inline constexpr std::size_t kDetailChars = 300;

}  // namespace tf
