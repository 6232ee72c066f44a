#pragma once
// The settings that decide how a run treats a library converted before: what to do with an
// output that exists already, and with the source once its output is good.

#include <string_view>

namespace tf {

// An output whose name is taken: a free name beside it, nothing when it is up to date, or a
// new file in its place (convert/existing_outputs.h).
enum class ExistingRule { rename, skip, replace };
// The rule the `existing` setting names; any text but "skip" and "replace" is "rename".
inline ExistingRule existing_rule(std::string_view setting) {
  if (setting == "skip") return ExistingRule::skip;
  if (setting == "replace") return ExistingRule::replace;
  return ExistingRule::rename;
}

// The source after a good conversion (convert/after_success.h).
enum class AfterRule { keep, trash };
// The rule the `after` setting names; any text but "trash" is "keep".
inline AfterRule after_rule(std::string_view setting) {
  return setting == "trash" ? AfterRule::trash : AfterRule::keep;
}

// What became of the source.
enum class SourceAfter {
  kept,     // the rule keeps it
  trashed,  // it is in the trash
  stayed,   // it was to go to the trash but cannot (no trash there, the move refused, the
            // output not known to be on disk): it stays where it was
};

// How a file's output came to stand.
enum class Outcome {
  converted,   // encoded by the engine
  up_to_date,  // the output from an earlier run is newer than the source: nothing was done
  copied,      // a lossy source already in the chosen format, its sound copied as it is
};

}  // namespace tf
