#pragma once
// The probe's texts that reach a person (see base/texts.h), shown in a file's row. The
// conversion shares the two that say the same about a file.

#include "base/texts.h"

namespace tf {

inline constexpr const char* kDamagedFileMessage =
    N_("This file can't be read (damaged or not a media file).");
inline constexpr const char* kNoSoundMessage = N_("This file has no sound to convert.");
inline constexpr const char* kProbeTooLongMessage = N_("Reading this file took too long.");
inline constexpr const char* kProbeFailedMessage = N_("Could not read this file.");
// A file that went since it was added (a remembered row read again, a conversion's source).
inline constexpr const char* kSourceGoneMessage = N_("The file is no longer there.");
// A file that this user may not read (the probe's and the conversion's).
inline constexpr const char* kUnreadableMessage = N_("Can't read this file (permission denied).");

// A sheet that seems to belong to a file but cannot be used: the row's note (the file is
// converted whole).
inline constexpr const char* kCueTooLargeNote =
    N_("The CUE sheet “{sheet}” is too large to read, so this file is converted as one track.");
inline constexpr const char* kCueTooManyNote =
    N_("The CUE sheet “{sheet}” lists more than {limit} tracks, so this file is converted as one "
       "track.");
inline constexpr const char* kCueInvalidNote =
    N_("The CUE sheet “{sheet}” is not valid at line {line}, so this file is converted as one "
       "track.");
inline constexpr const char* kCueEmptyNote =
    N_("The CUE sheet “{sheet}” lists no track, so this file is converted as one track.");
inline constexpr const char* kCuePastEndNote = N_(
    "The CUE sheet “{sheet}” marks tracks beyond the end of this file, so this file is converted "
    "as one track.");
inline constexpr const char* kCueOutsideNote =
    N_("The CUE sheet “{sheet}” names a file outside its folder, so this file is converted as one "
       "track.");
// The title of a chapter that has none (its number in the file, from 1), and of a track of a
// FLAC file's CUESHEET block (which holds no titles).
inline constexpr const char* kChapterTitle = N_("Chapter {number}");
inline constexpr const char* kTrackTitle = N_("Track {number}");

}  // namespace tf
