#include "convert/engine_errors.h"

#include <array>
#include <vector>

#include "base/text.h"
#include "convert/texts.h"
#include "formats/catalogue.h"
#include "probe/texts.h"

namespace tf {

namespace {

enum class When { always, copying, opened, not_opened };

struct Cause {
  std::string_view says;  // a piece of one of the engine's error lines (case-sensitive)
  When when;
  const char* message;
  bool refused = false;
};

// First match wins: what the system says about the disk before what the engine says about
// the sound (a full disk ends in encoder and muxer errors too), the file's own faults before
// the encoder's.
constexpr std::array<Cause, 31> kCauses = {{
    {"Permission denied", When::always, kOutputDeniedMessage},
    {"No space left", When::always, kDiskFullMessage},
    {"Disk quota exceeded", When::always, kDiskFullMessage},
    {"Read-only file system", When::always, kReadOnlyMessage},
    {"File too large", When::always, kFileTooLargeMessage},
    // Before the source is open it is the file's fault (the FLAC reader says so of a damaged
    // header); after, a disk's.
    {"Input/output error", When::not_opened, kDamagedFileMessage},
    {"Input/output error", When::opened, kInputOutputMessage},
    {"Cannot allocate memory", When::always, kNoMemoryMessage},
    {"codec not currently supported", When::copying, kNotCopyableMessage},
    {"Could not write header", When::copying, kNotCopyableMessage},
    {"Could not find tag for codec", When::copying, kNotCopyableMessage},
    // The engine could not make sense of the file at all.
    {"Invalid data found when processing input", When::not_opened, kDamagedFileMessage},
    {"End of file", When::not_opened, kDamagedFileMessage},
    // Noise that a demuxer took for its own (MP3 finds a frame header in one file of four).
    {"Could not seek to", When::not_opened, kDamagedFileMessage},
    {"could not find codec parameters", When::not_opened, kDamagedFileMessage},
    {"matches no streams", When::always, kNoSoundMessage},
    {"Decoder (codec none) not found", When::always, kNoDecoderMessage},
    {"Decoding requested, but no decoder found", When::always, kNoDecoderMessage},
    {"no decoder found", When::always, kNoDecoderMessage},
    {"Unsupported codec", When::always, kNoDecoderMessage},
    // Read part way, then damage.
    {"partial file", When::always, kDamagedSourceMessage},
    {"Invalid data found when processing input", When::opened, kDamagedSourceMessage},
    {"Error while decoding", When::always, kDamagedSourceMessage},
    {"Header missing", When::always, kDamagedSourceMessage},
    // The encoder would not take the sound as it came.
    {"Error while opening encoder", When::always, kEncoderRefusedMessage, true},
    {"Error initializing output stream", When::always, kEncoderRefusedMessage, true},
    {"Invalid channel layout", When::always, kEncoderRefusedMessage, true},
    {"channels not supported", When::always, kEncoderRefusedMessage, true},
    {"Rematrix is needed", When::always, kEncoderRefusedMessage, true},
    {"Error reinitializing filters", When::always, kFiltersFailedMessage},
    {"Error marking filters as finished", When::always, kFiltersFailedMessage},
}};

bool applies(When when, std::string_view codec, bool opened) {
  switch (when) {
    case When::always:
      return true;
    case When::copying:
      return codec == "copy";
    case When::opened:
      return opened;
    case When::not_opened:
      return !opened;
  }
  return false;
}

}  // namespace

std::string engine_details(std::string_view error_text) {
  std::vector<std::string_view> kept;
  std::vector<std::string_view> ls = text::lines(error_text);
  for (auto it = ls.rbegin(); it != ls.rend() && kept.size() < kDetailLines; ++it)
    if (std::string_view line = text::trim(*it); !line.empty()) kept.push_back(line);
  std::string out;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (!out.empty()) out += '\n';
    out += text::first_chars(*it, kDetailChars);
  }
  return out;
}

EngineFailure engine_failure(std::string_view error_text, const OutputFormat& format, bool opened) {
  EngineFailure f;
  f.details = engine_details(error_text);
  for (const Cause& c : kCauses)
    if (applies(c.when, format.codec, opened) &&
        error_text.find(c.says) != std::string_view::npos) {
      f.message = tr(c.message, {{"format", tr(format.name)}});
      f.refused = c.refused;
      return f;
    }
  f.message = tr(f.details.empty() ? kEngineSilentMessage : kEngineErrorMessage);
  return f;
}

}  // namespace tf
