// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "checkd/names/NameRules.h"
#include "checkd/names/PublicSuffix.h"
#include "generators/DefaultSyllableList.h"
#include "generators/Jobs.h"
#include "platform/CodePage.h"
#include "platform/CoreMessages.h"
#include "support/DemoService.h"
#include "support/ScriptedServer.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

using test::DemoService;
using test::SearchHarness;
using test::WaitUntil;

// Where the demo service puts a row: listed names are registered, and a name
// it refuses as invalid or not registrable (213: "bj.cn" is where names are
// registered, not one) is a failed check, kept with the registered rows.
bool DemoRegistered(const std::string& name, const std::string& type) {
  std::string fq = name + "." + type;
  const NameCheck check = NormaliseQueryName(fq);
  if (!check.valid || !CheckRegistrable(check.name).registrable) return true;
  // Rows keep a prefix's capitals ("Xbaba" in the pinyinTwoOfOwn case), while the lookup below
  // compares exact text, so the copy is folded first. The cast to unsigned char matters because
  // names hold 8-bit bytes, and std::tolower is undefined for a negative char.
  std::transform(fq.begin(), fq.end(), fq.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return test::DemoRegisteredNames().count(fq) > 0;
}

// The vector starts with one empty piece and each separator opens another, so n separators give n
// + 1 pieces. Empty text gives one empty piece, and two separators in a row leave an empty piece
// between them.
std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == at) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// Starts from one empty name and, once per position, extends every name by every character, so the
// last character changes fastest: "ab" with length 2 gives aa, ab, ba, bb. Tail depends on this
// order to cut off the names that a resumed search skips. Length 0 leaves the single empty name.
std::vector<std::string> AllNames(const std::string& alphabet, int length) {
  std::vector<std::string> names{""};
  for (int i = 0; i < length; ++i) {
    std::vector<std::string> longer;
    for (const auto& n : names)
      for (char c : alphabet) longer.push_back(n + c);
    names = longer;
  }
  return names;
}

// Every candidate x type gives exactly one row, in the list the demo registry
// selects, with the byte length of its name.
void ExpectRowsFor(const SearchHarness& h, const std::vector<std::string>& names,
                   const std::vector<std::string>& types) {
  // Counts rather than a set, because a candidate may occur twice: "bar" stands twice in the words
  // case, so {"barbar", type} must be seen exactly twice.
  std::map<std::pair<std::string, std::string>, int> expected;
  for (const auto& n : names)
    for (const auto& t : types) ++expected[{n, t}];
  std::map<std::pair<std::string, std::string>, int> seen;
  for (ListId id : {ListId::Unregistered, ListId::Registered}) {
    for (const auto& row : h.Rows(id)) {
      ++seen[{row.name, row.domainType}];
      EXPECT_EQ(id == ListId::Registered, DemoRegistered(row.name, row.domainType))
          << row.name << "." << row.domainType;
      EXPECT_EQ(row.Length(), static_cast<std::int64_t>(row.name.size()));
    }
  }
  // One comparison catches a lost row, an extra row and a row recorded too often. Workers finish
  // in no fixed order, so the order of the rows is left out of the check.
  EXPECT_EQ(seen, expected);
}

struct JobCase {
  const char* label;
  int mode;
  int charType;
  std::map<Field, std::string> fields;
  // Counted from zero: choice 0 makes names of one syllable, choice 1 names of two.
  int syllableChoice;
  std::vector<std::string> names;  // the candidate names (prefix + core + suffix), 8-bit
};

// GoogleTest finds this function by argument-dependent lookup and prints the label for a failing
// parameter instead of a dump of the struct's bytes.
void PrintTo(const JobCase& c, std::ostream* os) {
  *os << c.label;
}

class JobsEndToEnd : public ::testing::TestWithParam<JobCase> {};

TEST_P(JobsEndToEnd, EveryCandidateAndTypeGivesOneRow) {
  const JobCase& c = GetParam();
  DemoService service;
  SearchHarness h(service.HostPort());
  h.window.SetSelection(Choice::SearchMode, c.mode);
  h.window.SetSelection(Choice::CharacterType, c.charType);
  h.window.SetSelection(Choice::SyllableCount, c.syllableChoice);
  h.window.SetField(Field::ThreadCount, "8");
  // Set before the loop over the case's own fields, so that a case such as pinyinTwoOfOwn can
  // replace the default list. Moving it below the loop would overwrite that case's text.
  h.window.SetField(Field::SyllableText, DefaultSyllableList);
  for (const auto& [field, text] : c.fields) h.window.SetField(field, text);
  h.RunToEnd();

  // Read back from the window, so a case that names no domain types is checked against the
  // window's default ones.
  const auto types = ParseDomainTypes(h.window.FieldText(Field::DomainTypes));
  ExpectRowsFor(h, c.names, types);
  // For alnum1Resumed this is 6 names x 2 types = 12, while the full search has 36 x 2 = 72. The
  // check on the total below is therefore a lower bound and not an equality.
  const auto total = static_cast<std::int64_t>(c.names.size() * types.size());
  ASSERT_FALSE(h.window.Totals().empty());
  EXPECT_GE(h.window.Totals().back(), total);  // a resumed search still shows the whole count
  EXPECT_TRUE(h.window.StartEnabled());
  EXPECT_FALSE(h.window.StopEnabled());
  EXPECT_TRUE(h.window.Messages().empty());
}

// Each doubling appends the core to itself, so 2 doublings make four copies. Prefix and suffix go
// on afterwards and are not repeated: "a" with prefix "p" and 2 doublings becomes "paaaa".
std::vector<std::string> Wrap(std::vector<std::string> cores, const std::string& prefix,
                              const std::string& suffix, int doublings = 0) {
  for (auto& core : cores) {
    for (int i = 0; i < doublings; ++i) core += core;
    core = prefix + core + suffix;
  }
  return cores;
}

// The index must not exceed the size of the vector, or the first iterator would lie past the end.
std::vector<std::string> Tail(std::vector<std::string> v, std::size_t from) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.end()};
}

// The lambda turns each label into a test name, so labels must be unique and hold only letters,
// digits and underscores. In alnum1Resumed, 61 finished checks over two types give 61 / 2 = 30, so
// the search goes on at name 30, "u", with both its types, and six names remain. In pinyinTwoOfOwn
// the line break joins "c" and "d", giving the syllables "ba", "" and "cd"; their 3 x 3 pairs
// spell "ba" and "cd" twice each, and both copies stay. Names are lower-cased but the prefix "X"
// is not.
INSTANTIATE_TEST_SUITE_P(
    Modes, JobsEndToEnd,
    ::testing::Values(
        JobCase{"letters2",
                0,
                0,
                {{Field::NameLength, "2"}},
                0,
                AllNames("abcdefghijklmnopqrstuvwxyz", 2)},
        JobCase{"digits2Wrapped",
                0,
                1,
                {{Field::NameLength, "2"},
                 {Field::Prefix, "my"},
                 {Field::Suffix, "x"},
                 {Field::DomainTypes, "com"}},
                0,
                Wrap(AllNames("0123456789", 2), "my", "x")},
        JobCase{
            "alnum1Resumed",
            0,
            2,
            {{Field::NameLength, "1"}, {Field::DomainTypes, "com|net"}, {Field::ResumeCount, "61"}},
            0,
            Tail(AllNames("0123456789abcdefghijklmnopqrstuvwxyz", 1), 30)},
        JobCase{"lettersRepeated",
                0,
                0,
                {{Field::NameLength, "1"}, {Field::RepeatCount, "2"}, {Field::Prefix, "p"}},
                0,
                Wrap(AllNames("abcdefghijklmnopqrstuvwxyz", 1), "p", "", 2)},
        JobCase{"lettersLength0", 0, 0, {{Field::NameLength, "0"}}, 0, {""}},
        JobCase{"digitsLength0", 0, 1, {{Field::NameLength, "0"}}, 0, {"0"}},
        JobCase{
            "custom",
            0,
            3,
            {{Field::NameLength, "2"}, {Field::CustomCharset, "AB"}, {Field::DomainTypes, "com"}},
            0,
            {"aa", "ab", "ba", "bb"}},
        JobCase{"customRepeat",
                0,
                3,
                {{Field::NameLength, "2"}, {Field::CustomCharset, "ab"}, {Field::RepeatCount, "1"}},
                0,
                {"aaaa", "abab", "baba", "bbbb"}},
        JobCase{"words",
                1,
                0,
                {{Field::WordList, "Foo\r\nbar\r\n  ab \r\nbar"}, {Field::RepeatCount, "1"}},
                0,
                {"foofoo", "barbar", "  ab   ab ", "barbar"}},
        JobCase{"emptyWords", 1, 0, {{Field::WordList, ""}}, 0, {""}},
        JobCase{"pinyinDefault", 3, 0, {}, 0, Split(DefaultSyllableList, ',')},
        JobCase{
            "pinyinTwoOfOwn",
            3,
            0,
            {{Field::SyllableText, "Ba,,c\r\nd"}, {Field::Prefix, "X"}, {Field::DomainTypes, "cn"}},
            1,
            Wrap({"baba", "ba", "bacd", "ba", "", "cd", "cdba", "cd", "cdcd"}, "X", "")}),
    [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.label); });

TEST(JobsTest, PinyinShowsTheDesignedTotalsAndWritesItsSyllableCount) {
  // Totals only: the workers are released by Stop right after the first fill.
  DemoService service;
  // Each total is 410 syllables to the power choice + 1, times two domain types: 410 x 2 = 820,
  // 410 x 410 x 2 = 336200, and 410^4 x 2 for choice 3. The LL suffixes give all three pairs one
  // type, which the braced list needs in a range-for.
  for (const auto& [choice, total] :
       {std::pair{0, 820LL}, std::pair{1, 336200LL}, std::pair{3, 2LL * 28257610000LL}}) {
    SearchHarness h(service.HostPort());
    h.window.SetSelection(Choice::SearchMode, 3);
    h.window.SetSelection(Choice::SyllableCount, choice);
    h.window.SetField(Field::SyllableText, DefaultSyllableList);
    // With a single worker the candidates are taken in index order, which the check of rows[0]
    // below relies on.
    h.window.SetField(Field::ThreadCount, "1");
    h.session->Start();
    ASSERT_TRUE(WaitUntil([&] { return h.lists.Count(ListId::Unregistered) > 0; }));
    h.session->Stop();
    // Stop does not wait for a check that is still under way, so the rows are read only once the
    // session is idle.
    ASSERT_TRUE(h.session->WaitIdle(std::chrono::seconds(30)));
    EXPECT_EQ(h.window.Totals().front(), total);
    const auto rows = h.Rows(ListId::Unregistered);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].name, std::string(choice + 1, 'a'));  // index 0: the first syllable k times
  }
}

// The refusal comes before a total is shown or a query is sent. Unlike the refused texts that hand
// Start back, it leaves the session in the Running state with Stop as the enabled button.
TEST(JobsTest, EmptyCustomDefinitionShowsTheMessageAndStartsNothing) {
  DemoService service;
  SearchHarness h(service.HostPort());
  h.window.SetSelection(Choice::CharacterType, 3);
  h.window.SetField(Field::CustomCharset, "");
  h.RunToEnd();
  ASSERT_EQ(h.window.Messages().size(), 1u);
  EXPECT_EQ(h.window.Messages()[0].text, "没有自定义字符!");
  EXPECT_EQ(h.window.Messages()[0].style, MessageStyle::Plain);
  EXPECT_TRUE(h.window.Totals().empty());
  EXPECT_FALSE(h.window.StartEnabled());
  EXPECT_TRUE(h.window.StopEnabled());
  EXPECT_EQ(h.session->State(), Running);
  EXPECT_EQ(service.Server().GetStats().queries, 0u);
}

// One symbol makes exactly one name at any length, since 1 to any power is 1, so a limit on the
// number of candidates would let this search through. The length itself has to be refused before a
// name of 10^18 bytes is built.
TEST(JobsTest, OneSymbolWithAHugeLengthIsRefusedBeforeAnyNameIsBuilt) {
  DemoService service;
  SearchHarness h(service.HostPort());
  h.window.SetSelection(Choice::CharacterType, 3);
  h.window.SetField(Field::CustomCharset, "a");
  h.window.SetField(Field::NameLength, "1000000000000000000");
  h.RunToEnd();
  ASSERT_EQ(h.window.Messages().size(), 1u);
  EXPECT_EQ(h.window.Messages()[0].text, Text(CoreMessage::NameLengthTooLarge));
  EXPECT_EQ(service.Server().GetStats().queries, 0u);
}

// 26 to the power -2 is 1/676, which truncates to 0 candidates. The search still shows its total,
// once, and then ends without a query.
TEST(JobsTest, NegativeLengthEndsAtOnceWithATotalOfZero) {
  DemoService service;
  SearchHarness h(service.HostPort());
  h.window.SetField(Field::NameLength, "-2");
  h.RunToEnd();
  EXPECT_EQ(h.window.Totals(), std::vector<std::int64_t>{0});
  EXPECT_TRUE(h.window.StartEnabled());
  EXPECT_EQ(service.Server().GetStats().queries, 0u);
}

// A service that drops some connections and answers others with garbage:
// names holding "z" never get an answer, names holding "y" get a reply
// without an answer code, the rest are answered; every name is free.
TEST(JobsTest, FailuresLandInTheRegisteredListWithTheirCodesAndNothingIsLost) {
  test::ScriptedServer server([](test::ScriptedConnection& c) {
    const std::string request = c.ReadRequest();
    const auto at = request.find("area_domain=");
    // Takes the text between "area_domain=", which is 12 characters long, and the next space,
    // where the request target ends.
    const std::string name = request.substr(at + 12, request.find(' ', at) - at - 12);
    if (name.find('z') != std::string::npos) return c.Close();
    const std::string body = name.find('y') != std::string::npos
                                 ? std::string("<html>garbage</html>")
                                 : "<original>210 : " + name + " is free";
    // Content-Length is the exact size of the body, so the client can tell a complete reply from
    // one that was cut short.
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  SearchHarness h(server.HostPort());
  h.window.SetField(Field::NameLength, "1");
  h.window.SetField(Field::ThreadCount, "6");
  h.RunToEnd();

  std::map<std::string, int> resultOf;
  for (ListId id : {ListId::Unregistered, ListId::Registered}) {
    for (const auto& row : h.Rows(id)) {
      // emplace returns false in second when the key is already there, so a name recorded twice
      // fails here even if its two rows are in different lists.
      EXPECT_TRUE(resultOf.emplace(row.name + "." + row.domainType, row.result).second)
          << "twice: " << row.name << "." << row.domainType;
      EXPECT_EQ(id == ListId::Unregistered, row.result == NotRegistered);
    }
  }
  // 26 letters x 2 domain types.
  ASSERT_EQ(resultOf.size(), 52u);
  for (const auto& [name, result] : resultOf) {
    const int expected = name[0] == 'z'   ? static_cast<int>(ReceiveFailed)
                         : name[0] == 'y' ? static_cast<int>(Unrecognised)
                                          : static_cast<int>(NotRegistered);
    EXPECT_EQ(result, expected) << name;
  }
  // Each z name was tried four times.
  EXPECT_EQ(server.ConnectionCount(), 24 * 2 + 2 * 4 + 2);
}

TEST(JobsTest, AStartRightAfterStopKeepsTheOlderWorkersOnTheirOwnSettings) {
  CheckServerOptions slow;
  // The delay keeps queries of the first search under way while Stop, the new settings and the
  // second Start follow.
  slow.latencyMs = 150;
  DemoService service(slow);
  SearchHarness h(service.HostPort());
  h.window.SetField(Field::NameLength, "1");
  h.window.SetField(Field::ThreadCount, "4");
  h.window.SetField(Field::Prefix, "a-");
  h.window.SetField(Field::DomainTypes, "com");
  h.session->Start();
  ASSERT_TRUE(WaitUntil([&] { return h.window.Dones().size() >= 4; }));
  h.session->Stop();

  // No wait for idle comes before this change: older workers may still be running while the fields
  // are rewritten. Had they read the window instead of their own settings, an "a-" row could carry
  // the type "cn".
  h.window.SetField(Field::Prefix, "b-");
  h.window.SetField(Field::DomainTypes, "cn");
  h.window.SetField(Field::ThreadCount, "26");
  h.RunToEnd();

  int older = 0, newer = 0;
  for (ListId id : {ListId::Unregistered, ListId::Registered}) {
    for (const auto& row : h.Rows(id)) {
      if (row.name.rfind("a-", 0) == 0) {
        ++older;
        EXPECT_EQ(row.domainType, "com");
      } else {
        ++newer;
        EXPECT_EQ(row.name.rfind("b-", 0), 0u);
        EXPECT_EQ(row.domainType, "cn");
      }
    }
  }
  // 26 letters x 1 type: work left over from the first search must not take the place of a new
  // candidate.
  EXPECT_EQ(newer, 26);
  EXPECT_LE(older, 8);  // at most the workers alive around the Stop
  EXPECT_TRUE(h.window.StartEnabled());
}

}  // namespace
}  // namespace kestrune
