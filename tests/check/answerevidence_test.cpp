// SPDX-License-Identifier: GPL-3.0-or-later
#include "check/AnswerEvidence.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using Field = std::optional<std::string>;

// Pins down how the details in brackets at the end of a service's answer are split into fields,
// and which strings count as dates. The first test runs a table of answer texts through
// ParseAnswerEvidence and compares each field of the result. A malformed or missing item leaves
// only its own field empty, and the rest of the group is still read. The second test calls
// IsEvidenceDate directly, with the kinds of malformed dates that the table expects to be left
// out.
TEST(AnswerEvidence, ReadsTheLastGroupsFields) {
  const struct {
    const char* text;
    // The first item, up to the first semicolon and without outer spaces; commas stay in it, as in
    // "cache, rdap h". A plain string, so no group and an empty group both give "".
    const char* source;
    // Unset when the item is missing, blank or malformed: "created 1996-5-12" gives nothing. Of
    // two items with the same name the first wins, so registrar B is kept and C ignored.
    Field registrar, created, expires;
    // Split at commas with blank parts dropped: "a,, b ," gives "a" and "b".
    std::vector<std::string> status;
    // Takes a date or the word "unknown"; "soon" and 2027-00-09 leave it unset.
    Field dropping;
  } cases[] = {
      {"abc.com is registered (rdap rdap.verisign.com; registrar Example Inc.; created "
       "1996-05-12; expires 2027-05-11; status clientTransferProhibited, serverDeleteProhibited)",
       "rdap rdap.verisign.com",
       "Example Inc.",
       "1996-05-12",
       "2027-05-11",
       {"clientTransferProhibited", "serverDeleteProhibited"},
       std::nullopt},
      {"old.com is registered (rdap rdap.verisign.com; registrar X; created 2001-02-03; expires "
       "2026-11-30; status redemptionPeriod; dropping 2027-01-09)",
       "rdap rdap.verisign.com",
       "X",
       "2001-02-03",
       "2026-11-30",
       {"redemptionPeriod"},
       "2027-01-09"},
      {"gone.com is registered (whois whois.example; status pendingDelete; dropping unknown)",
       "whois whois.example",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"pendingDelete"},
       "unknown"},
      {"abc.cn is available (demo data)",
       "demo data",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {},
       std::nullopt},
      {"x.com is registered (cache, rdap h; registrar R)",
       "cache, rdap h",
       "R",
       std::nullopt,
       std::nullopt,
       {},
       std::nullopt},
      // An older service: a phrase without a group, or a name holding a
      // parenthesis and nothing closing it.
      {"abc.com is registered", "", std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt},
      {"a(b.com is registered", "", std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt},
      {"", "", std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt},
      // The last group counts; fields out of order, unknown or named twice.
      {"x.com (old; registrar A) is registered (zone com; expires 2030-01-01; price 5; registrar "
       "B; registrar C; created 2001-01-01)",
       "zone com",
       "B",
       "2001-01-01",
       "2030-01-01",
       {},
       std::nullopt},
      // Values not of their form are left out; spaces around items do not count.
      {"x.com is registered ( dns ;created 1996-5-12;  expires 2027-13-01 ; dropping soon; "
       "status ; registrar  )",
       "dns",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {},
       std::nullopt},
      {"x.com is registered (rdap h; created 1996-05-32; expires 19960512xx; dropping 2027-00-09)",
       "rdap h",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {},
       std::nullopt},
      // Empty status values and a group with nothing in it.
      {"x.com is registered (rdap h; status a,, b ,)",
       "rdap h",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"a", "b"},
       std::nullopt},
      {"x.com is registered ()", "", std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt},
      // Code page 936 text keeps its bytes: 0xB0 0xA1 is one character.
      {"\xB0\xA1.cn is registered (whois w; registrar \xB0\xA1 Ltd)",
       "whois w",
       "\xB0\xA1 Ltd",
       std::nullopt,
       std::nullopt,
       {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing row by its text, as the expectations in the loop are the same for each.
    SCOPED_TRACE(c.text);
    const AnswerEvidence e = ParseAnswerEvidence(c.text);
    EXPECT_EQ(e.source, c.source);
    EXPECT_EQ(e.registrar, c.registrar);
    EXPECT_EQ(e.created, c.created);
    EXPECT_EQ(e.expires, c.expires);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.dropping, c.dropping);
  }
}

// The accepted and refused rows together bound the month to 01 to 12 and the day to 01 to 31. No
// row has a day too large for its month, such as 02-30, so that case is not settled here.
TEST(AnswerEvidence, DatesAreYearMonthDay) {
  for (const char* date : {"1996-05-12", "2027-12-31", "0001-01-01"}) {
    EXPECT_TRUE(IsEvidenceDate(date)) << date;
  }
  // "+996-05-12" has the right length and dashes, and a number parser that takes a sign would let
  // it through; the row with a time behind it shows that a valid beginning is not enough.
  for (const char* date :
       {"1996-5-12", "1996-05-1", "96-05-12", "1996/05/12", "1996-00-12", "1996-13-12",
        "1996-05-00", "1996-05-32", "1996-05-12T00:00", "", "abcd-ef-gh", "+996-05-12"}) {
    EXPECT_FALSE(IsEvidenceDate(date)) << date;
  }
}

}  // namespace
}  // namespace kestrune
