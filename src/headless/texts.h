/*
 * Supplies the command line with its sentences as English templates, fixed at compile time and put
 * into the person's language when they are printed. N_ wraps each string where it is defined; the
 * code that prints one hands the constant to tr() with a value for each name in braces, as
 * not_a_subcommand() does after use_language() has set the language. Because tr() gets just the
 * English string and those values, a changed wording affects its translations, and a renamed
 * placeholder affects the calls that fill it.
 */
#pragma once
// The command line's texts that reach a person (see base/texts.h): help, usage errors, the
// progress display and the lines of a run.

#include "base/texts.h"

namespace tf::headless {

// Help. The option names, value names and format ids stay as they are written.
inline constexpr const char* kUsageLine = N_("Usage: {program} convert [OPTIONS] PATH...");
inline constexpr const char* kHelpIntro =
    N_("Converts video and audio files, and the media files inside folders, into audio files. "
       "Your saved settings are the defaults; the options change them for this run only.");
inline constexpr const char* kHelpOptions = N_("Options:");
// The statuses are digits inside the sentence, not placeholders, so they have to be kept equal by
// hand to what the program returns, such as kExitDone and kExitUsage.
inline constexpr const char* kHelpExit =
    N_("Exit status: 0 when every file was converted or already up to date, 1 when a file "
       "failed, 2 for a wrong command line, 3 when there was nothing to convert, 130 after "
       "Ctrl+C.");
inline constexpr const char* kHelpWithout =
    N_("Without a command, {program} reads JSON requests on standard input and answers on "
       "standard output.");
// main() starts the watching host only when --watch is the sole argument. With “--watch convert”
// the first argument matches no subcommand, and the answer is “Unknown command: --watch.”
inline constexpr const char* kHelpWatch =
    N_("With --watch, {program} converts the files that arrive in the watched folders of your "
       "settings, until it is stopped.");

// The list of formats is filled in by the caller, so a new format needs no new translation of this
// sentence.
inline constexpr const char* kOptFormat = N_("Convert to this format: {formats}.");
inline constexpr const char* kOptQuality =
    N_("Quality in kbit/s; the format's nearest bitrate is used.");
inline constexpr const char* kOptOutput = N_("Save the converted files in this folder.");
inline constexpr const char* kOptNextToSource = N_("Save each converted file next to its source.");
inline constexpr const char* kOptKeepFolders =
    N_("Files from a folder keep its subfolders in the output folder.");
inline constexpr const char* kOptNoKeepFolders =
    N_("Put every converted file directly into the output folder.");
inline constexpr const char* kOptTags = N_("Keep the title, artist and other tags.");
inline constexpr const char* kOptNoTags = N_("Leave the tags out of the converted files.");
inline constexpr const char* kOptSplit =
    N_("Split each file with a CUE sheet or chapters into one file per track.");
inline constexpr const char* kOptNoSplit =
    N_("Convert each file whole, even a CUE image (this wins over --split).");
inline constexpr const char* kOptLoudness =
    N_("Even loudness: OFF, or a target of -23, -16 or -14 LUFS.");
// The range is fixed text here: changing the accepted limits means changing this sentence and its
// translations too.
inline constexpr const char* kOptParallel =
    N_("Convert this many files at the same time (1 to 8).");
inline constexpr const char* kOptRate =
    N_("Sample rate in Hz, such as 44100 or 48000; 0 keeps the source's rate.");
inline constexpr const char* kOptChannels = N_("1 for mono, 2 for stereo, 0 keeps the source's.");
// rename, skip and replace are the words a person types as the value, so a translation has to
// leave them as they are.
inline constexpr const char* kOptExisting =
    N_("When an output exists already: rename keeps both, skip leaves one that is up to date "
       "as it is, replace puts the new file in its place.");
inline constexpr const char* kOptAfter =
    N_("After a good conversion: keep the source, or move it to the trash.");
inline constexpr const char* kOptDryRun =
    N_("Show what would be made and where, and change nothing.");
inline constexpr const char* kOptJson = N_("Print the events as JSON lines instead of text.");
inline constexpr const char* kOptNoSettings =
    N_("Ignore the saved settings and start from the defaults.");
inline constexpr const char* kOptHelp = N_("Show this help and end.");
inline constexpr const char* kOptVersion = N_("Show the version and end.");

// Usage errors: one line, then kTryHelp.
inline constexpr const char* kUnknownOption = N_("Unknown option: {option}.");
// {command} is whatever was typed, so it goes through printable() first; otherwise control
// characters in an argument could reach the terminal.
inline constexpr const char* kUnknownCommand = N_("Unknown command: {command}.");
inline constexpr const char* kMissingValue = N_("The option {option} needs a value.");
inline constexpr const char* kBadValue = N_("“{value}” is not a valid value for {option}.");
inline constexpr const char* kTakesNoValue = N_("The option {option} takes no value.");
inline constexpr const char* kNoPaths = N_("Name at least one file or folder to convert.");
// {command} is the program to run here, not the word that was refused: after “tonefold-headless
// foo” this line reads “Try “tonefold-headless --help” for more information.”
inline constexpr const char* kTryHelp = N_("Try “{command} --help” for more information.");

// A run.
inline constexpr const char* kFileDone = N_("done  {name} -> {out}");
inline constexpr const char* kFileFailed = N_("error {name}: {error}");
inline constexpr const char* kFileCancelled = N_("cancelled {name}");
inline constexpr const char* kFileUpToDate = N_("up to date  {name} -> {out}");
inline constexpr const char* kFilePlanned = N_("would make  {name} -> {out}");
inline constexpr const char* kFilePlannedReplace = N_("would replace  {name} -> {out}");
inline constexpr const char* kRunSummary =
    N_("Converted: {done} of {total}. Failed: {failed}. Time: {time}.");
// Some files were split into tracks: how many files were written besides how many converted.
inline constexpr const char* kRunSummaryOutputs =
    N_("Converted: {done} of {total}, written as {outputs} files. Failed: {failed}. Time: {time}.");
inline constexpr const char* kRunSummaryUpToDate =
    N_("Converted: {done} of {total}. Already up to date: {skipped}. Failed: {failed}. "
       "Time: {time}.");
inline constexpr const char* kPlanSummary = N_("Files to convert: {count}. Nothing was changed.");
inline constexpr const char* kPlanSummaryUpToDate =
    N_("Files to convert: {count}. Already up to date: {skipped}. Nothing was changed.");
inline constexpr const char* kNothingThere = N_("There is no file or folder with this name.");
inline constexpr const char* kNothingFound = N_("No media files were found to convert.");
// What one run's read left out (numbers without a plural form, so one sentence each).
inline constexpr const char* kLeftOut =
    N_("Files left out because one run reads at most {limit} files: {count}.");
// For a count that is a lower bound: {count} files are known to be left out, and there may be
// more.
inline constexpr const char* kLeftOutAtLeast =
    N_("Files left out because one run reads at most {limit} files: at least {count}.");
inline constexpr const char* kTooDeep =
    N_("Files left out because they lie more than {depth} folders deep: {count}.");
inline constexpr const char* kTooDeepAtLeast =
    N_("Files left out because they lie more than {depth} folders deep: at least {count}.");
inline constexpr const char* kNoEngine =
    N_("No converter engine was found. Install ffmpeg, or start Tonefold once to download it.");
inline constexpr const char* kStopped =
    N_("Stopped: the files at work were cancelled and their partial outputs removed.");
inline constexpr const char* kOverallLine = N_("Files done: {done} of {total}");
// A whole sentence of its own, not kOverallLine with kTimeLeft added, so a translation can place
// the time where its grammar wants it. With 3, 10 and 1:02:03 it reads “Files done: 3 of 10,
// 1:02:03 left”.
inline constexpr const char* kOverallLineLeft = N_("Files done: {done} of {total}, {time} left");
inline constexpr const char* kTimeLeft = N_("{time} left");
// Translatable because some languages put a space before the sign. The filled text holds a bare
// percent sign, so it must never serve as a printf format, only as an argument for %s.
inline constexpr const char* kPercent = N_("{percent}%");

}  // namespace tf::headless
