// What the page hands the window to speak is outside input: cleaned before a screen reader
// gets it.
#include "window/announcer.h"

#include <gtest/gtest.h>

#include <string>

namespace tf::window {
namespace {

TEST(Announcer, CleansThePagesText) {
  const std::string long_text = std::string(Announcer::kMaxBytes - 1, 'a') + "é and more";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"song.flac done.", "song.flac done."},
      {"  7 files added.\n", "7 files added."},
      {"a\tb\x01"
       "c\x7f",
       "a b c"},
      {"\x1b[31mred\x1b[0m", "[31mred [0m"},
      {"", ""},
      {" \n\t ", ""},
      {"bad \xff byte", ""},
      {"half \xc3", ""},
      // Cut at a character boundary: the two bytes of "é" do not fit in the last byte.
      {long_text, std::string(Announcer::kMaxBytes - 1, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(Announcer::clean(c.in), c.out) << c.in.substr(0, 40);
  EXPECT_LE(Announcer::clean(std::string(100000, 'x')).size(), Announcer::kMaxBytes);
}

}  // namespace
}  // namespace tf::window
