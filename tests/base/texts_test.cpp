// Texts for a person: the named placeholders that tr() fills in.

#include "base/texts.h"

#include <gtest/gtest.h>

namespace {

TEST(Texts, NamedPlaceholdersAreFilledWhereverTheyStand) {
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"No placeholder.", "No placeholder."},
      {"", ""},
      {"Could not start the engine: {reason}", "Could not start the engine: Permission denied"},
      {"{program} was not in the download", "ffmpeg was not in the download"},
      {"HTTP {status} {phrase}", "HTTP 404 Not Found"},
      {"{status}{status}", "404404"},
      // Left as they are: a name without a value, and braces that close nothing.
      {"Keep {unknown} as it is.", "Keep {unknown} as it is."},
      {"Half {open", "Half {open"},
      {"Closed} early {status}", "Closed} early 404"},
      {"{}", "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tf::tr(c.text, {{"reason", "Permission denied"},
                              {"program", "ffmpeg"},
                              {"status", "404"},
                              {"phrase", "Not Found"}}),
              c.expected)
        << c.text;
  }
}

TEST(Texts, ValuesArePutInAsTheyAre) {
  // A file name or an engine's line that looks like a placeholder is never filled in itself.
  EXPECT_EQ(tf::tr("Can't create the folder {folder}", {{"folder", "/m/{folder}/{x}"}}),
            "Can't create the folder /m/{folder}/{x}");
  EXPECT_EQ(tf::tr("{a} and {b}", {{"a", "{b}"}, {"b", "B"}}), "{b} and B");
}

}  // namespace
