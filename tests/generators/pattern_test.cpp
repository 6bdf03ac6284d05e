// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "generators/NamePattern.h"
#include "platform/CodePage.h"
#include "platform/Language.h"

namespace kestrune {
namespace {

using ::testing::HasSubstr;

// Uses EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns a
// value. After a failed parse the caller goes on with a default pattern, and the failure is
// already recorded with the parser's reason.
NamePattern Parsed(const std::string& text) {
  std::string error;
  const auto pattern = ParseNamePattern(text, &error);
  EXPECT_TRUE(pattern.has_value()) << text << ": " << error;
  return pattern.value_or(NamePattern{});
}

// The count is the product of the choices at each position: CVCV is 21 x 5 x 21 x 5 = 11025, with
// y among the consonants. A set keeps the order in which it was typed, and "-" inside it is a
// plain character, so "[-.]L" is 2 x 26 = 52. An empty set leaves no names, while an empty pattern
// makes one empty name.
TEST(NamePatternTest, CountsAndFirstAndLastNames) {
  const struct {
    const char* pattern;
    std::int64_t count;
    const char* first;  // UTF-8
    const char* last;
  } cases[] = {
      {"CVCV", 11025, "baba", "zuzu"},
      {"L", 26, "a", "z"},
      {"D", 10, "0", "9"},
      {"C", 21, "b", "z"},
      {"V", 5, "a", "u"},
      {"LD", 260, "a0", "z9"},
      {"shop[xyz]D", 30, "shopx0", "shopz9"},
      {"ab[cd]", 2, "abc", "abd"},
      // Capitals other than the four classes are literals, lower-cased as
      // every mode's names are; a set's repeats count once.
      {"Xy-Z", 1, "xy-z", "xy-z"},
      {"[aAa]b", 1, "ab", "ab"},
      {"\\L\\D\\C\\V", 1, "ldcv", "ldcv"},
      {"\\\\D", 10, "\\0", "\\9"},
      {"[\\]\\\\x]", 3, "]", "x"},
      {"[-.]L", 52, "-a", ".z"},
      {"中V", 5, "中a", "中u"},
      {"[中文]D", 20, "中0", "文9"},
      {"V[]", 0, "", ""},
      {"", 1, "", ""},
      {"LLLLLLLLLLLLL", 2481152873203736576, "aaaaaaaaaaaaa", "zzzzzzzzzzzzz"},
  };
  for (const auto& c : cases) {
    const NamePattern pattern = Parsed(c.pattern);
    const auto count = PatternCount(pattern);
    ASSERT_TRUE(count.has_value()) << c.pattern;
    EXPECT_EQ(*count, c.count) << c.pattern;
    // Without any name there is no index 0 to ask for, and count - 1 would be negative.
    if (c.count == 0) continue;
    EXPECT_EQ(AnsiToUtf8(PatternName(pattern, 0)), c.first) << c.pattern;
    EXPECT_EQ(AnsiToUtf8(PatternName(pattern, c.count - 1)), c.last) << c.pattern;
  }
}

// One step of V is 1, of the C before it 5, and of the next V 5 x 21 = 105, so index 105 changes
// only the second letter. A negative index gives the first name.
TEST(NamePatternTest, TheLastPositionChangesFastestAndEveryNameComesOnce) {
  const NamePattern pattern = Parsed("CVCV");
  EXPECT_EQ(PatternName(pattern, 1), "babe");
  EXPECT_EQ(PatternName(pattern, 5), "baca");
  EXPECT_EQ(PatternName(pattern, 105), "beba");
  EXPECT_EQ(PatternName(pattern, -3), "baba");
  std::set<std::string> names;
  for (std::int64_t i = 0; i < 11025; ++i) names.insert(PatternName(pattern, i));
  EXPECT_EQ(names.size(), 11025u);
}

TEST(NamePatternTest, AMalformedSequenceIsOneQuestionMarkSoNoTwoChoicesSpellOneName) {
  // An encoded surrogate and a code point above U+10FFFF are one character
  // each to the pattern but several bytes to the converter; were they several
  // "?", "[?<surrogate>][<surrogate>?]" would make "????" twice.
  const std::string surrogate = "\xED\xA0\x80";
  const std::string beyond = "\xF4\x90\x80\x80";
  for (const std::string& odd : {surrogate, beyond, std::string("\xE0\x80\x80")}) {
    const NamePattern pattern = Parsed("[?" + odd + "][" + odd + "?]x" + odd);
    // Two sets, the "x" and the odd character make four positions; counting bytes would give more.
    ASSERT_EQ(pattern.positions.size(), 4u);
    EXPECT_EQ(PatternCount(pattern), 1) << "a set's \"?\" and the odd character are one choice";
    EXPECT_EQ(PatternName(pattern, 0), "??x?");
  }
}

TEST(NamePatternTest, CountsBeyondTheSixtyFourBitRangeAreEmpty) {
  EXPECT_FALSE(PatternCount(Parsed("LLLLLLLLLLLLLL")).has_value());  // 26^14 > 2^63
  EXPECT_FALSE(PatternCount(Parsed(std::string(64, 'D'))).has_value());
  // A position without characters makes no name, however long the rest.
  EXPECT_EQ(PatternCount(Parsed(std::string(64, 'D') + "[]")), 0);
}

// Positions in the message count from 1. In "LL[a\]" the escaped bracket does not close the set,
// so the "[" at 3 is reported. A backslash at the very end inside an open set is reported as the
// missing "]".
TEST(NamePatternTest, MalformedPatternsAreRefusedWithAReasonInTheProcessLanguage) {
  const struct {
    const char* pattern;
    const char* english;
    const char* chinese;
  } cases[] = {
      {"[ab", "the \"[\" at character 1 has no \"]\"", "第 1 个字符的 \"[\" 没有对应的 \"]\""},
      {"LL[a\\]", "the \"[\" at character 3 has no \"]\"", "第 3 个字符的 \"[\" 没有对应的 \"]\""},
      {"ab\\", "ends in \"\\\"", "模式以 \"\\\" 结尾"},
      {"[ab\\", "has no \"]\"", "没有对应的 \"]\""},
  };
  for (const Language language : {Language::English, Language::Chinese}) {
    SetMessageLanguage(language);
    for (const auto& c : cases) {
      std::string error;
      EXPECT_FALSE(ParseNamePattern(c.pattern, &error).has_value()) << c.pattern;
      EXPECT_THAT(error, HasSubstr(language == Language::English ? c.english : c.chinese))
          << c.pattern;
    }
  }
  // The language is shared by the whole process and outlasts this test, so it is left at Chinese
  // for tests that run later.
  SetMessageLanguage(Language::Chinese);
}

}  // namespace
}  // namespace kestrune
