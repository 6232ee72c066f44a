#pragma once
// Translation catalogues: the compiled gettext catalogues (.mo) of po/, built into the
// program, the choice of a language from what the person asked for, and the catalogue that
// tr() (base/texts.h) and the page use.
//
// The catalogues are compiled from po/*.po by msgfmt at build time and built into the core as
// bytes (`built_in_catalogues()`, generated), so the program needs no files beside itself on
// any platform. Only the chosen language's catalogue is read, once, by its own bounded reader.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tf {

// One compiled catalogue. Immutable once read; safe to share between threads.
class Catalogue {
 public:
  // A translated message: the English text (the singular, for a text about a number; with a
  // context, "context\x04text" as gettext writes it), the English plural ("" for none) and the
  // translation's forms (one, or one per plural form).
  struct Message {
    std::string id;
    std::string plural;
    std::vector<std::string> forms;
  };

  // Reads a compiled catalogue (GNU .mo, either byte order). Every offset and length is
  // checked against `bytes` before use: a damaged or hostile catalogue is refused, never read
  // out of bounds. Messages whose texts are not UTF-8, and the head entry, are left out.
  static Result<Catalogue> from_mo(std::string_view bytes);

  // The translation of `id`, or nullptr (no such message, or not translated).
  const Message* find(std::string_view id) const;
  const std::vector<Message>& messages() const { return messages_; }
  // The head's Plural-Forms ("nplurals=…; plural=…;"), or "" when it has none.
  const std::string& plural_forms() const { return plural_forms_; }

 private:
  std::vector<Message> messages_;
  std::map<std::string, std::size_t, std::less<>> index_;
  std::string plural_forms_;
};

// A catalogue compiled into the program: its language code as in po/LINGUAS ("de", "pt_BR")
// and its .mo bytes.
struct BuiltInCatalogue {
  const char* language;
  const unsigned char* bytes;
  std::size_t size;
};
// Every catalogue of po/LINGUAS (generated at build time), in LINGUAS order.
const std::vector<BuiltInCatalogue>& built_in_catalogues();

// The locale variables as a gettext program reads them; empty: not set (gettext reads an
// empty value as unset too).
struct LocaleVariables {
  std::string language;     // LANGUAGE: a priority list, "de_AT:de"
  std::string lc_all;       // LC_ALL
  std::string lc_messages;  // LC_MESSAGES
  std::string lang;         // LANG
};

// The languages asked for, most wanted first, as codes "ll" or "ll_CC" (encoding and modifier
// dropped, "de-DE" read as "de_DE", "zh-Hans" as "zh_CN" and "zh-Hant" as "zh_TW"). As gettext
// reads them: the locale is the first non-empty one of LC_ALL, LC_MESSAGES and LANG; a "C" or
// "POSIX" locale asks for English, and LANGUAGE is ignored then; otherwise LANGUAGE's list if
// it is not empty, else the locale. With no locale set at all, `system_languages` (the user's
// interface languages on Windows; Linux has none beyond the variables).
std::vector<std::string> wanted_languages(const LocaleVariables& vars,
                                          const std::vector<std::string>& system_languages);

// The first wanted language there is a catalogue for, each tried as it is ("pt_BR") and then
// by its language alone ("pt"); "en" (the texts as written) when English comes first or
// nothing matches. `available`: the codes of the catalogues ("en" needs none).
std::string choose_language(const std::vector<std::string>& wanted,
                            const std::vector<std::string>& available);
// The codes of the built-in catalogues.
std::vector<std::string> built_in_languages();

// Puts the built-in catalogue of `language` in use for tr() and the page ("en", or a code
// without a catalogue, or one that cannot be read: the English texts). Called at start, before
// other threads run; tests may call it again. A catalogue once read stays in memory until the
// process ends, so a text handed out earlier stays valid.
void use_language(std::string_view language);
// The language in use ("en" until use_language()).
std::string current_language();
// The catalogue in use, or nullptr for English.
const Catalogue* current_catalogue();

// What the page needs to speak the language in use: {"language": code, "plural_forms":
// header, "messages": {english: translation, or for a text about a number the list of forms}}.
Json page_texts();

}  // namespace tf
