#pragma once
// Texts that reach a person, ready to be translated.
//
// Each sentence Tonefold hands to a person (an error the page shows, a record's or an event's
// message, a dialog's title) is written once, in English, in its folder's `texts.h`, inside
// N_(), which is what the extraction tool looks for (`xgettext --keyword=N_`). Where the text
// is handed out, it goes through tr(), which gives it in the language in use
// (base/catalogue.h: use_language), or in English when its catalogue lacks the text. A text with
// values names each one in braces ("Could not start the engine: {reason}"), so that a translation
// may put them anywhere in its sentence; tr() fills them in after the lookup. Pure functions; safe
// on any thread.

#include <initializer_list>
#include <string>
#include <string_view>

// Marks a text for extraction; it stays the text itself.
#define N_(text) text

namespace tf {

// The value of one named placeholder.
struct TextValue {
  std::string_view name;
  std::string_view value;
};

// `text` as the person reads it: its translation in the language in use, each "{name}"
// replaced by its value. A placeholder without a
// value stays as it is, and the values are put in as they are (braces in them are text).
std::string tr(std::string_view text, std::initializer_list<TextValue> values = {});

}  // namespace tf
