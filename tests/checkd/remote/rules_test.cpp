// SPDX-License-Identifier: GPL-3.0-or-later
// What RDAP and WHOIS replies prove, and where each name is asked.

#include <gtest/gtest.h>

#include <string>

#include "checkd/sources/NotFoundTemplate.h"
#include "checkd/sources/Rdap.h"
#include "checkd/sources/RemoteSetup.h"
#include "checkd/sources/Whois.h"
#include "support/FakeRdapServer.h"
#include "support/MessageLanguage.h"

namespace kestrune {
namespace {

using Kind = RdapVerdict::Kind;
using Transport = HttpReply::Transport;

// 2026-03-01 12:00:00 UTC.
const auto kNow = std::chrono::system_clock::from_time_t(1772366400);
// Where the replies under test are taken to come from. For abc.com the query's path is
// /domain/abc.com on this host, and the redirect cases are judged against that scheme, host, port
// and path.
const std::string kBase = "https://rdap.example/";

// Sets status, body and type and leaves transport, location and retryAfter as HttpReply has them,
// so a test changes just the field it is about. The default type is RDAP's own, which keeps a case
// about status or body from being decided by its content type.
HttpReply Reply(int status, std::string body, std::string type = "application/rdap+json") {
  HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.contentType = std::move(type);
  return reply;
}

// Turns a canned reply of the fake RDAP server into the form the classifier takes, as if the
// transfer had completed.
HttpReply FromFake(const test::FakeReply& fake) {
  return Reply(fake.status, fake.body, fake.contentType);
}

// Runs one table of replies through ClassifyRdapReply for the name abc.com. The kinds split the
// failures in two: kBusy where the server or the transfer was in trouble, kUnsettled where an
// answer did arrive but proves nothing about this name.
TEST(RdapRulesTest, EachReplyShowsWhatItShows) {
  struct Case {
    const char* what;
    HttpReply reply;
    Kind kind;
  };
  // Status 200 with a failed transport. An over-long body is expected to be kUnsettled, unlike the
  // other transport failures in this test, which are kBusy.
  HttpReply tooLong = Reply(200, "");
  tooLong.transport = Transport::kTooLong;
  HttpReply timedOut;
  timedOut.transport = Transport::kTimedOut;
  HttpReply tls;
  tls.transport = Transport::kTls;
  // The body is a complete and valid "not found", and only the transport says otherwise. The
  // expected kBusy shows that the transport is weighed before status and body; without that, a
  // reply cut short could count as proof that the name is free.
  HttpReply truncated = FromFake(test::RdapNotFound());
  truncated.transport = Transport::kTruncated;
  HttpReply elsewhere = Reply(302, "");
  elsewhere.location = "https://other.example/domain/abc.com";
  // Relative, and with the name in capitals. DNS names ignore case, so this still points at the
  // query for abc.com and gives kRedirect rather than kUnsettled.
  HttpReply sameQuery = Reply(301, "");
  sameQuery.location = "/domain/ABC.COM";
  // For a 404 with a body, the errorCode inside has to agree. 404 with {"errorCode":503} is kBusy,
  // with 400 it is kUnsettled, and the text "404" in place of the number is kUnsettled too. An
  // empty body passes as kNotFound with or without a content type, but HTML, or proper JSON
  // labelled text/plain, does not. A 200 counts as kFound only when ldhName is the name asked,
  // ignoring case and a trailing dot: abd.com does not answer for abc.com.
  const Case cases[] = {
      {"200, a big registry's domain object", FromFake(test::RdapDomain("abc.com")), Kind::kFound},
      {"200 with a trailing dot",
       Reply(200, R"({"objectClassName":"domain","ldhName":"abc.com."})"), Kind::kFound},
      {"200 with plain JSON type",
       Reply(200, R"({"objectClassName":"domain","ldhName":"ABC.COM"})",
             "application/json; charset=utf-8"),
       Kind::kFound},
      {"200 for another name", FromFake(test::RdapDomain("abd.com")), Kind::kUnsettled},
      {"200 without a domain object", Reply(200, R"({"objectClassName":"entity"})"),
       Kind::kUnsettled},
      {"200 as HTML", Reply(200, "<html>abc.com</html>", "text/html"), Kind::kUnsettled},
      {"trusted-looking 404", FromFake(test::RdapNotFound()), Kind::kNotFound},
      {"404 Registry Reserved", FromFake(test::RdapReservedNotFound()), Kind::kReserved},
      {"404 reserved in the title",
       Reply(404, R"({"errorCode":404,"title":"Reserved name","description":[]})"),
       Kind::kReserved},
      {"HTML 404", FromFake(test::HtmlNotFound()), Kind::kUnsettled},
      {"404 with an empty body (its shape decides)", Reply(404, ""), Kind::kNotFound},
      {"404 with an empty body and no type", Reply(404, "", ""), Kind::kNotFound},
      {"404 that says 500 inside",
       Reply(404, R"({"errorCode":500,"title":"Internal error, try later"})"), Kind::kBusy},
      {"404 that says 503 inside", Reply(404, R"({"errorCode":503,"title":"Unavailable"})"),
       Kind::kBusy},
      {"404 that says 429 inside", Reply(404, R"({"errorCode":429,"title":"Too many requests"})"),
       Kind::kBusy},
      {"404 that says 400 inside", Reply(404, R"({"errorCode":400,"title":"Bad request"})"),
       Kind::kUnsettled},
      {"404 whose errorCode is text", Reply(404, R"({"errorCode":"404","title":"Not found"})"),
       Kind::kUnsettled},
      {"404 JSON without an error object", Reply(404, R"({"rdapConformance":["rdap_level_0"]})"),
       Kind::kUnsettled},
      {"404 with a domain object", Reply(404, R"({"errorCode":404,"objectClassName":"domain"})"),
       Kind::kUnsettled},
      {"404 with JSON under a wrong type", Reply(404, test::RdapNotFound().body, "text/plain"),
       Kind::kUnsettled},
      {"bad JSON", Reply(404, R"({"errorCode":404,"title":)"), Kind::kBusy},
      {"JSON array", Reply(404, "[404]"), Kind::kUnsettled},
      {"400", Reply(400, R"({"errorCode":400,"title":"Bad Request"})"), Kind::kUnsettled},
      {"403", Reply(403, R"({"errorCode":403})"), Kind::kBusy},
      {"429", Reply(429, ""), Kind::kBusy},
      {"500", Reply(500, "oops", "text/plain"), Kind::kBusy},
      {"503", Reply(503, ""), Kind::kBusy},
      {"time-out", timedOut, Kind::kBusy},
      {"TLS failure", tls, Kind::kBusy},
      {"truncated", truncated, Kind::kBusy},
      {"over-long body", tooLong, Kind::kUnsettled},
      {"redirect to another host", elsewhere, Kind::kUnsettled},
      {"redirect to this very query", sameQuery, Kind::kRedirect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RdapVerdict verdict = ClassifyRdapReply(c.reply, "abc.com", kBase, kNow);
    EXPECT_EQ(verdict.kind, c.kind) << verdict.reason;
    // A reason is required of every verdict, kFound and kNotFound included, not just of the
    // failures.
    EXPECT_FALSE(verdict.reason.empty());
  }
}

// Following a redirect to some other name would let that name's "not found" pass for an answer
// about abc.com. So the target has to be the same query on the same scheme, host and port;
// anything else is kUnsettled.
TEST(RdapRulesTest, ARedirectIsFollowedOnlyToThisVeryQuery) {
  struct Case {
    const char* location;
    const char* followed;  // the URL asked next, or null: the reply proves nothing
  };
  // %61 is an encoded "a", so /domain/%61bc.com is the same query, and the URL is passed on as it
  // was written. In "/domain/abc.com#x?ask=other.com" the question mark comes after the #, which
  // makes it part of the fragment and not a query string; the fragment is dropped and the rest is
  // followed. The same text without "#x" has a real query string and is refused, as are port 8443,
  // plain http and an empty location.
  const Case cases[] = {
      {"/domain/ABC.COM", "https://rdap.example/domain/ABC.COM"},
      {"https://rdap.example/domain/%61bc.com", "https://rdap.example/domain/%61bc.com"},
      {"/domain/free-zzz.com", nullptr},
      {"/help", nullptr},
      {"free-zzz.com", nullptr},  // relative: /domain/free-zzz.com
      {"/v2/domain/abc.com", nullptr},
      {"/domain/abc.com?ask=other.com", nullptr},
      {"/domain/abc.com#x?ask=other.com", "https://rdap.example/domain/abc.com"},
      {"https://rdap.example:8443/domain/abc.com", nullptr},
      {"http://rdap.example/domain/abc.com", nullptr},
      {"https://other.example/domain/abc.com", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    HttpReply moved = Reply(302, "");
    moved.location = c.location;
    RdapVerdict verdict = ClassifyRdapReply(moved, "abc.com", kBase, kNow);
    if (c.followed) {
      // ASSERT, because the URL compared next has a meaning only for a redirect.
      ASSERT_EQ(verdict.kind, Kind::kRedirect) << verdict.reason;
      EXPECT_EQ(verdict.redirectUrl, c.followed);
    } else {
      EXPECT_EQ(verdict.kind, Kind::kUnsettled) << verdict.reason;
      // The refused target must not be left in the verdict, where a caller could pick it up and
      // ask it.
      EXPECT_TRUE(verdict.redirectUrl.empty());
    }
  }
}

// A 429 is kBusy and tells the pacing code kRateLimited whether or not Retry-After can be read;
// the header only decides if a pause comes with it.
TEST(RdapRulesTest, TooManyRequestsCarriesTheHostsWish) {
  struct Case {
    const char* retryAfter;
    std::optional<long> pauseSeconds;
  };
  // Retry-After is either a number of seconds or an HTTP date. Dates are measured from kNow,
  // 12:00:00, so 12:00:30 gives 30. A date an hour in the past gives 0 and not -3600. Empty or
  // unreadable text gives no pause at all, which differs from a pause of 0.
  const Case cases[] = {
      {"2", 2},
      {"120", 120},
      {"Sun, 01 Mar 2026 12:00:30 GMT", 30},
      {"Sun, 01 Mar 2026 11:00:00 GMT", 0},  // already past
      {"", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retryAfter);
    HttpReply reply = Reply(429, "");
    reply.retryAfter = c.retryAfter;
    RdapVerdict verdict = ClassifyRdapReply(reply, "abc.com", kBase, kNow);
    EXPECT_EQ(verdict.kind, Kind::kBusy);
    EXPECT_EQ(verdict.outcome, pacing::HostOutcome::kRateLimited);
    // Has to stop the test on a mismatch, since the pause is dereferenced below.
    ASSERT_EQ(verdict.pause.has_value(), c.pauseSeconds.has_value());
    if (c.pauseSeconds) {
      EXPECT_EQ(*verdict.pause, std::chrono::seconds(*c.pauseSeconds));
      // The two fields differ at zero: for the past date pause is 0 seconds but retryAfterSeconds
      // is 1. From one second up they agree, as with 120 and 120.
      EXPECT_EQ(verdict.retryAfterSeconds, std::max(1L, *c.pauseSeconds));
    }
  }
}

// Reserved wording turns a "not found" into kReserved, so a miss would report a withheld name as
// free, and a false hit would hide a free one.
TEST(RdapRulesTest, ReservedWordingIsNotFooledByCopyrightLines) {
  EXPECT_TRUE(
      HasReservedWording("This name is not available for registration:\nRegistry Reserved"));
  // Case does not matter, and the single word is enough.
  EXPECT_TRUE(HasReservedWording("RESERVED"));
  EXPECT_TRUE(HasReservedWording("The domain is blocked"));
  EXPECT_FALSE(HasReservedWording("Copyright 2026. All rights reserved."));
  EXPECT_FALSE(HasReservedWording("All Rights\nReserved"));
  EXPECT_FALSE(HasReservedWording("The domain you are looking for could not be found."));
}

// A reply about the name asked has its host's "not found" shape only when
// nothing but the name and the parts that change between queries differ.
TEST(NotFoundShapeTest, OnlyTheNameAndVolatilePartsMayDiffer) {
  // In lower case, while the WHOIS text below carries it in capitals: the name has to be found in
  // a reply whatever its case.
  const std::string random = "qwhzkvmrtplsdnbxcyfgjaeuoiqwer.com";
  const std::string verisign =
      "No match for \"QWHZKVMRTPLSDNBXCYFGJAEUOIQWER.COM\".\r\n>>> Last update of whois "
      "database: 2026-12-15T21:00:01Z <<<\r\n\r\nNOTICE: The expiration date displayed...\r\n";
  // An RDAP error whose notice carries a request id. The id changes with every request, so it must
  // not become part of the shape.
  const std::string rdap =
      R"({"errorCode":404,"title":"Not Found","description":["qwhzkvmrtplsdnbxcyfgjaeuoiqwer.com )"
      R"(is not held here"],"notices":[{"title":"Request","description":["id 9f86d081884c7d65"]}]})";
  // usual refers to one of the two strings above instead of copying it, so they have to outlive
  // the table.
  struct Case {
    const char* what;
    const std::string& usual;  // the reply for the random name
    std::string reply;         // the reply for abc.com
    bool same;
  };
  // The false rows each carry something that is neither the name asked nor a volatile part.
  // ZZZ-OTHER.COM and the bare label ABC are not abc.com, so they stay in the shape. "Domain
  // gesperrt" shows that an extra note counts even when no list of English words would catch it.
  // The second "description" member must show too, although a JSON parser that keeps one of two
  // equal keys would lose the other.
  const Case cases[] = {
      {"another date", verisign,
       "No match for \"ABC.COM\".\r\n>>> Last update of whois database: 2026-12-16T03:17:59Z "
       "<<<\r\n\r\nNOTICE: The expiration date displayed...\r\n",
       true},
      {"line breaks and spaces", verisign,
       "No match for  \"abc.com\".\n>>> Last update of whois database: 2026-12-16T03:17:59Z "
       "<<<\n\nNOTICE: The expiration date displayed...",
       true},
      {"another request id", rdap,
       R"({"errorCode":404,"title":"Not Found","description":["abc.com is not held here"],)"
       R"("notices":[{"title":"Request","description":["id 2c26b46b68ffc68f"]}]})",
       true},
      {"another name", verisign,
       "No match for \"ZZZ-OTHER.COM\".\r\n>>> Last update of whois database: "
       "2026-12-16T03:17:59Z <<<\r\n\r\nNOTICE: The expiration date displayed...\r\n",
       false},
      {"a reserved status after it", verisign,
       "No match for \"ABC.COM\".\r\nStatus: RESERVED\r\n>>> Last update of whois database: "
       "2026-12-16T03:17:59Z <<<\r\n\r\nNOTICE: The expiration date displayed...\r\n",
       false},
      {"a note in another language", rdap,
       R"({"errorCode":404,"title":"Not Found","description":["abc.com is not held here",)"
       R"("Domain gesperrt"],"notices":[{"title":"Request","description":["id 2c26b46b"]}]})",
       false},
      {"a duplicate member", rdap,
       R"({"errorCode":404,"title":"Not Found","description":["abc.com is not held here"],)"
       R"("notices":[{"title":"Request","description":["id 2c26b46b68ffc68f"]}],)"
       R"("description":["Registry Reserved"]})",
       false},
      {"the label alone", verisign,
       "No match for \"ABC\".\r\n>>> Last update of whois database: 2026-12-16T03:17:59Z "
       "<<<\r\n\r\nNOTICE: The expiration date displayed...\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each shape is taken with the name its own reply was asked for: the random name here, abc.com
    // below. That is what lets two replies about different names come out equal.
    const std::string usual = NotFoundShape(c.usual, random);
    EXPECT_EQ(NotFoundShape(c.reply, "abc.com") == usual, c.same)
        << NotFoundShape(c.reply, "abc.com") << "\n"
        << usual;
  }
  // Counters, day names and a name in Unicode.
  EXPECT_EQ(NotFoundShape("Tue Dec 15: 97 queries left for qwh.cn", "qwh.cn"),
            NotFoundShape("Wed Dec 16: 96 queries left for xn--fiq228c.cn", "xn--fiq228c.cn"));
  // The two characters are the Unicode form of xn--fiq228c. A server may print either form, so
  // asking with the ASCII name has to find the Unicode one.
  EXPECT_EQ(NotFoundShape("no match for \u4e2d\u6587.cn", "xn--fiq228c.cn"),
            NotFoundShape("no match for qwh.cn", "qwh.cn"));
  // Empty text gives an empty shape, not a placeholder.
  EXPECT_EQ(NotFoundShape("", "abc.com"), "");
}

// A TLD's template comes from a pair of probes: the known name must be found
// and the random name's "not found" gives the shape.
TEST(NotFoundShapeTest, ATldsTemplateNeedsBothProbesOfItsPair) {
  using T = NotFoundTemplates;
  using J = T::Judgement;
  // A made-up time, moved by hand through the calls below; no clock is read. now + interval is ten
  // minutes later.
  const auto now = pacing::TimePoint() + std::chrono::hours(1);
  const auto interval = std::chrono::minutes(10);
  T templates;
  // Before a first pair there is nothing to compare with, so the answer is kUnknown, and the TLD
  // is stale, which means its probes are due.
  EXPECT_EQ(templates.Judge("com", "x"), J::kUnknown);
  EXPECT_TRUE(templates.Stale("com", now, interval));

  // Begin opens a pair. While it is pending the TLD is not stale, even a whole interval later, so
  // a slow answer does not cause a second pair to be sent.
  templates.Begin("com", now);
  EXPECT_TRUE(templates.Pending("com"));
  EXPECT_FALSE(templates.Stale("com", now + interval, interval));
  templates.Answered("com", T::Probe::kRandom, T::Outcome::kPassed, "404 \n", now);
  EXPECT_EQ(templates.Judge("com", "404 \n"), J::kUnknown);  // the known name is not back yet
  // The second answer closes the pair and puts the random probe's shape to use. The known probe
  // passes an empty shape because it only confirms that the host finds a name that exists.
  templates.Answered("com", T::Probe::kKnown, T::Outcome::kPassed, "", now);
  EXPECT_FALSE(templates.Pending("com"));
  EXPECT_EQ(templates.Judge("com", "404 \n"), J::kMatches);
  // Judge works on the shape as a whole: same status, but more text after it, is kDiffers.
  EXPECT_EQ(templates.Judge("com", "404 application/rdap+json\n{}"), J::kDiffers);
  // A late answer of a finished pair changes nothing.
  templates.Answered("com", T::Probe::kKnown, T::Outcome::kFailed, "", now);
  // Had the late kFailed been counted, this would now be kFailed.
  EXPECT_EQ(templates.Judge("com", "404 \n"), J::kMatches);
  // The edge of the interval: at 9 minutes 59 seconds the template is still fresh, at exactly 10
  // minutes it is stale.
  EXPECT_FALSE(templates.Stale("com", now + interval - std::chrono::seconds(1), interval));
  EXPECT_TRUE(templates.Stale("com", now + interval, interval));

  // A host that says "not found" even for the known name: the TLD is failed.
  templates.Begin("net", now);
  // The probes come back in the other order than for com. The failure of the known name has to
  // outlast the random probe's later pass, because a host that denies a name that exists will deny
  // any name, and its "not found" proves nothing.
  templates.Answered("net", T::Probe::kKnown, T::Outcome::kFailed, "", now);
  templates.Answered("net", T::Probe::kRandom, T::Outcome::kPassed, "404 \n", now);
  EXPECT_EQ(templates.Judge("net", "404 \n"), J::kFailed);

  // A pair that proved nothing leaves the TLD as it was, and is not sent
  // again at once.
  templates.Begin("org", now);
  // One passed probe is not enough. With the random probe inconclusive there is no shape to store,
  // so org stays kUnknown, as it was before the pair.
  templates.Answered("org", T::Probe::kKnown, T::Outcome::kPassed, "", now);
  templates.Answered("org", T::Probe::kRandom, T::Outcome::kInconclusive, "", now);
  EXPECT_EQ(templates.Judge("org", "404 \n"), J::kUnknown);
  EXPECT_FALSE(templates.Stale("org", now + std::chrono::seconds(1), interval));
  // After an inconclusive pair the wait is kRetryAfterInconclusive: not stale after one second,
  // stale once that time has passed.
  EXPECT_TRUE(templates.Stale("org", now + T::kRetryAfterInconclusive, interval));
  // The same rule for a TLD that already has a template. The random probe passes with the shape
  // "other", but its partner proved nothing, so "other" is dropped and the earlier shape still
  // matches.
  templates.Begin("com", now + interval);
  templates.Answered("com", T::Probe::kKnown, T::Outcome::kInconclusive, "", now + interval);
  templates.Answered("com", T::Probe::kRandom, T::Outcome::kPassed, "other", now + interval);
  EXPECT_EQ(templates.Judge("com", "404 \n"), J::kMatches);
}

TEST(RdapDirectoryTest, TheBundledSnapshotServesTheBigTldsOverHttps) {
  RdapDirectory directory;
  std::string error;
  ASSERT_TRUE(directory.LoadBootstrap(BundledRdapBootstrap(), &error)) << error;
  // The snapshot's date is written out here, on the next line and, as a day, in the
  // RemoteVersionLine() check near the end. Replacing the bundled snapshot means changing all
  // three.
  EXPECT_EQ(directory.Publication(), "2026-01-30T00:00:01Z");
  EXPECT_EQ(BundledRdapPublication(), "2026-01-30T00:00:01Z");
  // A loose lower bound, so a snapshot with a few TLDs more or less passes while one that was
  // mostly lost in parsing does not.
  EXPECT_GT(directory.TldCount(), 1000u);
  auto com = directory.Find("example.com");
  ASSERT_TRUE(com);
  // rfind with position 0 tests for a prefix: it gives 0 only when the URL starts with this text.
  EXPECT_EQ(com->baseUrl.rfind("https://", 0), 0u);
  // Servers from the snapshot have their 404 trusted; the next test shows that a line in a servers
  // file does not get this by default.
  EXPECT_TRUE(com->trust404);
  EXPECT_EQ(directory.Find("example.net")->host, com->host);  // one host, two TLDs
  // TLDs whose only endpoint is plain http:// on the Internet have none here.
  EXPECT_FALSE(directory.Find("example.kg"));
  EXPECT_FALSE(directory.Find("example.cn"));
}

TEST(RdapDirectoryTest, TheServersFileAddsAndOverrides) {
  RdapDirectory directory;
  std::string error;
  ASSERT_TRUE(directory.LoadBootstrap(BundledRdapBootstrap(), &error)) << error;
  // Loaded on top of the snapshot, so one file shows both effects: cn gains a server it did not
  // have, and com moves from its snapshot server to the loopback one.
  ASSERT_TRUE(
      directory.LoadServers("# additions\n"
                            "cn,.io https://rdap.example.cn/ rate=0.5/2\n"
                            "com http://127.0.0.1:8080/rdap/ trust404=yes canary=example.com\n"
                            "co.uk https://rdap.example.uk/\n",
                            &error))
      << error;
  auto cn = directory.Find("xn--fiq228c.cn");
  ASSERT_TRUE(cn);
  EXPECT_FALSE(cn->trust404);  // not from the snapshot: untrusted unless said
  ASSERT_TRUE(cn->rate);
  // rate=0.5/2 reads as tokens per second, then burst: one request every two seconds on average,
  // with up to two at once.
  EXPECT_DOUBLE_EQ(cn->rate->perSecond, 0.5);
  EXPECT_DOUBLE_EQ(cn->rate->burst, 2);
  // The very same server object for both TLDs of the line, and the leading dot of ".io" makes no
  // difference.
  EXPECT_EQ(directory.Find("abc.io"), cn);
  auto com = directory.Find("abc.com");
  ASSERT_TRUE(com);
  // The port stays in host, which keeps two servers on one address apart. --rate names a server in
  // this same host:port form.
  EXPECT_EQ(com->host, "127.0.0.1:8080");
  EXPECT_TRUE(com->trust404);
  EXPECT_EQ(com->canaryName, "example.com");
  EXPECT_EQ(directory.Find("abc.co.uk")->host, "rdap.example.uk");  // longest match
  // A co.uk line leaves uk itself alone. The result is dereferenced unchecked, so the snapshot
  // must go on listing uk.
  EXPECT_NE(directory.Find("abc.uk")->host, "rdap.example.uk");
}

TEST(RdapDirectoryTest, RefusesUnsafeOrBrokenLines) {
  const test::ScopedMessageLanguage english(Language::English);  // the texts asserted
  // Apart from the cases noted beside them, these cover a user and password in the URL, a query
  // string, a scheme that is not HTTP, option values that cannot be read, a TLD without a URL, and
  // a character no TLD can have.
  const char* lines[] = {
      "com http://rdap.example.com/",  // plain http off loopback
      "com http://192.0.2.1/",         // not loopback either
      "com https://rdap.example.com",  // no trailing slash
      "com https://user:pw@rdap.example.test/",
      "com https://rdap.example.com/?x=1/",
      "com ftp://rdap.example.com/",
      "com https://rdap.example.com/ trust404=maybe",
      "com https://rdap.example.com/ rate=fast",
      "com",
      "c*m https://rdap.example.com/",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    RdapDirectory directory;
    std::string error;
    EXPECT_FALSE(directory.LoadServers(line, &error));
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  }
  RdapDirectory directory;
  std::string error;
  EXPECT_TRUE(directory.LoadServers("test http://[::1]:9/ \ntest2 http://127.0.0.2/", &error))
      << error;
  // The brackets stay in host, since without them the port could not be told from the address.
  EXPECT_EQ(directory.Find("a.test")->host, "[::1]:9");
}

// Walks the whole pattern table, so a server added there is tested without a change here.
TEST(WhoisRulesTest, EachServersNotFoundAndFoundTextsAreRead) {
  for (const WhoisPatterns& patterns : WhoisPatternTable()) {
    SCOPED_TRACE(patterns.host);
    // front() below needs at least one entry, and an empty found list would let the inner loop
    // pass without checking anything.
    ASSERT_FALSE(patterns.notFound.empty());
    ASSERT_FALSE(patterns.found.empty());
    // A reply in the server's own words for a free name.
    std::string free = "% Registry WHOIS service\n\n" + patterns.notFound.front() +
                       " for the name you asked about.\n\n>>> Last update of WHOIS database <<<\n";
    WhoisVerdict verdict =
        ClassifyWhoisReply({WhoisReply::Transport::kComplete, free}, patterns, "abc.test");
    EXPECT_EQ(verdict.kind, WhoisVerdict::Kind::kNotFound) << verdict.reason;
    // And for a registered one: each found text on its own.
    for (const std::string& found : patterns.found) {
      // Only the first not-found text is tried above, but each found text has to settle the reply
      // by itself, with other words after it on the line.
      std::string held = "% Registry WHOIS service\n" + found + " something\nmore: lines\n";
      verdict = ClassifyWhoisReply({WhoisReply::Transport::kComplete, held}, patterns, "abc.test");
      EXPECT_EQ(verdict.kind, WhoisVerdict::Kind::kFound) << found;
    }
  }
}

// The server's own words about the name come first; what else a not-found
// reply carries is kept for when its shape differs from the server's usual one.
TEST(WhoisRulesTest, TheServersOwnWordsComeFirst) {
  // Dereferenced without a check, so these tests depend on the table keeping this host. For it
  // "Status: free" means not found and "Status: connect" means found.
  const WhoisPatterns& denic = *FindWhoisPatterns("whois.denic.de");
  using K = WhoisVerdict::Kind;
  using T = WhoisReply::Transport;
  // The three flags default to false, so a row names them only where a not-found reply carries
  // such wording or is very short.
  struct Case {
    const char* what;
    WhoisReply reply;
    K kind;
    bool limit = false;
    bool reserved = false;
    bool shortReply = false;
  };
  // Limit wording is read by its company. Next to "Status: free" it only sets limit, since an
  // ordinary footer may mention too many queries; alone it means kBusy. Reserved wording works the
  // same way: a flag beside a not-found text, kReserved without one. A short reply is kBusy unless
  // it holds a known text, so "no data" is kBusy while "status: free" is kNotFound with shortReply
  // set. Free and connect together contradict each other and settle nothing.
  const Case cases[] = {
      {"not-found text", {T::kComplete, "Domain: abc.de\nStatus: free\n"}, K::kNotFound},
      {"found text",
       {T::kComplete, "Domain: abc.de\nNserver: ns1.abc.de\nStatus: connect\n"},
       K::kFound},
      {"both", {T::kComplete, "Domain: abc.de\nStatus: free\nStatus: connect\n"}, K::kUnsettled},
      {"limit text with not-found",
       {T::kComplete,
        "% Error: 55000000002 Connection refused; access control limit reached.\n"
        "Status: free\n"},
       K::kNotFound,
       true},
      {"a footer that speaks of too many queries",
       {T::kComplete,
        "Domain: abc.de\nStatus: free\n\nIf too many queries are received from a single IP "
        "address, access may be limited.\n"},
       K::kNotFound,
       true},
      {"limit text alone", {T::kComplete, "WHOIS LIMIT EXCEEDED - SEE WWW.EXAMPLE\n"}, K::kBusy},
      {"query rate text alone",
       {T::kComplete, "Query rate of 10 per second exceeded.\n"},
       K::kBusy},
      {"empty reply", {T::kComplete, ""}, K::kBusy},
      {"short reply", {T::kComplete, "no data"}, K::kBusy},
      {"short not-found reply", {T::kComplete, "status: free"}, K::kNotFound, false, false, true},
      {"reset", {T::kReset, ""}, K::kBusy},
      {"time-out", {T::kTimedOut, ""}, K::kBusy},
      {"refused", {T::kConnect, ""}, K::kBusy},
      {"too long", {T::kTooLong, ""}, K::kUnsettled},
      {"registrar referral only",
       {T::kComplete, "refer: whois.registrar.example\n\ndomain: ABC.DE\n"},
       K::kUnsettled},
      {"not found but reserved",
       {T::kComplete, "Domain: nic.de\nStatus: free\nThis name is reserved by the registry.\n"},
       K::kNotFound,
       false,
       true},
      {"reserved without a not-found text",
       {T::kComplete, "Domain: nic.de\nThis name is reserved by the registry.\n"},
       K::kReserved},
      {"copyright footer",
       {T::kComplete, "Domain: abc.de\nStatus: free\n(c) All rights reserved"},
       K::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WhoisVerdict verdict = ClassifyWhoisReply(c.reply, denic, "abc.de");
    EXPECT_EQ(verdict.kind, c.kind) << verdict.reason;
    // The flags and the shape are checked for kNotFound alone; other rows leave them at their
    // defaults without any claim about them.
    if (verdict.kind != K::kNotFound) continue;
    EXPECT_EQ(verdict.limitWording, c.limit);
    EXPECT_EQ(verdict.reservedWording, c.reserved);
    EXPECT_EQ(verdict.shortReply, c.shortReply);
    // A not-found verdict must bring its shape, or there would be nothing to compare with the
    // server's usual one.
    EXPECT_FALSE(verdict.shape.empty());
  }
}

TEST(WhoisRulesTest, AThinRegistrysReferralMeansRegisteredAndIsNotFollowed) {
  const WhoisPatterns& verisign = *FindWhoisPatterns("whois.verisign-grs.com");
  // Lines are indented and end in \r\n, and the patterns have to match all the same.
  std::string reply =
      "   Domain Name: ABC.COM\r\n   Registry Domain ID: 1_DOMAIN_COM-VRSN\r\n"
      "   Registrar WHOIS Server: whois.registrar.example\r\n";
  // Here the registry's own record names the domain, so the referral inside it does not weaken the
  // verdict. In the table above, a bare "refer:" line without a found text was kUnsettled.
  EXPECT_EQ(ClassifyWhoisReply({WhoisReply::Transport::kComplete, reply}, verisign, "abc.com").kind,
            WhoisVerdict::Kind::kFound);
}

TEST(WhoisDirectoryTest, ServersFileNamesPatternsAndPorts) {
  WhoisDirectory directory;
  // A new WhoisDirectory already knows some servers before any file is loaded: de is there, com is
  // not.
  ASSERT_TRUE(directory.Find("abc.de"));
  EXPECT_EQ(directory.Find("abc.de")->host, "whois.denic.de");
  EXPECT_FALSE(directory.Find("abc.com"));
  std::string error;
  ASSERT_TRUE(directory.LoadServers(
      "de,test 127.0.0.1:4343 patterns=whois.denic.de rate=2/2 canary=denic.de\n", &error))
      << error;
  auto server = directory.Find("abc.test");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->host, "127.0.0.1");
  EXPECT_EQ(server->port, 4343);
  // host and port are kept apart for connecting, and key joins them.
  EXPECT_EQ(server->key, "127.0.0.1:4343");
  // Compares pointers: the server refers to the table's own entry and holds no copy.
  EXPECT_EQ(server->patterns, FindWhoisPatterns("whois.denic.de"));
  // de now leads to the new server as well, so a file line replaces the built-in one.
  EXPECT_EQ(directory.Find("abc.de"), server);
  // Refused in turn for a host with no known patterns and no patterns option, a port above 65535,
  // and an option that does not exist.
  EXPECT_FALSE(directory.LoadServers("x whois.unknown.example\n", &error));
  EXPECT_FALSE(directory.LoadServers("x 127.0.0.1:99999 patterns=whois.denic.de\n", &error));
  EXPECT_FALSE(directory.LoadServers("x 127.0.0.1 bogus=1 patterns=whois.denic.de\n", &error));
}

TEST(RemoteOptionsTest, ReadsTheRemoteOptionsAndRefusesBadValues) {
  // One settings object takes all the rows in order, and the checks after the loop look at what
  // has built up in it.
  RemoteSettings settings;
  EXPECT_FALSE(settings.Enabled());
  struct Case {
    const char* name;
    const char* value;
    bool ok;
  };
  const Case cases[] = {
      {"--rdap", "", true},
      {"--whois", "", true},
      {"--rate", "rdap.example.net=0.5/2", true},
      {"--rate", "127.0.0.1:8080=5", true},
      {"--rate", "rdap.example.net", false},
      {"--rate", "=1", false},
      {"--rate", "host=0", false},
      {"--max-wait", "30", true},
      {"--max-wait", "0", false},
      {"--max-wait", "soon", false},
      {"--cache", "none", true},
      {"--cache", "", false},
      {"--rdap-servers", "a.txt", true},
      {"--whois-servers", "b.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    bool takesValue = false;
    ASSERT_TRUE(IsRemoteOption(c.name, &takesValue));
    // --rdap and --whois are plain switches; the other options in the table need a value.
    EXPECT_EQ(takesValue, std::string(c.name) != "--rdap" && std::string(c.name) != "--whois");
    std::string error;
    EXPECT_EQ(ApplyRemoteOption(c.name, c.value, settings, &error), c.ok) << error;
  }
  bool takesValue = false;
  // An option that is not one of the remote ones has to be turned down here, so that it is not
  // taken for a remote setting.
  EXPECT_FALSE(IsRemoteOption("--registry", &takesValue));
  EXPECT_TRUE(settings.rdap && settings.whois);
  EXPECT_DOUBLE_EQ(settings.rates.at("rdap.example.net").perSecond, 0.5);
  EXPECT_DOUBLE_EQ(settings.rates.at("127.0.0.1:8080").perSecond, 5);
  // "0" and "soon" came after "30" and were refused, so this also shows that a refused value
  // leaves the earlier one in place. The cache check below does the same with "none" and the empty
  // value.
  EXPECT_EQ(settings.maxWaitSeconds, 30);
  EXPECT_EQ(settings.cache, "none");
  EXPECT_NE(RemoteVersionLine().find("2026-01-30"), std::string::npos);
}

TEST(RemoteOptionsTest, AMissingOrBrokenServersFileStopsTheBuild) {
  RemoteSettings settings;
  settings.rdap = true;
  settings.cache = "none";
  // A servers file that cannot be read must stop the build. Going on without it would quietly ask
  // other servers than the user named.
  settings.rdapServerFiles.push_back("/nonexistent/servers.txt");
  std::string error;
  EXPECT_EQ(RemoteChain::Build(settings, {}, &error), nullptr);
  // The message has to name the file, since several can be given.
  EXPECT_NE(error.find("/nonexistent/servers.txt"), std::string::npos) << error;
}

}  // namespace
}  // namespace kestrune
