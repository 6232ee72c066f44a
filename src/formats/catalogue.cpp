/*
 * Holds the fixed table of output formats and answers questions from it: the whole table, one
 * format by id, or the JSON list of those the engine can make. For that list, format_list walks
 * the table, format_offered checks each row's codec against the engine's encoder names, and
 * page_entry turns the accepted rows into JSON. The table is built on first use and only read
 * afterwards, so pointers and spans into it stay valid while the program runs.
 */
#include "formats/catalogue.h"

#include <string>

#include "formats/texts.h"

namespace tf {

namespace {

using Rates = std::vector<std::uint32_t>;
using ArgList = std::vector<std::string_view>;

// These lists are set up during static initialization and table() reads them on its first call, so
// table() must not be called from another file's static initializer, which might run earlier.
const Rates kCommon = {64, 96, 128, 160, 192, 256, 320};
const Rates kDolby = {128, 192, 256, 320, 448, 640};

// The whole catalogue, in the order every list built from it follows.
const std::vector<OutputFormat>& table() {
  // Rules for a row: the id is unique, while ext need not be ("m4a" and "alac" both write .m4a).
  // The codec is spelled as the engine lists its encoders, or is "copy". default_br is one of the
  // row's bitrates, or 0 when that list is empty; "amr" has an empty list because its rate is
  // fixed in extra_args. "Popular" rows come before "More" rows, so each group stays together in
  // the lists.
  static const std::vector<OutputFormat> formats = {
      // id, name, ext, codec, bitrates, desc, extra_args, group, default_br
      {"mp3", "MP3", "mp3", "libmp3lame", kCommon, kPlaysEverywhereDesc, {}, "Popular", 192},
      {"m4a",
       "M4A (AAC)",
       "m4a",
       "aac",
       kCommon,
       kIPhoneITunesAndroidDesc,
       {"-movflags", "+faststart"},
       "Popular",
       192},
      // Past 4 GiB a RIFF header's sizes overflow; the engine then writes RF64 instead, which
      // players read to the end.
      {"wav",
       "WAV",
       "wav",
       "pcm_s16le",
       {},
       kUncompressedEditingDesc,
       {"-rf64", "auto"},
       "Popular",
       0},
      {"flac",
       "FLAC",
       "flac",
       "flac",
       {},
       kLosslessSmallerThanWAVDesc,
       {"-compression_level", "5"},
       "Popular",
       0},
      {"ogg",
       "OGG (Vorbis)",
       "ogg",
       "libvorbis",
       kCommon,
       kOpenFormatGamesDesc,
       {},
       "Popular",
       192},
      {"opus",
       "OPUS",
       "opus",
       "libopus",
       {32, 48, 64, 96, 128, 160, 192, 256},
       kBestQualityAtLowSizeDesc,
       {},
       "Popular",
       128},
      {"aac", "AAC (ADTS)", "aac", "aac", kCommon, kRawAACStreamDesc, {"-f", "adts"}, "More", 192},
      {"m4r",
       kIPhoneRingtoneName,
       "m4r",
       "aac",
       {128, 160, 192, 256},
       kIPhoneRingtoneDesc,
       {"-f", "ipod"},
       "More",
       192},
      {"wma",
       "WMA",
       "wma",
       "wmav2",
       {64, 96, 128, 160, 192},
       kWindowsMediaAudioDesc,
       {},
       "More",
       128},
      {"alac", "ALAC (Apple Lossless)", "m4a", "alac", {}, kLosslessForAppleDesc, {}, "More", 0},
      {"aiff", "AIFF", "aiff", "pcm_s16be", {}, kUncompressedForMacDesc, {}, "More", 0},
      {"ac3", "AC3 (Dolby Digital)", "ac3", "ac3", kDolby, kSurroundSoundDesc, {}, "More", 448},
      {"eac3",
       "E-AC3 (Dolby Digital Plus)",
       "eac3",
       "eac3",
       kDolby,
       kSurroundSoundDesc,
       {},
       "More",
       448},
      {"dts",
       "DTS",
       "dts",
       "dca",
       {768, 1536},
       kSurroundSoundDesc,
       {"-strict", "-2"},
       "More",
       1536},
      {"mp2", "MP2", "mp2", "mp2", {128, 192, 256, 320, 384}, kBroadcastAudioDesc, {}, "More", 256},
      {"wv", "WavPack", "wv", "wavpack", {}, kLosslessDesc, {}, "More", 0},
      {"tta", "TTA (True Audio)", "tta", "tta", {}, kLosslessDesc, {}, "More", 0},
      {"caf", "CAF", "caf", "pcm_s16le", {}, kAppleCoreAudioDesc, {"-f", "caf"}, "More", 0},
      {"au", "AU", "au", "pcm_s16be", {}, kSunUnixAudioDesc, {}, "More", 0},
      {"amr",
       kVoiceName,
       "amr",
       "libopencore_amrnb",
       {},
       kOldPhonesVoiceDesc,
       {"-ar", "8000", "-ac", "1", "-b:a", "12.2k"},
       "More",
       0},
      {"mka", kOriginalAudioName, "mka", "copy", {}, kExactOriginalSoundFastestDesc, {}, "More", 0},
  };
  return formats;
}

// The codec and extra arguments are not part of the entry. Name and description pass through tr on
// each call, while the table keeps them as written; id, ext and group go out as they are.
Json page_entry(const OutputFormat& f) {
  return {{"id", f.id},
          {"name", tr(f.name)},
          {"ext", f.ext},
          {"bitrates", Json(f.bitrates)},
          {"default_br", f.default_br},
          {"desc", tr(f.desc)},
          {"group", f.group}};
}

}  // namespace

std::span<const OutputFormat> catalogue() {
  return table();
}

// The match is exact, so "mp3" is found and "MP3" gives null. The result points into the table and
// is not the caller's to free.
const OutputFormat* find_format(std::string_view id) {
  for (const OutputFormat& f : table())
    if (f.id == id) return &f;
  return nullptr;
}

// With the set {aac, flac}, the formats "m4a", "aac", "m4r", "flac" and "mka" are offered and
// "mp3" is not. EngineLocation::encoders gives an empty set when the engine is missing or its
// listing fails, so the choice then stays complete instead of shrinking to "mka".
bool format_offered(const OutputFormat& f, const EncoderSet& encoders) {
  // Without a known encoder set everything is offered; "copy" needs no encoder at all.
  return f.codec == "copy" || encoders.empty() || encoders.contains(std::string(f.codec));
}

Json format_list(const EncoderSet& encoders) {
  // The list is never empty, since "mka" with its "copy" codec passes for every encoder set.
  Json list = Json::array();
  for (const OutputFormat& f : table())
    if (format_offered(f, encoders)) list.push_back(page_entry(f));
  return list;
}

}  // namespace tf
