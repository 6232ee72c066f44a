#pragma once
// The conversion's texts that reach a person (see base/texts.h): a file's "error" event (the
// output check's too), and the `convert` command's answer for a format the engine cannot write.

#include "base/texts.h"

namespace tf {

// {folder}: the output folder as text.
inline constexpr const char* kFolderNotMadeMessage = N_("Can't create the folder {folder}");
// {reason}: the system's text.
inline constexpr const char* kEngineNotStartedMessage = N_("Could not start the engine: {reason}");
inline constexpr const char* kOutputDeniedMessage =
    N_("Can't write to the output folder (permission denied).");
inline constexpr const char* kDiskFullMessage = N_("The disk is full.");
inline constexpr const char* kNotCopyableMessage =
    N_("This sound can't be kept as-is; pick another format.");
// {reason}: what went wrong inside Tonefold.
inline constexpr const char* kConversionFailedBecause = N_("The conversion failed: {reason}");

// Why the engine failed (convert/engine_errors.cpp), each one cause in plain words.
inline constexpr const char* kReadOnlyMessage =
    N_("Can't write to the output folder (the disk is read-only).");
inline constexpr const char* kFileTooLargeMessage =
    N_("The converted file is larger than the output folder's disk allows.");
inline constexpr const char* kInputOutputMessage =
    N_("A disk could not be read or written (input/output error).");
inline constexpr const char* kNoMemoryMessage =
    N_("There was not enough memory to convert this file.");
inline constexpr const char* kDamagedSourceMessage = N_("The file is damaged.");
inline constexpr const char* kNoDecoderMessage =
    N_("The sound in this file is in a form the engine can't decode.");
// {format}: the output format's name ("OGG (Vorbis)").
inline constexpr const char* kEncoderRefusedMessage =
    N_("This file's sound can't be written as {format} with these settings.");
inline constexpr const char* kFiltersFailedMessage =
    N_("The engine could not process this file's sound.");
// An engine error none of the above explains; the row's details show the engine's lines.
inline constexpr const char* kEngineErrorMessage =
    N_("The engine stopped with an error (see Details).");
inline constexpr const char* kEngineSilentMessage = N_("The engine stopped without saying why.");
// The engine said it succeeded, and the output is empty or missing.
inline constexpr const char* kNothingWrittenMessage =
    N_("The engine finished without writing the converted file.");

// A "done" file converted at another quality than the chosen one, because its encoder takes
// no other for this sound. {chosen}, {used}: kb/s, or Hz.
inline constexpr const char* kBitrateLoweredNote =
    N_("This format takes at most {used} kb/s for this file's sound, so it was converted at "
       "{used} kb/s instead of {chosen} kb/s.");
inline constexpr const char* kBitrateRaisedNote =
    N_("This format takes at least {used} kb/s for this file's sound, so it was converted at "
       "{used} kb/s instead of {chosen} kb/s.");
inline constexpr const char* kRateChangedNote =
    N_("This format can't hold {chosen} Hz, so it was converted at {used} Hz.");
inline constexpr const char* kUnknownFormat = N_("Unknown output format.");
// An output the engine called finished that fails the check against its source.
inline constexpr const char* kNoSoundInOutput = N_("The converted file has no sound.");
// {got}, {expected}: lengths as clocks ("3:22", "1:02:05").
inline constexpr const char* kOutputShorterMessage =
    N_("The converted file is shorter than the source ({got} of {expected}).");
// The source itself ends early: the engine decoded all it holds and that was converted.
// {held}, {declared}: lengths as clocks.
inline constexpr const char* kSourceShortMessage =
    N_("This file holds only {held} of the {declared} it declares: it is damaged or incomplete.");

// A chained Ogg file whose next part holds another kind of sound, which the engine cannot read
// on from the first.
inline constexpr const char* kChainChangesMessage =
    N_("Only the first part of this file could be converted: its sound changes format partway "
       "through.");

// An output that exists already (the `existing` setting), and the source after success.
inline constexpr const char* kOutputIsSourceMessage =
    N_("The output would be this file itself, so it was left as it is.");
// {name}: the output's file name.
inline constexpr const char* kOutputInTheWayMessage =
    N_("Something that is not a file is named {name} where the output goes; it was left as it is.");
// {reason}: the system's text.
inline constexpr const char* kOutputNotReplacedMessage =
    N_("The earlier output could not be replaced: {reason}");

// A converted file's row, when the source was to go to the trash and could not.
inline constexpr const char* kSourceStayedNote =
    N_("Converted; the source was kept because it cannot be moved to the trash here.");

// Evening the loudness: the first pass ended without the engine's summary of the sound.
inline constexpr const char* kLoudnessNotMeasured =
    N_("The loudness of this file could not be measured.");
// The engine did not keep to one gain for the whole file (it would have compressed the sound).
inline constexpr const char* kLoudnessNotLinear =
    N_("The loudness could not be evened without compressing the sound.");

// A file split into tracks (a CUE image, chapters): the row's note when it is done.
inline constexpr const char* kSplitDoneNote = N_("Converted into {count} tracks.");

}  // namespace tf
