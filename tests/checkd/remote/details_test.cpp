// SPDX-License-Identifier: GPL-3.0-or-later
// What registered answers carry beyond "registered": the registrar, dates and
// status values read from RDAP domain objects and from the registries' WHOIS
// replies (the fixtures in fixtures/whois), the dropping date, and how values
// a server owes us nothing about are cleaned on their way into the evidence
// group.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "checkd/server/HttpAnswer.h"
#include "checkd/sources/Rdap.h"
#include "checkd/sources/RegistrationDetails.h"
#include "checkd/sources/Whois.h"

namespace kestrune {
namespace {

using namespace std::chrono;

// 2026-03-02T12:00:00Z
const WallTime kNow = sys_days(2026y / March / 2) + hours(12);

// A fixture that is missing or empty fails the test under its own name, but the empty text is
// still returned, so the caller's comparison may fail as well. Binary mode keeps the reply's line
// endings as they are stored.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(KESTRUNE_WHOIS_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// The evidence of a 200 with body for abc.<tld>, as the remote source gives it.
std::string RdapEvidence(const std::string& body, const std::string& tld = "com") {
  // Only the status, content type and body are set; the other fields of the reply keep their
  // defaults.
  HttpReply reply;
  reply.status = 200;
  reply.contentType = "application/rdap+json";
  reply.body = body;
  const std::string name = "abc." + tld;
  RdapVerdict verdict = ClassifyRdapReply(reply, name, "https://rdap.example/", kNow);
  // This doesn't stop the helper. If the verdict is not kFound, the reason is printed and the
  // details are still turned into text for the caller to compare.
  EXPECT_EQ(verdict.kind, RdapVerdict::Kind::kFound) << verdict.reason;
  // The dropping date depends on the TLD and on the present moment as well as on the reply, so it
  // is a step of its own, done before the text is made. The same redemption status gives a date
  // under com and "unknown" under de.
  MarkDropping(verdict.details, tld, kNow);
  return EvidenceText("rdap rdap.example", verdict.details);
}

// A domain object for abc.<tld> with these members after its name.
std::string Domain(const std::string& tld, const std::string& members) {
  // The name is in capitals here while RdapEvidence asks for it in lower case, so each case also
  // needs the two to match regardless of case. The comma is added only when members follow, since
  // a trailing one would not be valid JSON.
  return R"({"objectClassName":"domain","ldhName":"ABC.)" + tld + "\"" +
         (members.empty() ? "" : "," + members) + "}";
}

// Gives an "events" member whose registration and expiration never vary, so that callers can
// expect the same created and expires text. An empty argument leaves its event out altogether
// instead of giving it an empty date.
std::string Events(const std::string& lastChanged, const std::string& deletion = "") {
  std::string events =
      R"("events":[{"eventAction":"registration","eventDate":"2001-02-03T04:05:06Z"},)"
      R"({"eventAction":"expiration","eventDate":"2026-11-30T04:05:06Z"})";
  if (!lastChanged.empty()) {
    events += R"(,{"eventAction":"last changed","eventDate":")" + lastChanged + "\"}";
  }
  if (!deletion.empty()) {
    events += R"(,{"eventAction":"deletion","eventDate":")" + deletion + "\"}";
  }
  return events + "]";
}

TEST(RegistrationDetailsTest, RdapDomainObjectsGiveTheirDetailsAndDroppingDate) {
  // The technical contact comes first and has a name too, so taking the first entity instead of
  // the one with the registrar role would show "Not Me".
  const std::string registrar =
      R"("entities":[{"roles":["technical"],"vcardArray":["vcard",[["fn",{},"text","Not Me"]]]},)"
      R"({"roles":["registrar"],"vcardArray":["vcard",[["version",{},"text","4.0"],)"
      R"(["fn",{},"text","Example Inc."]]]}])";
  // What the two fixed dates in Events turn into; change both together.
  const std::string dates = "; created 2001-02-03; expires 2026-11-30";
  struct Case {
    const char* what;
    std::string tld;
    std::string members;
    // The whole text is compared, so a row also fixes the order of the parts, and that a missing
    // part leaves no empty label behind.
    std::string evidence;
  };
  // Against kNow, 2 March 2026: pending delete changed on 1 March drops on the 6th, unless the
  // registry itself dates the deletion later, on the 9th. Redemption changed on 20 February gives
  // 35 days, 27 March. In the org row the past deletion of 25 February replaces the January
  // change, giving 1 April. A change on 10 February would have dropped on the 15th, already past,
  // so the date is unknown. In the last row the registrar is cut to 80 characters, 17 of them
  // before the z's, and statuses lose even their commas, which separate one status from the next.
  const Case cases[] = {
      {"a plain registration", "com",
       registrar +
           R"(,"status":["client delete prohibited","client transfer prohibited",)"
           R"("active"],)" +
           Events("2025-01-01T00:00:00Z"),
       "rdap rdap.example; registrar Example Inc." + dates +
           "; status clientDeleteProhibited, clientTransferProhibited, ok"},
      {"nothing but the name", "com", "", "rdap rdap.example"},
      {"pending delete: five days after its last change", "com",
       R"("status":["pending delete"],)" + Events("2026-03-01T10:00:00Z"),
       "rdap rdap.example" + dates + "; status pendingDelete; dropping 2026-03-06"},
      {"redemption under a generic TLD: thirty days and five", "com",
       R"("status":["redemption period","pending delete"],)" + Events("2026-02-20T00:00:00Z"),
       "rdap rdap.example" + dates +
           "; status redemptionPeriod, pendingDelete; dropping 2026-03-27"},
      {"redemption under a country's TLD: its own length", "de",
       R"("status":["redemption period"],)" + Events("2026-02-20T00:00:00Z"),
       "rdap rdap.example" + dates + "; status redemptionPeriod; dropping unknown"},
      {"pending delete without a date", "com", R"("status":["pendingDelete"])",
       "rdap rdap.example; status pendingDelete; dropping unknown"},
      {"pending delete that should be over", "com",
       R"("status":["pending delete"],)" + Events("2026-02-10T00:00:00Z"),
       "rdap rdap.example" + dates + "; status pendingDelete; dropping unknown"},
      {"a change dated well ahead", "com",
       R"("status":["pending delete"],)" + Events("2026-04-10T00:00:00Z"),
       "rdap rdap.example" + dates + "; status pendingDelete; dropping unknown"},
      {"a deletion the registry dates later", "com",
       R"("status":["pending delete"],)" + Events("2026-03-01T10:00:00Z", "2026-03-09T18:00:00Z"),
       "rdap rdap.example" + dates + "; status pendingDelete; dropping 2026-03-09"},
      {"a past deletion starts the redemption", "org",
       R"("status":["redemption period"],)" +
           Events("2026-01-01T00:00:00Z", "2026-02-25T00:00:00Z"),
       "rdap rdap.example" + dates + "; status redemptionPeriod; dropping 2026-04-01"},
      {"dates in other forms or none", "com",
       R"("events":[{"eventAction":"registration","eventDate":"1996-05-12T00:00:00+08:00"},)"
       R"({"eventAction":"expiration","eventDate":"soon"},{"eventAction":"expiration"},)"
       R"({"eventAction":"expiration","eventDate":2027}])",
       "rdap rdap.example; created 1996-05-12"},
      {"hostile values", "com",
       R"("entities":[{"roles":["registrar"],"vcardArray":["vcard",[["fn",{},"text",)"
       R"("Evil; Inc. (x) <b>\u0001\nHQ )" +
           std::string(200, 'z') +
           R"("]]]}],"status":["ok) (dropping 2020-01-01",)"
           R"("a;b, c<d>"])",
       "rdap rdap.example; registrar Evil Inc. x b HQ " + std::string(80 - 17, 'z') +
           "; status ok dropping 2020-01-01, a b c d"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure. The check is an EXPECT, so the remaining rows still run.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RdapEvidence(Domain(c.tld, c.members), c.tld), c.evidence);
  }
}

// The registries' own WHOIS replies for a held name, as the fixtures keep
// them, with the many ways they name the same fields.
TEST(RegistrationDetailsTest, WhoisRepliesGiveTheirDetails) {
  struct Case {
    const char* fixture;
    const char* evidence;
  };
  // Statuses such as "connect" and "NOT AVAILABLE" are expected in the registry's own wording. The
  // it fixture's expiry lies before kNow and still brings no dropping part: that comes from the
  // status, not from an expiry gone by.
  const Case cases[] = {
      {"au-found.txt",
       "whois w; registrar Example Registrar Pty Ltd; status serverRenewProhibited"},
      {"be-found.txt",
       "whois w; registrar Example Registrar NV; created 2015-03-02; status NOT AVAILABLE, "
       "clientTransferProhibited"},
      {"cn-found.txt",
       "whois w; registrar Example Registrar Co., Ltd.; created 2003-03-12; expires 2027-03-12; "
       "status clientTransferProhibited"},
      {"de-found.txt", "whois w; status connect"},
      {"io-found-2022.txt",
       "whois w; registrar Example Registrar, Inc.; created 2015-03-02; expires 2026-03-02; status "
       "clientTransferProhibited"},
      {"it-found.txt",
       "whois w; registrar Example Registrar S.p.A.; created 2004-02-10; expires 2025-02-10; "
       "status ok"},
      {"kr-found.txt",
       "whois w; registrar Example Registrar Inc. https://registrar.example; created 2001-05-10; "
       "expires 2027-05-10"},
      {"nz-found-legacy.txt",
       "whois w; registrar Example Registrar Limited; created 2001-05-10; expires 2026-05-10"},
      {"se-found.txt",
       "whois w; registrar Example Registrar AB; created 2008-10-20; expires 2026-10-20; status "
       "ok"},
      {"sg-found.txt",
       "whois w; registrar Example Registrar Pte Ltd; created 2005-01-03; expires 2027-01-03; "
       "status ok"},
      {"sk-found.txt",
       "whois w; registrar EXAMPLE-REG; created 2003-07-24; expires 2026-07-24; status ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    RegistrationDetails details = ParseWhoisDetails(ReadFixture(c.fixture));
    // One TLD serves for every fixture because no status expected here is a dropping one, so no
    // row may gain a dropping part.
    MarkDropping(details, "com", kNow);
    EXPECT_EQ(EvidenceText("whois w", details), c.evidence);
  }
}

// Dropping names in WHOIS words, and a last change read as late as its words
// allow: a time without a zone may be UTC-12's, a bare date lasts all day.
TEST(RegistrationDetailsTest, WhoisDroppingStatusesAndTheirDates) {
  struct Case {
    const char* what;
    const char* tld;
    const char* reply;
    const char* evidence;
  };
  // 23:00 on 1 March in UTC-12 is 11:00 UTC on the 2nd, so five days end on the 7th, not the 6th.
  // The bare date ends at 11:59:59 UTC on the 2nd, one second before kNow, and also gives the 7th.
  // With its offset, 00:30+01:00 on 20 February is 23:30 UTC on the 19th, and 35 days from there
  // is 26 March.
  const Case cases[] = {
      {"pending delete with a link", "com",
       "Domain Status: pendingDelete https://icann.org/epp#pendingDelete\n"
       "Updated Date: 2026-03-01T10:00:00Z\n",
       "whois w; status pendingDelete; dropping 2026-03-06"},
      {"a time without a zone", "com",
       "Domain Status: pendingDelete\nUpdated Date: 2026-03-01 23:00:00\n",
       "whois w; status pendingDelete; dropping 2026-03-07"},
      {"a bare date", "com", "Status: PENDINGDELETE\nLast Modified: 2026-03-01\n",
       "whois w; status pendingDelete; dropping 2026-03-07"},
      {"redemption in capitals, with an offset", "net",
       "Status: REDEMPTIONPERIOD\nChanged: 2026-02-20T00:30:00+01:00\n",
       "whois w; status redemptionPeriod; dropping 2026-03-26"},
      {"redemption of a country's TLD", "cn",
       "Domain Status: redemptionPeriod\nUpdated Date: 2026-02-20T00:00:00Z\n",
       "whois w; status redemptionPeriod; dropping unknown"},
      {"a registry's own word", "be", "Status: QUARANTINE\n",
       "whois w; status QUARANTINE; dropping unknown"},
      {"several on a line, no date", "com", "Domain Status: clientHold, pendingDelete\n",
       "whois w; status clientHold, pendingDelete; dropping unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistrationDetails details = ParseWhoisDetails(c.reply);
    // The row's TLD matters here: redemption gives a date under net but "unknown" under cn.
    MarkDropping(details, c.tld, kNow);
    EXPECT_EQ(EvidenceText("whois w", details), c.evidence);
  }
}

// A registered WHOIS reply's verdict carries its details; values that could
// break the answer's text arrive cleaned, and the whole answer keeps one
// group at its end.
TEST(RegistrationDetailsTest, HostileWhoisValuesAreCleanedIntoTheAnswer) {
  const WhoisPatterns* patterns = FindWhoisPatterns("whois.cnnic.cn");
  // An ASSERT, because the pointer is dereferenced below.
  ASSERT_NE(patterns, nullptr);
  // The added status tries to close the evidence group and start a second answer with code 210,
  // then ends in a terminal escape sequence.
  const std::string text = ReadFixture("cn-found.txt") +
                           "Sponsoring Registrar: second\n"  // the first one counts
                           "Domain Status: ok); (<original>210 : x</original>\x1b[2J\n";
  std::string hostile = text;
  const std::string from = "Sponsoring Registrar: Example Registrar Co., Ltd.";
  // The fixture must hold this exact line: if find came back with npos, replace would throw.
  // Replacing in place keeps the hostile registrar ahead of the "second" one added at the end.
  hostile.replace(hostile.find(from), from.size(),
                  "Sponsoring Registrar: Bad (Registrar); <b>" + std::string(100, 'r'));
  WhoisReply reply;
  reply.text = hostile;
  WhoisVerdict verdict = ClassifyWhoisReply(reply, *patterns, "heldname.cn");
  ASSERT_EQ(verdict.kind, WhoisVerdict::Kind::kFound) << verdict.reason;
  MarkDropping(verdict.details, "cn", kNow);
  SourceAnswer answer;
  answer.code = kAnswerTaken;
  answer.reason = "is registered";
  answer.source = "whois";
  answer.evidence = EvidenceText("whois whois.cnnic.cn", verdict.details);
  const std::string body = CheckAnswer("heldname.cn", answer).body;
  // The registrar is cut to 80 characters: "Bad Registrar b " takes 16, leaving 64 of the 100 r's.
  // Brackets, semicolons and the escape character are gone from the values, so the only closing
  // parenthesis is the answer's own; the harmless "[2J" stays.
  EXPECT_EQ(body,
            "<original>211 : heldname.cn is registered (whois whois.cnnic.cn; registrar Bad "
            "Registrar b " +
                std::string(80 - 16, 'r') +
                "; created 2003-03-12; expires 2027-03-12; status clientTransferProhibited, ok "
                "original 210 : x /original [2J)</original>");
}

TEST(RegistrationDetailsTest, RegistryDatesInTheirManyForms) {
  struct Case {
    const char* text;
    const char* day;  // nullptr: not a date we read
  };
  // The day is the one written, not the UTC day: 04:00+08:00 on 11 May is still the 10th in UTC
  // but reads as the 11th. With dots, a leading year means year first, and otherwise the day
  // leads, so 10.02.2025 is 10 February. 2027-02-30 has the right form but no such day exists, so
  // it is refused.
  const Case cases[] = {
      {"2027-05-11", "2027-05-11"},
      {"2027-05-11T04:00:00Z", "2027-05-11"},
      {"2027-05-11T04:00:00.123+08:00", "2027-05-11"},
      {"2003-03-12 10:00:00", "2003-03-12"},
      {"2001. 05. 10.", "2001-05-10"},
      {"2020/01/02", "2020-01-02"},
      {"03-Jan-2005 10:00:00", "2005-01-03"},
      {"10.02.2025", "2025-02-10"},
      {"Mon Mar 2 2015", "2015-03-02"},
      {"March 2 2015", "2015-03-02"},
      {"2027-02-30", nullptr},
      {"2027-13-01", nullptr},
      {"20270511", nullptr},
      {"tomorrow", nullptr},
      {"", nullptr},
      {"0999-01-01", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<RegistryDate> date = ParseRegistryDate(c.text);
    // A mismatch here ends the whole test, so later rows and the checks on the moment below do not
    // run.
    ASSERT_EQ(date.has_value(), c.day != nullptr);
    // Rows with a null day are finished at this point, as there is nothing to compare.
    if (date) {
      EXPECT_EQ(date->day, c.day);
    }
  }
  // The moment read: the zone's own, else the latest a date can mean.
  EXPECT_EQ(ParseRegistryDate("2027-05-11T04:00:00+08:00")->latest,
            sys_days(2027y / May / 10) + hours(20));
  // Without a zone the latest reading is UTC-12: 04:00 there is 16:00 UTC.
  EXPECT_EQ(ParseRegistryDate("2027-05-11 04:00")->latest, sys_days(2027y / May / 11) + hours(16));
  // A bare date runs to 23:59:59 in UTC-12, which is 11:59:59 UTC the next day.
  EXPECT_EQ(ParseRegistryDate("2027-05-11")->latest,
            sys_days(2027y / May / 12) + hours(12) - seconds(1));
}

}  // namespace
}  // namespace kestrune
