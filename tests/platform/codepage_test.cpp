// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"

namespace kestrune {
namespace {

using Strings = std::vector<std::string>;

// Real GBK characters whose second byte is an ASCII capital or "|".
constexpr const char* kTrailA = "\x81\x41";                        // 丄
constexpr const char* kTrailZ = "\x81\x5A";                        // 乑
constexpr const char* kTrailBar = "\x81\x7C";                      // 亅
constexpr const char* kUnregistered = "\xCE\xB4\xD7\xA2\xB2\xE1";  // 未注册

TEST(CodePageTest, ConvertsBetweenUtf8AndCodePage936) {
  const struct {
    const char* utf8;
    const char* ansi;
  } cases[] = {
      {"", ""},           {"abc-123.com", "abc-123.com"}, {"未注册", kUnregistered},
      {"，", "\xA3\xAC"}, {"丄亅", "\x81\x41\x81\x7C"},   {"€", "\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.utf8;
    EXPECT_EQ(AnsiToUtf16(c.ansi), Utf8ToUtf16(c.utf8)) << c.utf8;
    EXPECT_EQ(Utf16ToAnsi(Utf8ToUtf16(c.utf8)), c.ansi) << c.utf8;
  }
}

TEST(CodePageTest, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  // Hangul syllables and emoji are not in windows-936; an emoji is one
  // character (a surrogate pair in UTF-16) and gives one "?".
  EXPECT_EQ(Utf8ToAnsi("a한b"), "a?b");
  EXPECT_EQ(Utf8ToAnsi("a😀b"), "a?b");
  EXPECT_EQ(Utf16ToAnsi(u"x😀"), "x?");
}

TEST(CodePageTest, InvisibleCharactersOutsideTheCodePageAreNotDropped) {
  // Characters that Unicode marks as ignorable in display (a combining
  // grapheme joiner, a zero-width space, a soft hyphen, a word joiner, a
  // variation selector) still stand for something the user typed: like every
  // other character the code page lacks they become "?". Dropped, a name made
  // of them alone would be checked as the bare domain type.
  const char* const cases[] = {"\u034F", "\u200B", "\u00AD", "\u2060", "\uFE0F", "\U000E0001"};
  for (const char* utf8 : cases) {
    EXPECT_EQ(Utf8ToAnsi(utf8), "?") << utf8;
    EXPECT_EQ(Utf8ToAnsi(std::string("a") + utf8 + "b"), "a?b") << utf8;
  }
}

TEST(CodePageTest, InvalidCodePageBytesBecomeReplacementCharacters) {
  // A lead byte without its second byte, as a split double-byte character.
  EXPECT_EQ(AnsiToUtf8("a\xCE"), "a\xEF\xBF\xBD");
  // A lead byte followed by a byte that cannot be a second byte.
  EXPECT_EQ(AnsiToUtf8(std::string("\xCE") + " "), "\xEF\xBF\xBD ");
}

TEST(CodePageTest, ConvertsFromManyThreadsAtOnce) {
  // Workers convert names concurrently; each thread must get its own converter.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&mismatches, t] {
      const std::string ansi = std::string(kUnregistered) + "a";
      for (int i = 0; i < 500; ++i) {
        if (Utf8ToAnsi("未注册a😀") != ansi + "?") ++mismatches[t];
        if (AnsiToUtf8(ansi) != "未注册a") ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(CodePageTest, LowerAnsiChangesOnlySingleByteCapitals) {
  const struct {
    std::string text;
    std::string lower;
  } cases[] = {
      {"ABC.Com-Z09", "abc.com-z09"},
      {std::string("X") + kTrailA + "Y" + kTrailZ, std::string("x") + kTrailA + "y" + kTrailZ},
      {"\xCE\xB4"
       "AB",
       "\xCE\xB4"
       "ab"},
      {"\xC4\xC9", "\xC4\xC9"},  // no ASCII at all
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    LowerAnsi(text);
    EXPECT_EQ(text, c.lower) << c.text;
  }
}

TEST(CodePageTest, LowerUtf8UsesUnicodeLowerCase) {
  EXPECT_EQ(LowerUtf8("Hello, WORLD 42"), "hello, world 42");
  EXPECT_EQ(LowerUtf8("ÄÖÜ"), "äöü");
  EXPECT_EQ(LowerUtf8("未注册"), "未注册");
  EXPECT_EQ(LowerUtf8("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");  // Deseret, outside the BMP
  EXPECT_EQ(LowerUtf8(""), "");
}

TEST(CodePageTest, SplitTextTable) {
  const std::string bar = std::string("x") + kTrailBar + "y";
  const struct {
    std::string text;
    std::string delimiter;
    int maxSplits;
    int result;
    Strings pieces;
  } cases[] = {
      {"abc", ",", 0, -1, {"abc"}},
      {"", ",", 0, -1, {""}},
      {"abc", "", 0, -1, {"abc"}},
      {",", ",", 0, 1, {"", ""}},
      {",a", ",", 0, 1, {"", "a"}},
      {"a,", ",", 0, 1, {"a", ""}},
      {"a,,b", ",", 0, 1, {"a", "", "b"}},
      {"com, cn", ",", 0, 1, {"com", " cn"}},
      {"a,b,c,d", ",", 1, 1, {"a", "b,c,d"}},
      {"a,b,c,d", ",", 2, 1, {"a", "b", "c,d"}},
      {"a,b", ",", 5, 1, {"a", "b"}},
      {"a\r\nb\r\n", "\r\n", 0, 1, {"a", "b", ""}},
      {"a\r\r\nb\nc", "\r\n", 0, 1, {"a\r", "b\nc"}},
      {"aaa", "aa", 0, 1, {"", "a"}},
      {bar, "|", 0, -1, {bar}},
      {bar + "|z", "|", 0, 1, {bar, "z"}},
      {"com\xA3\xAC"
       "cn",
       "\xA3\xAC",
       0,
       1,
       {"com", "cn"}},
      // 埃 then 琍: the bytes A3 AC straddle two characters.
      {"\xB0\xA3\xAC\x50", "\xA3\xAC", 0, -1, {"\xB0\xA3\xAC\x50"}},
  };
  for (const auto& c : cases) {
    Strings pieces = {"left over"};
    EXPECT_EQ(SplitText(c.text, c.delimiter, c.maxSplits, pieces), c.result) << c.text;
    EXPECT_EQ(pieces, c.pieces) << c.text << " at " << c.delimiter << " max " << c.maxSplits;
  }
}

TEST(CodePageTest, ReplaceAnsiMatchesOnlyAtCharacterBoundaries) {
  const std::string bar = kTrailBar;
  EXPECT_EQ(ReplaceAnsi("com|cn|net", "|", ","), "com,cn,net");
  EXPECT_EQ(ReplaceAnsi(bar + "|" + bar, "|", ","), bar + "," + bar);
  EXPECT_EQ(ReplaceAnsi("com\xA3\xAC"
                        "cn",
                        "\xA3\xAC", ","),
            "com,cn");
  EXPECT_EQ(ReplaceAnsi("\xB0\xA3\xAC\x50", "\xA3\xAC", ","), "\xB0\xA3\xAC\x50");
  EXPECT_EQ(ReplaceAnsi("abc", "", ","), "abc");
}

TEST(CodePageTest, ReadFieldIntegerTable) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {" 42", 42},
      {"-3", -3},
      {"+7", 7},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"  -", 0},
      {"- 5", 0},
      {"+-5", 0},
      {"\t 007", 7},
      {"4 2", 4},
      {"9223372036854775807", kMax},
      {"99999999999999999999", kMax},
      {"-99999999999999999999", kMin},
      {"-9223372036854775808", kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadFieldInteger(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace kestrune
