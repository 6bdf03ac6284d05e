// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "generators/CustomCharset.h"
#include "generators/DefaultSyllableList.h"
#include "generators/NameLists.h"
#include "generators/SequentialName.h"
#include "platform/CodePage.h"

namespace kestrune {
namespace {

using Strings = std::vector<std::string>;

// One expected name: the index counts from zero, and the length is the number of characters in the
// name, leading "a" or "0" included.
struct SequentialCase {
  SequentialKind kind;
  std::int64_t length;
  std::int64_t index;
  const char* name;
};

// A name is its index written in base 26, 10 or 36 and padded on the left to the full length. For
// letters of length 5, index 12345 = 18 x 676 + 6 x 26 + 21, so the digits are 0, 0, 18, 6, 21 and
// the name is "aasgv". Length 0 gives an empty name for the kinds with letters but "0" for digits.
TEST(SequentialNameTest, WorkedExamples) {
  const SequentialKind L = SequentialKind::Letters;
  const SequentialKind D = SequentialKind::Digits;
  const SequentialKind X = SequentialKind::LettersDigits;
  const SequentialCase cases[] = {
      {L, 3, 0, "aaa"},    {L, 3, 1, "aab"},     {L, 3, 25, "aaz"},      {L, 3, 26, "aba"},
      {L, 3, 27, "abb"},   {L, 3, 675, "azz"},   {L, 3, 676, "baa"},     {L, 3, 17575, "zzz"},
      {L, 5, 0, "aaaaa"},  {L, 5, 1, "aaaab"},   {L, 5, 12345, "aasgv"}, {L, 5, 11881375, "zzzzz"},
      {D, 3, 0, "000"},    {D, 3, 7, "007"},     {D, 3, 42, "042"},      {D, 3, 999, "999"},
      {D, 5, 0, "00000"},  {D, 5, 42, "00042"},  {D, 5, 99999, "99999"}, {X, 3, 0, "000"},
      {X, 3, 9, "009"},    {X, 3, 10, "00a"},    {X, 3, 35, "00z"},      {X, 3, 36, "010"},
      {X, 3, 1295, "0zz"}, {X, 3, 46655, "zzz"}, {L, 0, 0, ""},          {X, 0, 0, ""},
      {D, 0, 0, "0"},
  };
  for (const SequentialCase& c : cases) {
    EXPECT_EQ(SequentialName(c.kind, c.index, c.length), c.name)
        << "kind " << static_cast<int>(c.kind) << " length " << c.length << " index " << c.index;
  }
}

TEST(SequentialNameTest, FirstAndLastIndexForLengthsOneToFive) {
  const struct {
    SequentialKind kind;
    char first;
    char last;
  } kinds[] = {{SequentialKind::Letters, 'a', 'z'},
               {SequentialKind::Digits, '0', '9'},
               {SequentialKind::LettersDigits, '0', 'z'}};
  for (const auto& k : kinds) {
    for (std::int64_t length = 1; length <= 5; ++length) {
      // The dereference needs a count that fits in 64 bits. The largest here is 36^5 = 60466176,
      // so there is a value each time.
      const std::int64_t last = *CandidatePower(SequentialBase(k.kind), length) - 1;
      EXPECT_EQ(SequentialName(k.kind, 0, length), std::string(length, k.first));
      EXPECT_EQ(SequentialName(k.kind, last, length), std::string(length, k.last));
    }
  }
}

TEST(SequentialNameTest, BasesAndLengthsBeyondThirtyTwoBits) {
  EXPECT_EQ(SequentialBase(SequentialKind::Letters), 26);
  EXPECT_EQ(SequentialBase(SequentialKind::Digits), 10);
  EXPECT_EQ(SequentialBase(SequentialKind::LettersDigits), 36);
  // Letters of length 7 run past 2^31 candidates.
  EXPECT_EQ(SequentialName(SequentialKind::Letters, 8031810175, 7), "zzzzzzz");
  // 10^18 - 1 is the last index for 18 digits. A length of 19 could not be counted, as 10^19
  // exceeds the signed 64-bit range.
  EXPECT_EQ(SequentialName(SequentialKind::Digits, 999999999999999999, 18), std::string(18, '9'));
}

// The count is a number of doublings and not of copies: 3 gives 2^3 = 8 copies. Zero and negative
// counts leave the name as it is.
TEST(ApplyRepeatTest, DoublesTheNameRepeatCountTimes) {
  EXPECT_EQ(ApplyRepeat("ab", -1), "ab");
  EXPECT_EQ(ApplyRepeat("ab", 0), "ab");
  EXPECT_EQ(ApplyRepeat("ab", 1), "abab");
  EXPECT_EQ(ApplyRepeat("ab", 2), "abababab");
  EXPECT_EQ(ApplyRepeat("ab", 3), "abababababababab");  // eight copies, sixteen bytes
  EXPECT_EQ(ApplyRepeat("abcde", 2).size(), 20u);
  EXPECT_EQ(ApplyRepeat("", 5), "");
}

// Eight doublings turn "a" into 256 bytes, which already lies within the bounds. Any larger count
// must stop by 512 bytes too, or memory would run out long before 2^40 doublings.
TEST(ApplyRepeatTest, HugeRepeatCountStaysBounded) {
  for (std::int64_t repeat : {std::int64_t{8}, std::int64_t{64}, std::int64_t{1} << 40,
                              std::numeric_limits<std::int64_t>::max()}) {
    const std::string name = ApplyRepeat("a", repeat);
    EXPECT_GT(name.size(), 253u);
    EXPECT_LE(name.size(), 512u);
    EXPECT_EQ(name.find_first_not_of('a'), std::string::npos);
  }
  // Doubling an empty name never makes it longer, so a limit on size alone would not end the loop;
  // the empty case must not run through the whole repeat count.
  EXPECT_EQ(ApplyRepeat("", std::numeric_limits<std::int64_t>::max()), "");
}

// The power is either exact or absent, never wrapped or clamped. 26^13 still fits below 2^63,
// while 26^14 does not and gives nullopt. Base 1 with an exponent of kMax must return without
// multiplying that many times, and 0 to the power -1 has no value because it would divide by zero.
TEST(CandidatePowerTest, ExactOrRefused) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::int64_t base;
    std::int64_t exponent;
    std::optional<std::int64_t> power;
  } cases[] = {
      {26, 2, 676},
      {26, 7, 8031810176},
      {26, 13, 2481152873203736576},
      {26, 14, std::nullopt},
      {10, 18, 1000000000000000000},
      {10, 19, std::nullopt},
      {36, 12, 4738381338321616896},
      {36, 13, std::nullopt},
      {410, 4, 28257610000},
      {2, 62, std::int64_t{1} << 62},
      {2, 63, std::nullopt},
      {26, 0, 1},
      {0, 0, 1},
      {0, 5, 0},
      {1, 1000000000000000000, 1},
      {1, kMax, 1},
      {2, kMax, std::nullopt},
      // A negative exponent: the reciprocal, truncated toward zero. One
      // symbol makes one name at any length; more symbols make none.
      {1, -1, 1},
      {1, kMin, 1},
      {2, -1, 0},
      {26, -1, 0},
      {36, kMin, 0},
      {-1, -1, -1},
      {-1, -2, 1},
      {0, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CandidatePower(c.base, c.exponent), c.power) << c.base << "^" << c.exponent;
  }
}

// The index is written in base n, n being the number of symbols, and only the last width digits
// are kept. With "01" and width 5 there are 32 names, so index 32 starts again at "00000" and 37 =
// 32 + 5 gives "00101". Symbols count by position even when equal: in "aab", index 5 = 1 x 3 + 2
// takes the second "a" and then "b". A width of zero or less gives an empty name.
TEST(CustomNameTest, WorkedExamples) {
  const Strings abc2 = {"aa", "ab", "ac", "ba", "bb", "bc", "ca", "cb", "cc"};
  for (std::int64_t i = 0; i < 9; ++i) EXPECT_EQ(CustomName("abc", i, 2), abc2[i]) << i;

  const struct {
    const char* symbols;
    std::int64_t width;
    std::int64_t index;
    const char* name;
  } cases[] = {
      {"abc", 4, 5, "aabc"},
      {"abc", 4, 80, "cccc"},
      {"0123456789", 5, 42, "00042"},
      {"01", 5, 31, "11111"},
      {"01", 5, 32, "00000"},
      {"01", 5, 37, "00101"},
      {"abcdefghijklmnopqrstuvwxyz", 5, 99, "aaadv"},
      {"aab", 2, 0, "aa"},
      {"aab", 2, 1, "aa"},
      {"aab", 2, 3, "aa"},
      {"aab", 2, 4, "aa"},
      {"aab", 2, 5, "ab"},
      {"x", 3, 0, "xxx"},
      {"x", 3, 7, "xxx"},
      {"abc", 0, 0, ""},
      {"abc", -2, 4, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CustomName(c.symbols, c.index, c.width), c.name)
        << c.symbols << " W=" << c.width << " index " << c.index;
  }
}

TEST(CustomCharsetTest, SearchSymbolsAreLowerCasedBytesOfCodePage936) {
  EXPECT_EQ(CustomCharsetSymbols("ABC"), "abc");
  EXPECT_EQ(CustomName(CustomCharsetSymbols("ABC"), 8, 2), "cc");
  // One double-byte character is two symbols.
  const std::string symbols = CustomCharsetSymbols("a未");
  // Three symbols in all, so names are counted in base 3, and a name may hold one byte of the pair
  // without the other.
  EXPECT_EQ(symbols, "a\xCE\xB4");
  EXPECT_EQ(CustomCharsetSymbols(""), "");
}

// The preview lists indexes 0 to 99 at width 5. With 36 symbols, 99 = 2 x 36 + 27, and symbol 27
// is "r", hence "0002r".
TEST(CustomCharsetTest, PreviewShowsOneHundredNamesAsTyped) {
  const Strings digits = CustomCharsetPreview("0123456789");
  ASSERT_EQ(digits.size(), 100u);
  EXPECT_EQ(digits.front(), "00000");
  EXPECT_EQ(digits[42], "00042");
  EXPECT_EQ(digits.back(), "00099");

  const Strings alnum = CustomCharsetPreview("0123456789abcdefghijklmnopqrstuvwxyz");
  ASSERT_EQ(alnum.size(), 100u);
  EXPECT_EQ(alnum.back(), "0002r");

  // Capitals stay as typed; two symbols give only 32 distinct names.
  const Strings two = CustomCharsetPreview("AB");
  ASSERT_EQ(two.size(), 100u);
  EXPECT_EQ(two[1], "AAAAB");
  // Two symbols at width 5 give 2^5 = 32 names, so index 32 wraps round to the first. The preview
  // still fills its hundred lines with repeats.
  EXPECT_EQ(two[32], two[0]);

  // A Chinese character is two symbols; whole it converts back to itself.
  const Strings chinese = CustomCharsetPreview("未");
  ASSERT_EQ(chinese.size(), 100u);
  // Index 0 repeats the first symbol, here the first byte of the character alone, five times. The
  // expected text goes through the same converter, so the check holds whatever that converter
  // makes of the bytes.
  EXPECT_EQ(chinese[0], AnsiToUtf8("\xCE\xCE\xCE\xCE\xCE"));

  // Without symbols there is no base to count in, so the list is empty rather than a hundred empty
  // names.
  EXPECT_TRUE(CustomCharsetPreview("").empty());
}

// Only the pair CR LF ends a line; a lone CR or LF stays inside the word. Spaces are kept, and
// blank lines count as empty words, so text ending in a line break has one more empty word at its
// end, and empty text is one empty word.
TEST(ParseWordListTest, OneLowerCasedEntryPerCrLfLine) {
  const struct {
    const char* text;
    Strings words;
  } cases[] = {
      {"Foo\r\nbar\r\n", {"foo", "bar", ""}}, {"", {""}},         {"a\nb\rc", {"a\nb\rc"}},
      {" ab \r\n\r\nab", {" ab ", "", "ab"}}, {"\r\n", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseWordList(c.text), c.words) << c.text;
  EXPECT_EQ(ParseWordList("未注册\r\nX"), (Strings{Utf8ToAnsi("未注册"), "x"}));
}

// Line breaks are removed before the commas are looked at, so "b\r\nc" is the one syllable "bc".
// Empty entries and spaces survive. The last case needs lower-casing by character, since folding
// ASCII bytes would leave \xC3\x84 unchanged.
TEST(ParseSyllableListTest, LineBreaksJoinAndCommasSeparate) {
  const struct {
    const char* text;
    Strings syllables;
  } cases[] = {
      {"Ba", {"ba"}},
      {"a,b\r\nc", {"a", "bc"}},
      {"a,,b", {"a", "", "b"}},
      {"", {""}},
      {",a, b,", {"", "a", " b", ""}},
      {"\xC3\x84n", {Utf8ToAnsi("\xC3\xA4n")}},  // wide lower-casing: Ä -> ä
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSyllableList(c.text), c.syllables) << c.text;
}

// A name that two runs of syllables spell is first spelt by the smaller
// index, the earlier syllables first.
TEST(FirstSpellingTest, OnlyTheSmallestIndexOfANameIsItsFirstSpelling) {
  // Where one syllable ends and the next begins is what can vary: "aba" splits as a + ba (0 x 3 +
  // 2 = 2) or as ab + a (1 x 3 + 0 = 3), so index 3 is the repeat. "abab" splits into two entries
  // in one way only, which is index 4.
  const std::vector<std::string> syllables = {"a", "ab", "ba"};
  const struct {
    std::int64_t index;  // base 3, the first syllable first
    bool first;
  } cases[] = {
      {0, true},   // a a
      {2, true},   // a ba: "aba"
      {3, false},  // ab a: "aba" again
      {4, true},   // ab ab
      {8, true},   // ba ba
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstSpelling(syllables, c.index, 2), c.first) << c.index;
  }
  // Three syllables: "a ab a" = "aaba" = "a a ba" (index 0*9+0*3+2 = 2).
  EXPECT_FALSE(FirstSpelling(syllables, 0 * 9 + 1 * 3 + 0, 3));
  EXPECT_TRUE(FirstSpelling(syllables, 2, 3));
}

// The index is written in base 410 with the first syllable as the highest digit: 410 = 1 x 410 + 0
// gives "ai" + "a". The last index for k syllables is 410^k - 1, which for k = 4 no longer fits in
// 32 bits.
TEST(SyllableNameTest, DefaultListExamples) {
  const Strings syllables = ParseSyllableList(DefaultSyllableList);
  ASSERT_EQ(syllables.size(), 410u);
  const struct {
    std::int64_t k;
    std::int64_t index;
    const char* name;
  } cases[] = {
      {1, 0, "a"},           {1, 409, "zuo"},  {2, 0, "aa"},
      {2, 1, "aai"},         {2, 409, "azuo"}, {2, 410, "aia"},
      {2, 168099, "zuozuo"}, {3, 0, "aaa"},    {4, 28257609999, "zuozuozuozuo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SyllableName(syllables, c.index, c.k), c.name) << "k=" << c.k << " " << c.index;
  }
}

// An empty entry counts as a digit like any other. In base 3, index 1 is "a" + "", index 4 is "" +
// "", and index 8 is "b" + "b".
TEST(SyllableNameTest, EmptyEntriesStayInTheName) {
  const Strings syllables = ParseSyllableList("a,,b");
  EXPECT_EQ(SyllableName(syllables, 1, 2), "a");
  EXPECT_EQ(SyllableName(syllables, 4, 2), "");
  EXPECT_EQ(SyllableName(syllables, 8, 2), "bb");
  EXPECT_EQ(SyllableName({""}, 0, 5), "");
}

TEST(DefaultSyllableListTest, HoldsTheDesignedOrder) {
  std::vector<std::string> syllables;
  ASSERT_EQ(SplitText(DefaultSyllableList, ",", 0, syllables), 1);
  ASSERT_EQ(syllables.size(), 410u);
  // A set drops repeats, so an equal size shows that no syllable occurs twice.
  EXPECT_EQ(std::set<std::string>(syllables.begin(), syllables.end()).size(), 410u);
  const std::string text = DefaultSyllableList;
  EXPECT_EQ(text.rfind("a,ai,an,", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 7), "zun,zuo");
  // A space, capital or line break in the list would end up in names or join two syllables, so
  // only lower-case letters and commas may occur.
  EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyz,"), std::string::npos);

  // Alphabetical but for five places.
  const std::set<std::string> outOfPlace = {"den", "lv", "lve", "nv", "nve", "nuo"};
  for (std::size_t i = 1; i < syllables.size(); ++i) {
    if (syllables[i - 1] > syllables[i]) {
      EXPECT_TRUE(outOfPlace.count(syllables[i - 1])) << syllables[i - 1] << " " << syllables[i];
    }
  }
  // The loop above allows these entries to be out of order but would also accept a fully sorted
  // list. Searching for the runs pins the order itself, and the commas at both ends make each
  // match cover whole syllables. A changed order would give every later index another name.
  const std::string runs[] = {",de,den,dei,deng,", ",lu,lv,luan,lue,lve,lun,luo,",
                              ",nu,nv,nuan,nve,nuo,nun,o,"};
  for (const std::string& run : runs) EXPECT_NE(text.find(run), std::string::npos) << run;
}

}  // namespace
}  // namespace kestrune
