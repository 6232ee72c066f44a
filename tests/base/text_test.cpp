// Letter case for searches: the capitals of the scripts the program is translated into.

#include "base/text.h"

#include <gtest/gtest.h>

namespace tf::test {
namespace {

TEST(FoldCase, CapitalsOfTheTranslatedScriptsBecomeSmall) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ABC xyz 123", "abc xyz 123"},
      {"ÄÖÜ ÀÉÎ Ç Ñ ß", "äöü àéî ç ñ ß"},
      {"× ÷", "× ÷"},                                  // signs, not letters
      {"ĄĆĘŁŃÓŚŹŻ ąćęłńóśźż", "ąćęłńóśźż ąćęłńóśźż"},  // the odd capitals of Ł, Ń, Ź, Ż
      {"Ÿ İ ı", "ÿ i ı"},
      {"ΑΒΓ ΣΩ Ϊ", "αβγ σω ϊ"},
      {"АБВ ЁЖ ЯЮ", "абв ёж яю"},
      {"ҐЄІЇ", "ґєії"},
      {"東京 ｶﾞ", "東京 ｶﾞ"},
      {std::string("A\xff"
                   "B"),
       std::string("a\xff"
                   "b")},  // a byte that is not UTF-8 stays
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::fold_case(in), out) << in;
}

}  // namespace
}  // namespace tf::test
