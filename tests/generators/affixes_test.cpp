// SPDX-License-Identifier: GPL-3.0-or-later
// Several prefixes and suffixes: every name of a mode with every prefix and,
// for each prefix, every suffix; how a candidate index picks them, how the
// checks are counted and where a resumed search starts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "generators/Jobs.h"
#include "support/DemoService.h"

namespace kestrune {
namespace {

using test::DemoService;
using test::FakeWindow;
using test::SearchHarness;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(AffixesTest, AnIndexRunsOverTheCoreThenThePrefixThenTheSuffix) {
  const struct {
    std::int64_t index, prefixes, suffixes;
    std::int64_t core;
    std::size_t prefix, suffix;
  } cases[] = {
      {0, 1, 1, 0, 0, 0},
      {7, 1, 1, 7, 0, 0},  // one of each: the index is the core
      {0, 2, 3, 0, 0, 0},
      {1, 2, 3, 0, 0, 1},  // the suffix turns fastest
      {3, 2, 3, 0, 1, 0},
      {5, 2, 3, 0, 1, 2},  // then the prefix
      {6, 2, 3, 1, 0, 0},
      {kMax, 1, 1, kMax, 0, 0},  // then the core
      {kMax, 7, 1, kMax / 7, kMax % 7, 0},
  };
  for (const auto& c : cases) {
    const AffixedIndex at = SplitCandidateIndex(c.index, c.prefixes, c.suffixes);
    EXPECT_EQ(at.core, c.core) << c.index;
    EXPECT_EQ(at.prefix, c.prefix) << c.index;
    EXPECT_EQ(at.suffix, c.suffix) << c.index;
  }
}

TEST(AffixesTest, CountsTheCombinationsAndRefusesWhatPassesTheRange) {
  EXPECT_EQ(AffixedCount(5, 1, 1), 5);
  EXPECT_EQ(AffixedCount(5, 2, 3), 30);
  EXPECT_EQ(AffixedCount(0, 1000, 1000), 0);
  EXPECT_EQ(AffixedCount(kMax, 1, 1), kMax);
  EXPECT_EQ(AffixedCount(std::nullopt, 1, 1), std::nullopt);
  EXPECT_EQ(AffixedCount(kMax / 2 + 1, 2, 1), std::nullopt);
  EXPECT_EQ(AffixedCount(1, std::int64_t{1} << 32, std::int64_t{1} << 31), std::nullopt);
}

std::vector<std::string> Texts(int count, const std::string& stem) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(stem + std::to_string(i));
  return texts;
}

TEST(AffixesTest, CountChecksMultipliesByEveryPrefixAndSuffix) {
  const struct {
    const char* label;
    int mode;
    std::map<Field, std::string> fields;
    int prefixes, suffixes;
    std::optional<std::int64_t> checks;
  } cases[] = {
      {"letters", 0, {{Field::NameLength, "2"}, {Field::DomainTypes, "com,cn"}}, 2, 3, 676 * 6 * 2},
      // 5 checks skipped: the resume starts at candidate 2, as a worker does.
      {"resumed",
       0,
       {{Field::NameLength, "2"}, {Field::DomainTypes, "com,cn"}, {Field::ResumeCount, "5"}},
       2,
       3,
       (676 * 6 - 2) * 2},
      {"words", 1, {{Field::WordList, "a\r\nb\r\nc"}, {Field::DomainTypes, "com"}}, 1, 2, 6},
      {"single alone", 2, {{Field::SingleName, "abc"}, {Field::DomainTypes, "com,cn"}}, 1, 1, 2},
      {"single affixed", 2, {{Field::SingleName, "abc"}, {Field::DomainTypes, "com,cn"}}, 2, 1, 4},
      // 26^13 is about 2.5e18: three prefixes stay below 2^63, four do not,
      // and neither do three with two types.
      {"largest",
       0,
       {{Field::NameLength, "13"}, {Field::DomainTypes, "com"}},
       3,
       1,
       std::int64_t{2481152873203736576} * 3},
      {"prefixes overflow",
       0,
       {{Field::NameLength, "13"}, {Field::DomainTypes, "com"}},
       4,
       1,
       std::nullopt},
      {"types overflow",
       0,
       {{Field::NameLength, "13"}, {Field::DomainTypes, "com,cn"}},
       1,
       3,
       std::nullopt},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    window.SetSelection(Choice::SearchMode, c.mode);
    window.SetField(Field::ThreadCount, "4");
    for (const auto& [field, text] : c.fields) window.SetField(field, text);
    window.SetFieldTexts(Field::Prefix, Texts(c.prefixes, "p"));
    window.SetFieldTexts(Field::Suffix, Texts(c.suffixes, "s"));
    const CheckCount count = CountChecks(window, nullptr);
    EXPECT_EQ(count.checks, c.checks) << c.label;
    EXPECT_EQ(count.refusal.empty(), c.checks.has_value()) << c.label;
  }
}

std::set<std::string> RowNames(const SearchHarness& h) {
  std::set<std::string> names;
  for (ListId id : {ListId::Unregistered, ListId::Registered}) {
    for (const ResultRow& row : h.Rows(id)) {
      EXPECT_TRUE(names.insert(row.name + "." + row.domainType).second) << row.name;
    }
  }
  return names;
}

TEST(AffixesTest, EveryCombinationIsCheckedOnceFromTheResumePointOn) {
  const struct {
    const char* label;
    int mode;
    std::map<Field, std::string> fields;
    std::vector<std::string> prefixes, suffixes;
    std::set<std::string> checked;
    std::int64_t total;  // the whole search's checks, shown also when resumed
  } cases[] = {
      // Candidates: xab xab1 yab yab1 xcd xcd1 ycd ycd1; 5 checks done is
      // candidate 2 on.
      {"words resumed",
       1,
       {{Field::WordList, "ab\r\ncd"}, {Field::DomainTypes, "com,net"}, {Field::ResumeCount, "5"}},
       {"x", "y"},
       {"", "1"},
       {"yab.com", "yab.net", "yab1.com", "yab1.net", "xcd.com", "xcd.net", "xcd1.com", "xcd1.net",
        "ycd.com", "ycd.net", "ycd1.com", "ycd1.net"},
       16},
      {"single",
       2,
       {{Field::SingleName, "abc"}, {Field::DomainTypes, "com"}},
       {"", "my"},
       {""},
       {"abc.com", "myabc.com"},
       2},
  };
  for (const auto& c : cases) {
    DemoService service;
    SearchHarness h(service.HostPort());
    h.window.SetSelection(Choice::SearchMode, c.mode);
    h.window.SetField(Field::ThreadCount, "3");
    for (const auto& [field, text] : c.fields) h.window.SetField(field, text);
    h.window.SetFieldTexts(Field::Prefix, c.prefixes);
    h.window.SetFieldTexts(Field::Suffix, c.suffixes);
    h.RunToEnd();
    EXPECT_EQ(RowNames(h), c.checked) << c.label;
    EXPECT_EQ(h.window.Totals().back(), c.total) << c.label;
    EXPECT_TRUE(h.window.Messages().empty()) << c.label;
  }
}

}  // namespace
}  // namespace kestrune
