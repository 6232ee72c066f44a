#pragma once
// The formats' descriptions, shown beside each format in the picker and the output bar (see
// base/texts.h). Most formats' names are names ("FLAC", "ALAC (Apple Lossless)"); the few that
// say something in words are texts, below the descriptions.

#include "base/texts.h"

namespace tf {

inline constexpr const char* kPlaysEverywhereDesc = N_("Plays everywhere");
inline constexpr const char* kIPhoneITunesAndroidDesc = N_("iPhone, iTunes, Android");
inline constexpr const char* kUncompressedEditingDesc = N_("Uncompressed, editing");
inline constexpr const char* kLosslessSmallerThanWAVDesc = N_("Lossless, smaller than WAV");
inline constexpr const char* kOpenFormatGamesDesc = N_("Open format, games");
inline constexpr const char* kBestQualityAtLowSizeDesc = N_("Best quality at low size");
inline constexpr const char* kRawAACStreamDesc = N_("Raw AAC stream");
inline constexpr const char* kIPhoneRingtoneDesc = N_("iPhone ringtone");
inline constexpr const char* kWindowsMediaAudioDesc = N_("Windows Media Audio");
inline constexpr const char* kLosslessForAppleDesc = N_("Lossless for Apple");
inline constexpr const char* kUncompressedForMacDesc = N_("Uncompressed for Mac");
inline constexpr const char* kSurroundSoundDesc = N_("Surround sound");
inline constexpr const char* kBroadcastAudioDesc = N_("Broadcast audio");
inline constexpr const char* kLosslessDesc = N_("Lossless");
inline constexpr const char* kAppleCoreAudioDesc = N_("Apple Core Audio");
inline constexpr const char* kSunUnixAudioDesc = N_("Sun / Unix audio");
inline constexpr const char* kOldPhonesVoiceDesc = N_("Old phones, voice");
inline constexpr const char* kExactOriginalSoundFastestDesc = N_("Exact original sound, fastest");

// Formats whose names are words as well: the picker, the output bar and History show them in
// the language in use (a history entry keeps the English name). The short name before the
// brackets stays as it is.
inline constexpr const char* kIPhoneRingtoneName = N_("M4R (iPhone ringtone)");
inline constexpr const char* kVoiceName = N_("AMR (voice)");
inline constexpr const char* kOriginalAudioName = N_("Original audio (no re-encode)");

}  // namespace tf
