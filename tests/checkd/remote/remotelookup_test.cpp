// SPDX-License-Identifier: GPL-3.0-or-later
// The remote source against loopback fakes: RDAP over HTTP and HTTPS, WHOIS,
// canaries, pacing, merged queries. Nothing here leaves 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "checkd/AnswerChain.h"
#include "checkd/sources/RemoteLookup.h"
#include "checkd/sources/RemoteSetup.h"
#include "support/FakeRdapServer.h"
#include "support/RemoteLookupHelpers.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::FakeRdapServer;
using test::FakeReply;
using test::FakeRequest;
using test::FakeWhoisReply;
using test::FakeWhoisServer;

// A clock the test moves by hand; safe to read from the I/O thread.
class ManualClock {
 public:
  // The base of 1000 hours puts the starting time well away from the clock's zero, so code that
  // subtracts a span from the current time still gets a positive time point. Without Advance, the
  // value stands still however long the test really takes.
  pacing::TimePoint Now() const {
    return pacing::TimePoint() + 1000h + std::chrono::nanoseconds(m_offset.load());
  }
  // Moving the clock wakes nobody. A test that has a query already queued calls the lookup's
  // Wake() after this, so that the waiting side reads the new time and sees what has fallen due.
  void Advance(pacing::Duration by) { m_offset += std::chrono::nanoseconds(by).count(); }
  // The returned function holds a bare pointer to this clock, so the clock must outlive the lookup
  // that calls it. The tests declare the clock before the lookup, and locals are destroyed in
  // reverse order.
  std::function<pacing::TimePoint()> Function() const {
    return [this] { return Now(); };
  }

 private:
  // The offset is kept as a plain count of nanoseconds so that one atomic can hold it. The test's
  // thread adds to it while another thread may be reading the time.
  std::atomic<std::int64_t> m_offset{0};
};

// Knows a canary's random name by its shape alone: exactly 30 letters from a to z before the first
// dot. A name that a test asks about must not have that shape, or the fakes would answer it as a
// probe and its script would not run.
bool IsCanaryRandomName(const std::string& name) {
  std::size_t dot = name.find('.');
  // This also refuses a name with no dot, since find then gives npos, which is not 30. "free.test"
  // stops here too, with its dot at 4.
  if (dot != 30) return false;
  for (std::size_t i = 0; i < dot; ++i) {
    if (name[i] < 'a' || name[i] > 'z') return false;
  }
  return true;
}

// A registry that answers its canary probes as a sound one does (nic.<tld>
// is registered, a random name gets notFound) and everything else by script.
FakeRdapServer::Script SoundRegistry(std::function<FakeReply(const FakeRequest&)> script,
                                     FakeReply notFound = test::RdapNotFound()) {
  // The script and the not-found reply are held by value, so the returned function does not depend
  // on the caller's locals, apart from what the script itself captured by reference. Probes are
  // sorted out first, which means a script passed in here does not see "nic." names or 30-letter
  // ones.
  return [script = std::move(script), notFound](const FakeRequest& request) {
    std::string name = request.Name();
    if (name.rfind("nic.", 0) == 0) return test::RdapDomain(name);
    if (IsCanaryRandomName(name)) return notFound;
    return script(request);
  };
}

// DENIC's words by default; notFound gives another registry's reply for a
// name it does not hold.
FakeWhoisServer::Script SoundWhois(
    std::function<FakeWhoisReply(const std::string&)> script,
    std::function<std::string(const std::string&)> notFound = [](const std::string& name) {
      return "Domain: " + name + "\nStatus: free\n";
    }) {
  return [script = std::move(script), notFound](const std::string& query) {
    // Takes the last word of the query, because some servers want flags in front: "-T dn,ace
    // free.test" gives "free.test". With no space, rfind gives npos, and adding 1 wraps it to 0,
    // so the whole query is taken as the name.
    std::string name = query.substr(query.rfind(' ') + 1);
    if (name.rfind("nic.", 0) == 0) {
      // One reply carries two styles of registered record, name servers with a status and a
      // registry domain ID, because the tests run this fake under several pattern sets and the
      // known name must read as registered under each of them.
      return FakeWhoisReply{"Domain: " + name + "\nNserver: ns1.nic.de\nStatus: connect\n" +
                            "Domain Name: " + name + "\nRegistry Domain ID: 1\n"};
    }
    // The random name gets the registry's own not-found words. A test that changes these words for
    // its ordinary names usually has to change them here as well, or the two replies no longer
    // match.
    if (IsCanaryRandomName(name)) return FakeWhoisReply{notFound(name)};
    return script(name);
  };
}

// Each line of a server list gives the TLDs, separated by commas, then the address, then settings
// such as trust404=yes or patterns=. Tests that need one protocol leave the other list empty.
RemoteLookupOptions Options(const std::string& rdapServers, const std::string& whoisServers = "") {
  return test::RemoteOptions(rdapServers, whoisServers);
}

using test::AskAndWait;

// A registered answer names its host and carries what the registry's reply
// says of the registration, over RDAP and WHOIS alike; a dropping name's
// date is reckoned from the service's wall clock.
TEST(RemoteLookupTest, ARegisteredAnswerCarriesTheRegistrysDetails) {
  using namespace std::chrono;
  FakeRdapServer rdap(SoundRegistry([](const FakeRequest& request) {
    FakeReply reply;
    // The reply repeats the name that was asked, since a record for another name would not count
    // as an answer. The status is written with a space, as RDAP has it, and is expected below as
    // pendingDelete.
    reply.body = R"({"objectClassName":"domain","ldhName":")" + request.Name() +
                 R"(","status":["pending delete"],"entities":[{"roles":["registrar"],)"
                 R"("vcardArray":["vcard",[["fn",{},"text","Example Inc."]]]}],"events":[)"
                 R"({"eventAction":"last changed","eventDate":"2026-03-01T10:00:00Z"}]})";
    return reply;
  }));
  // This reply names no registrar and no pending deletion, so the evidence expected for it ends
  // after the status. The name server and the change date are in the reply but do not appear in
  // the evidence.
  FakeWhoisServer whois(SoundWhois([](const std::string& name) {
    return FakeWhoisReply{"Domain: " + name +
                          "\nNserver: ns1.example\nStatus: connect\nChanged: 2020-01-01\n"};
  }));
  RemoteLookupOptions options = Options("test " + rdap.BaseUrl() + " trust404=yes",
                                        "de " + whois.HostPort() + " patterns=whois.denic.de");
  // The wall clock is separate from the clock used for pacing. It is fixed at noon on 2 March
  // 2026, between the last change and the expected drop, so the result does not depend on the day
  // the test runs.
  options.wallClock = [] { return sys_days(2026y / March / 2) + 12h; };
  RemoteLookup lookup(options);
  const SourceAnswer dropping = AskAndWait(lookup, "dropping.test");
  EXPECT_EQ(dropping.code, kAnswerTaken) << dropping.reason;
  EXPECT_EQ(dropping.reason, "is registered");
  // The whole string is compared, so order and punctuation count. The drop date comes from the
  // "last changed" event: 1 March plus five days of pending deletion gives 6 March.
  EXPECT_EQ(dropping.evidence, "rdap " + rdap.HostKey() +
                                   "; registrar Example Inc.; status pendingDelete; dropping "
                                   "2026-03-06");
  const SourceAnswer held = AskAndWait(lookup, "held.de");
  EXPECT_EQ(held.code, kAnswerTaken) << held.reason;
  EXPECT_EQ(held.evidence, "whois " + whois.HostPort() + "; status connect");
}

TEST(RemoteLookupTest, AnswersFromARegistryOverHttps) {
  test::TestCertificateAuthority ca;
  FakeRdapServer server(SoundRegistry([](const FakeRequest& request) {
                          return request.Name() == "taken.test" ? test::RdapDomain("taken.test")
                                                                : test::RdapNotFound();
                        }),
                        &ca);
  RemoteLookupOptions options = Options("test " + server.BaseUrl() + " trust404=yes");
  // Without this file the fake's certificate would not verify and both questions would come back
  // busy, as the test of an unknown certificate below shows.
  options.caFile = ca.CaFile();
  RemoteLookup lookup(options);
  SourceAnswer taken = AskAndWait(lookup, "taken.test");
  EXPECT_EQ(taken.code, kAnswerTaken) << taken.reason;
  EXPECT_EQ(taken.source, "rdap");
  SourceAnswer free = AskAndWait(lookup, "free.test");
  EXPECT_EQ(free.code, kAnswerFree) << free.reason;
  EXPECT_EQ(free.evidence, "rdap " + server.HostKey());
  // The request asked for RDAP JSON, and the connection was kept for the next.
  std::vector<FakeRequest> requests = server.Requests();
  // This is an ASSERT because the next check calls back(), which needs a list that is not empty.
  ASSERT_GE(requests.size(), 4u);  // two canary probes, two queries
  EXPECT_NE(requests.back().head.find("Accept: application/rdap+json"), std::string::npos);
  // If every request had opened its own connection, the two numbers would be equal. A smaller
  // count of connections shows that at least one was used again.
  EXPECT_LT(server.ConnectionCount(), static_cast<int>(requests.size()));
}

TEST(RemoteLookupTest, ServicesSharingAHostKeepTheirOwnPathAndTrust) {
  FakeRdapServer server(SoundRegistry([](const FakeRequest&) { return test::RdapNotFound(); }));
  RemoteLookupOptions options = Options("one " + server.BaseUrl() + "one/ trust404=yes\n" + "two " +
                                        server.BaseUrl() + "two/ trust404=no\n");
  // With canaries on, the probes would be in the request list too, and the exact comparison of the
  // two targets below would fail.
  options.canaries = false;
  RemoteLookup lookup(options);
  // Both services get the same 404 from the same host, so the difference between free and
  // unsettled can come only from the trust404 setting of the service asked.
  EXPECT_EQ(AskAndWait(lookup, "abc.one").code, kAnswerFree);
  EXPECT_EQ(AskAndWait(lookup, "abc.two").code, kAnswerUnsettled);
  std::vector<std::string> targets;
  for (const FakeRequest& request : server.Requests()) targets.push_back(request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/one/domain/abc.one", "/two/domain/abc.two"}));
  // One host: one pace.
  EXPECT_TRUE(test::WaitUntil([&] {
    // The figures are polled because they may be brought up to date a little after the answer is
    // delivered. Both queries must be counted in one host's record; a record for each service
    // would show 1 and 1.
    return test::StatusJson(lookup).find("\"queries\":2") != std::string::npos;
  })) << test::StatusJson(lookup);
}

TEST(RemoteLookupTest, AServerWhoseCertificateIsNotTrustedIsNeverBelieved) {
  test::TestCertificateAuthority ca;
  FakeRdapServer server(SoundRegistry([](const FakeRequest&) { return test::RdapNotFound(); }),
                        &ca);
  RemoteLookup lookup(Options("test " + server.BaseUrl() + " trust404=yes"));  // no caFile
  SourceAnswer answer = AskAndWait(lookup, "free.test");
  // A failed TLS handshake says nothing about the name, so the answer is busy, which invites a
  // later retry, and not unsettled. The empty request list below shows that not even a canary
  // probe was sent over the connection.
  EXPECT_EQ(answer.code, kAnswerBusy) << answer.reason;
  EXPECT_TRUE(server.Requests().empty());
}

// Every way a source can fail, in one table: none may ever answer "free".
TEST(RemoteLookupTest, NoFreeWithoutPositiveEvidence) {
  // A row sets exactly one of the two scripts, and the loop tells the protocol by whether rdap is
  // empty. The default values let a row stop early; a row that needs a later field writes {} for
  // whois to reach it.
  struct Case {
    const char* what;
    std::function<FakeReply(const FakeRequest&)> rdap = {};        // or
    std::function<FakeWhoisReply(const std::string&)> whois = {};  // one of these
    bool trust404 = true;
    bool sound = true;  // the canary probes are answered soundly
  };
  // The inner lambda copies its captures. The arguments are gone once this helper returns, while
  // the table's functions are called much later and from the fake server.
  auto reply = [](int status, std::string body, std::string type = "application/rdap+json") {
    return [=](const FakeRequest&) {
      FakeReply r;
      r.status = status;
      r.body = body;
      r.contentType = type;
      return r;
    };
  };
  // The reply is taken by value, so the header goes into a copy. This lets two rows build on the
  // same tooMany reply with different Retry-After values.
  auto with = [](FakeReply r, std::string header, std::string value) {
    r.headers.emplace_back(std::move(header), std::move(value));
    return [r](const FakeRequest&) { return r; };
  };
  auto moded = [](FakeReply r, FakeReply::Mode mode) {
    r.mode = mode;
    return [r](const FakeRequest&) { return r; };
  };
  auto whois = [](std::string text) {
    return [text](const std::string&) { return FakeWhoisReply{text}; };
  };
  // The target of the redirect row. It answers with a proper 404, so a lookup that followed the
  // redirect would meet a tempting not-found and would also leave a request here, which the check
  // at the end looks for.
  FakeRdapServer elsewhere([](const FakeRequest&) { return test::RdapNotFound(); });
  std::string bigBody = test::RdapNotFound().body;
  // The padding goes in just before the closing brace, so the body stays valid JSON and its length
  // is the one thing wrong with it. 1100 * 1024 is 1,126,400 characters, a little over 1 MiB.
  bigBody.insert(bigBody.size() - 1, ",\"padding\":\"" + std::string(1100 * 1024, 'x') + "\"");
  FakeReply big = test::RdapNotFound();
  big.body = bigBody;
  FakeReply tooMany = test::RdapNotFound();
  tooMany.status = 429;
  FakeReply trickle = test::RdapNotFound();
  // Each pause is far shorter than the 2 s allowed for the exchange, so data keeps arriving. A
  // limit that started afresh with each arrival would not end this exchange; one on the whole
  // exchange does.
  trickle.trickleDelay = 50ms;
  // Each row is asked about "free.test". The two rows with sound set to false hand their script
  // the canary probes as well: one host says yes to the random name, the other says no to the
  // known one, and either fails the check.
  const Case cases[] = {
      {"200 for another name", [](const FakeRequest&) { return test::RdapDomain("other.test"); }},
      {"404 Registry Reserved", [](const FakeRequest&) { return test::RdapReservedNotFound(); }},
      {"HTML 404", [](const FakeRequest&) { return test::HtmlNotFound(); }},
      {"404 from an untrusted host",
       [](const FakeRequest&) { return test::RdapNotFound(); },
       {},
       false},
      {"404 with an empty body", reply(404, "")},
      {"400", reply(400, R"({"errorCode":400,"title":"Bad Request"})")},
      {"403", reply(403, R"({"errorCode":403,"title":"Forbidden"})")},
      {"500", reply(500, "Internal error", "text/plain")},
      {"503", reply(503, "")},
      {"429 with Retry-After: 2", with(tooMany, "Retry-After", "2")},
      {"429 with an HTTP date", with(tooMany, "Retry-After", "Wed, 21 Oct 2037 07:28:00 GMT")},
      {"slow trickle past the time-out", moded(trickle, FakeReply::Mode::kTrickle)},
      {"truncated body", moded(test::RdapNotFound(), FakeReply::Mode::kTruncate)},
      {"reset", moded(test::RdapNotFound(), FakeReply::Mode::kReset)},
      {"bad JSON", reply(404, R"({"errorCode":404,"title":"Not Fou)")},
      {"over-long body", [big](const FakeRequest&) { return big; }},
      {"wrong content type", reply(404, test::RdapNotFound().body, "text/plain")},
      {"redirect to another host", with(FakeReply{302, "", {}, "", FakeReply::Mode::kNormal, 200ms},
                                        "Location", elsewhere.BaseUrl() + "domain/free.test")},
      {"a host that answers 200 to everything",
       [](const FakeRequest& request) { return test::RdapDomain(request.Name()); },
       {},
       true,
       false},
      {"a stale host that answers 404 to everything",
       [](const FakeRequest&) { return test::RdapNotFound(); },
       {},
       true,
       false},
      {"WHOIS limit text", {}, whois("WHOIS LIMIT EXCEEDED - SEE WWW.DENIC.DE\nStatus: free\n")},
      {"WHOIS empty reply", {}, whois("")},
      {"WHOIS short reply", {}, whois("Status: free")},
      {"WHOIS reset",
       {},
       [](const std::string&) {
         // The second member makes the fake reset the connection in place of a normal close. An
         // ordinary empty reply is a row of its own above.
         return FakeWhoisReply{"", true};
       }},
      {"WHOIS registrar referral", {}, whois("refer: 127.0.0.1\n\nDomain: free.test\n\n")},
      {"WHOIS found and not found",
       {},
       whois("Domain: free.test\nStatus: free\nStatus: connect\n")},
      {"WHOIS reserved", {}, whois("Domain: free.test\nStatus: free\nThe name is reserved.\n")},
      {"WHOIS silent past the time-out",
       {},
       [](const std::string&) {
         // The text itself says free, but it is held back for 8 s against an exchange time-out of
         // 2 s, so the lookup has to give up before it arrives.
         return FakeWhoisReply{"Status: free\n", false, 8s};
       }},
  };
  // A sound registry answers "free" for the same name: the setup can see one.
  {
    // The rows below expect merely "not free", which a broken setup would also give. These two
    // controls stop the test at once if the same name and patterns cannot produce a free answer
    // over RDAP and over WHOIS.
    FakeRdapServer control(SoundRegistry([](const FakeRequest&) { return test::RdapNotFound(); }));
    RemoteLookup lookup(Options("test " + control.BaseUrl() + " trust404=yes"));
    ASSERT_EQ(AskAndWait(lookup, "free.test").code, kAnswerFree);
    FakeWhoisServer whoisControl(SoundWhois(whois("Domain: free.test\nStatus: free\n")));
    RemoteLookup whoisLookup(
        Options("", "test " + whoisControl.HostPort() + " patterns=whois.denic.de"));
    ASSERT_EQ(AskAndWait(whoisLookup, "free.test").code, kAnswerFree);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<FakeRdapServer> rdap;
    std::unique_ptr<FakeWhoisServer> whoisServer;
    RemoteLookupOptions options;
    if (c.rdap) {
      // An unsound host gets the row's script bare, with no wrapper to answer the probes for it.
      // Every WHOIS row uses the sound wrapper, so there the reply to the name itself is what is
      // judged.
      rdap = std::make_unique<FakeRdapServer>(c.sound ? SoundRegistry(c.rdap) : c.rdap);
      options = Options("test " + rdap->BaseUrl() + (c.trust404 ? " trust404=yes" : ""));
    } else {
      whoisServer = std::make_unique<FakeWhoisServer>(SoundWhois(c.whois));
      options = Options("", "test " + whoisServer->HostPort() + " patterns=whois.denic.de");
    }
    // Shortens the wait in the trickle and silent rows, and must stay below the 8 s delay of the
    // silent one for that row to mean anything.
    options.exchangeTimeout = 2s;
    // Server and lookup are new for each row. A pause or a failed canary left over from one row
    // would otherwise keep the next from "free" for the wrong reason.
    RemoteLookup lookup(options);
    SourceAnswer answer = AskAndWait(lookup, "free.test");
    // The table does not say which refusal a row gets, since either a retry or a final doubt is
    // acceptable. Taken is allowed too, as for a reply that mixes found and not-found words.
    EXPECT_NE(answer.code, kAnswerFree) << answer.reason;
    EXPECT_TRUE(answer.code == kAnswerTaken || answer.code == kAnswerBusy ||
                answer.code == kAnswerUnsettled)
        << answer.code;
    if (answer.code == kAnswerBusy) {
      // A busy answer tells the caller when to come back. Zero would invite it to ask again at
      // once, in a tight loop.
      EXPECT_GE(answer.retryAfterSeconds, 1);
    }
  }
  EXPECT_TRUE(elsewhere.Requests().empty()) << "a redirect was followed to another host";
}

// Replies of almost the shape of a "not found" that say something else: a
// redirect elsewhere, an error inside, another name, reserved wording hidden
// deep, behind a duplicate member or in another language. The host passes
// its canary, so only the reply itself can keep each one from "free".
TEST(RemoteLookupTest, HostileRepliesNeverGiveFree) {
  auto json404 = [](std::string body) {
    return [body](const FakeRequest&) {
      FakeReply reply = test::RdapNotFound();
      reply.body = body;
      return reply;
    };
  };
  // A same-host redirect to where a 404 waits.
  auto redirect = [](std::string location) {
    return [location](const FakeRequest& request) {
      // Only the first request is redirected. Whatever address the lookup might follow it to on
      // this host gets an ordinary 404, so trusting the final status alone would make the name
      // free.
      if (request.Name() == "free.test") {
        FakeReply moved;
        moved.status = 302;
        moved.headers.emplace_back("Location", location);
        return moved;
      }
      return test::RdapNotFound();
    };
  };
  std::string deep =
      R"({"errorCode":404,"title":"Not Found","description":["The domain you are looking for could not be found."],"remarks":)";
  // The outer object is a complete not-found and the brackets balance, so this is valid JSON. A
  // search for reserved wording that gave up at some depth and then ignored the rest would let the
  // reply pass.
  for (int i = 0; i < 20; ++i) deep += "[";
  deep += R"("Registry Reserved")";
  for (int i = 0; i < 20; ++i) deep += "]";
  deep += "}";
  const std::string usual = test::RdapNotFound().body;
  std::string duplicate = usual;
  // Index 1 is just after the opening brace, so this description comes before the body's own. A
  // parser that keeps the last of two equal members would drop the reserved wording without a
  // trace.
  duplicate.insert(1, R"("description":["Registry Reserved: not available for registration"],)");
  std::string chinese = usual;
  // The Chinese says that this domain name has been reserved, and the German below that the domain
  // is blocked. A list of English words finds neither, so the reply has to be refused for
  // differing from the host's usual not-found.
  chinese.insert(chinese.size() - 1,
                 R"(,"lang":"zh","remarks":[{"description":["该域名已被保留"]}])");
  std::string german = usual;
  german.insert(german.size() - 1,
                R"(,"lang":"de","remarks":[{"description":["Domain gesperrt"]}])");
  // These words mean nothing in particular, which is the point: text that the canary's reply did
  // not have is enough to withhold "free", even if no known phrase is in it.
  std::string footer = usual;
  footer.insert(footer.size() - 1, R"(,"remarks":[{"description":["Extra words"]}])");
  struct Case {
    const char* what;
    std::function<FakeReply(const FakeRequest&)> rdap;
  };
  const Case rdapCases[] = {
      {"redirect to another name", redirect("/domain/free-zzz.test")},
      {"redirect to another path", redirect("/help")},
      {"relative redirect", redirect("free-zzz.test")},
      {"404 that says 500", json404(R"({"errorCode":500,"title":"Internal error, try later"})")},
      {"404 that says 429", json404(R"({"errorCode":429,"title":"Too many requests"})")},
      {"reserved wording 20 levels deep", json404(deep)},
      {"reserved wording behind a duplicate member", json404(duplicate)},
      {"reserved in Chinese", json404(chinese)},
      {"reserved in German", json404(german)},
      {"an extra remark", json404(footer)},
  };
  for (const Case& c : rdapCases) {
    SCOPED_TRACE(c.what);
    // Names other than "free.test" get the plain not-found, which allows the second question below
    // to show that the host itself is still believed. The row is captured by reference and
    // outlives the server, which is made anew in each pass.
    FakeRdapServer server(SoundRegistry([&c](const FakeRequest& request) {
      return request.Name() == "free.test" ? c.rdap(request) : test::RdapNotFound();
    }));
    RemoteLookup lookup(Options("test " + server.BaseUrl() + " trust404=yes"));
    SourceAnswer answer = AskAndWait(lookup, "free.test");
    EXPECT_NE(answer.code, kAnswerFree) << answer.reason;
    EXPECT_NE(answer.code, 0);
    // A sound not-found from the same host is still free.
    EXPECT_EQ(AskAndWait(lookup, "other.test").code, kAnswerFree);
  }

  // WHOIS: Verisign's words, with the name in the reply and a changing date.
  auto noMatch = [](const std::string& name, const std::string& extra = "") {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The last digit of the time comes from the length of the name: "free.test" has 9 characters
    // and gives 21:00:09, while a random canary name has 30 + 5 = 35 and gives 21:00:05. Comparing
    // the two replies must therefore allow for a different date as well as a different name.
    return "No match for \"" + upper + "\".\r\n" + extra +
           ">>> Last update of whois database: 2026-12-15T21:00:0" +
           std::to_string(name.size() % 10) + "Z <<<\r\n\r\nNOTICE: The expiration date...\r\n";
  };
  // The first row is a sound not-found for a name that was not asked. The others put one extra
  // line between the right answer and the usual footer.
  const std::pair<const char*, std::string> whoisCases[] = {
      {"another name", noMatch("zzz-other.com")},
      {"a reserved status", noMatch("free.test", "Status: RESERVED\r\n")},
      {"unavailable", noMatch("free.test", "This domain is unavailable.\r\n")},
      {"a footer in another language", noMatch("free.test", "Hinweis: Domain gesperrt\r\n")},
      {"a limit line", noMatch("free.test", "Query rate exceeded, try again later\r\n")},
  };
  for (const auto& [what, text] : whoisCases) {
    SCOPED_TRACE(what);
    // The pair's text is copied into the script under its own name. The canary's random name gets
    // the unaltered wording, so the host passes and the extra line is what tells the two replies
    // apart.
    FakeWhoisServer whois(SoundWhois(
        [text = text](const std::string& name) {
          return FakeWhoisReply{name == "free.test" ? text : "No match for \"" + name + "\"."};
        },
        [&](const std::string& name) { return noMatch(name); }));
    RemoteLookup lookup(
        Options("", "test " + whois.HostPort() + " patterns=whois.verisign-grs.com"));
    SourceAnswer answer = AskAndWait(lookup, "free.test");
    EXPECT_NE(answer.code, kAnswerFree) << answer.reason;
    EXPECT_NE(answer.code, 0);
  }
}

// Registries' real shapes of "not found", each with the host's canary reply
// of the same shape: Verisign's bare 404, PIR's and DENIC's error objects,
// and WHOIS replies whose footer speaks of "too many queries".
TEST(RemoteLookupTest, ARegistrysOwnNotFoundIsFreeWhateverItsShape) {
  // The same empty 404 is refused in the table of failures above. What differs here is the canary:
  // this host gives its random name an empty 404 too, which makes that shape its known way of
  // saying no.
  FakeReply bare;
  bare.status = 404;
  bare.contentType = "";
  FakeReply pir = test::RdapNotFound();
  pir.body = R"({"errorCode":404,"title":"Object not found"})";
  FakeReply denic = test::RdapNotFound();
  denic.body = R"({"errorCode":404,"title":"No such domain."})";
  for (const FakeReply& notFound : {bare, pir, denic}) {
    SCOPED_TRACE(notFound.body);
    // The reply is passed twice, once as the script's answer and once as the answer to the random
    // name. The two must agree for the name to be free.
    FakeRdapServer server(
        SoundRegistry([notFound](const FakeRequest&) { return notFound; }, notFound));
    RemoteLookup lookup(Options("test " + server.BaseUrl() + " trust404=yes"));
    SourceAnswer answer = AskAndWait(lookup, "free.test");
    EXPECT_EQ(answer.code, kAnswerFree) << answer.reason;
    if (notFound.body.empty()) {
      EXPECT_NE(answer.reason.find("RDAP 404, empty body, as this registry answers names it "
                                   "does not hold"),
                std::string::npos)
          << answer.reason;
    }
  }
  // A bare 404 where the host's random name gets an error object proves nothing.
  FakeRdapServer mixed(SoundRegistry([bare](const FakeRequest&) { return bare; }));
  RemoteLookup mixedLookup(Options("test " + mixed.BaseUrl() + " trust404=yes"));
  EXPECT_EQ(AskAndWait(mixedLookup, "free.test").code, kAnswerUnsettled);

  // .io's reply: the not-found words, then a footer with a limit phrase. The
  // canary must pass and the host must not be paused.
  auto io = [](const std::string& name) {
    // "too many queries" would read as a rate limit if limit phrases were looked for before the
    // not-found words. The name at the end also makes each reply different from the canary's.
    return "Domain not found.\r\n\r\nTerms of Use: ... If too many queries are received from a "
           "single IP address within a given time, the service will begin to reject further "
           "queries for a period of time. Query: " +
           name + "\r\n";
  };
  FakeWhoisServer whois(
      SoundWhois([io](const std::string& name) { return FakeWhoisReply{io(name)}; }, io));
  RemoteLookup lookup(Options("", "test " + whois.HostPort() + " patterns=whois.nic.io"));
  SourceAnswer answer = AskAndWait(lookup, "free.test");
  EXPECT_EQ(answer.code, kAnswerFree) << answer.reason;
  EXPECT_EQ(AskAndWait(lookup, "another.test").code, kAnswerFree);
  const std::string status = test::StatusJson(lookup);
  // Free answers alone would not show that the host was left unpaused, so the status is read too:
  // the canary has passed and no back-off is running.
  EXPECT_NE(status.find("\"canary\":\"passed\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"backOffSeconds\":0"), std::string::npos) << status;
}

// A host's first canary round proves nothing (its random name was rate-
// limited): the names asked meanwhile must come back "unknown for now", not
// unsettled for good, and free once the host is checked.
TEST(RemoteLookupTest, TheFirstAnswersOfASearchAreNotLostToTheCanary) {
  ManualClock clock;
  std::atomic<int> randomAsked{0};
  FakeRdapServer server([&](const FakeRequest& request) {
    const std::string name = request.Name();
    if (name.rfind("nic.", 0) == 0) return test::RdapDomain(name);
    // The order of the two conditions matters: the counter goes up for random names alone, and
    // because it is read before it is raised, the first such probe is limited and later ones are
    // not.
    if (IsCanaryRandomName(name) && randomAsked++ == 0) {
      FakeReply limited = test::RdapNotFound();
      limited.status = 429;
      limited.headers.emplace_back("Retry-After", "1");
      return limited;
    }
    return test::RdapNotFound();
  });
  RemoteLookupOptions options = Options("test " + server.BaseUrl() + " trust404=yes");
  options.clock = clock.Function();
  RemoteLookup lookup(options);
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("name" + std::to_string(i) + ".test");
  std::vector<std::string> pending = names;
  // Each round: ask every name still unknown at once, as a search's threads
  // do, with the clock running a second at a time until all are answered,
  // then on past the longest Retry-After.
  for (int round = 0; round < 6 && !pending.empty(); ++round) {
    std::vector<std::future<SourceAnswer>> answers;
    for (const std::string& name : pending) {
      // The promise sits behind a shared pointer because a std::function must be copyable and a
      // promise is not. The callback keeps it alive until the answer comes.
      auto promise = std::make_shared<std::promise<SourceAnswer>>();
      answers.push_back(promise->get_future());
      lookup.Ask(name, [promise](SourceAnswer answer) { promise->set_value(std::move(answer)); });
    }
    auto allReady = [&] {
      for (auto& answer : answers) {
        // The 20 ms are real time and give the sockets a chance to work between steps of the
        // manual clock. The check stops at the first name without an answer, so one step costs
        // about 20 ms and not that for each of twelve names.
        if (answer.wait_for(20ms) != std::future_status::ready) return false;
      }
      return true;
    };
    // At most 300 steps, or five minutes on the manual clock and roughly 6 s in real time. If
    // answers are still missing then, the ASSERT below reports it and the test does not hang.
    for (int tick = 0; tick < 300 && !allReady(); ++tick) {
      clock.Advance(1s);
      lookup.Wake();
    }
    std::vector<std::string> still;
    int longest = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      ASSERT_EQ(answers[i].wait_for(10s), std::future_status::ready);
      SourceAnswer answer = answers[i].get();
      // An unsettled answer fails the test here, because a caller would take it as final and not
      // ask again. Busy names go into the next round.
      ASSERT_TRUE(answer.code == kAnswerFree || answer.code == kAnswerBusy)
          << pending[i] << ": " << answer.code << " " << answer.reason;
      if (answer.code == kAnswerBusy) {
        still.push_back(pending[i]);
        longest = std::max(longest, answer.retryAfterSeconds);
      }
    }
    pending = still;
    // The extra second puts the clock clearly past the longest wait, so the next round does not
    // depend on what happens exactly at the limit.
    clock.Advance(std::chrono::seconds(longest + 1));
    lookup.Wake();
  }
  EXPECT_TRUE(pending.empty()) << pending.size() << " names never settled";
}

// One host, two TLDs: the host passes its canary under one, while under the
// other (a stale or wrong endpoint) it says "not found" to every name, the
// registered ones too. Names of the second TLD are never free.
TEST(RemoteLookupTest, ATldWhoseKnownNameIsNotFoundIsNotBelievedOnAGoodHost) {
  FakeRdapServer server([](const FakeRequest& request) {
    const std::string name = request.Name();
    // This has to come before the test for "nic.", so that "nic.stale" is denied like every other
    // name under that TLD.
    if (name.ends_with(".stale")) return test::RdapNotFound();
    if (name.rfind("nic.", 0) == 0) return test::RdapDomain(name);
    return test::RdapNotFound();
  });
  RemoteLookup lookup(Options("good,stale " + server.BaseUrl() + " trust404=yes"));
  EXPECT_EQ(AskAndWait(lookup, "free.good").code, kAnswerFree);
  SourceAnswer stale = AskAndWait(lookup, "free.stale");
  EXPECT_EQ(stale.code, kAnswerUnsettled) << stale.reason;
  // Looks for the probe itself. An unsettled answer could have other causes; a request for
  // "nic.stale" shows that the second TLD's known name was really tried, though the host had
  // already passed under the first.
  bool askedKnown = false;
  for (const FakeRequest& request : server.Requests()) {
    askedKnown = askedKnown || request.Name() == "nic.stale";
  }
  EXPECT_TRUE(askedKnown);
  EXPECT_EQ(AskAndWait(lookup, "other.good").code, kAnswerFree);
}

// A canary reply with limit words and neither the server's found nor its
// not-found words is not understood: the round is run again, but the host is
// not paused for five minutes on the strength of it.
TEST(RemoteLookupTest, AnUnrecognisedCanaryReplyIsNotALimit) {
  ManualClock clock;
  std::atomic<int> randomAsked{0};
  FakeWhoisServer whois(SoundWhois(
      [](const std::string& name) {
        return FakeWhoisReply{"Domain: " + name + "\nStatus: free\n"};
      },
      [&](const std::string& name) {
        // The limit words come alone and once. The next random name gets the same wording as an
        // ordinary free name, so a repeated round can pass.
        return randomAsked++ == 0 ? std::string("Too many requests from your network\n")
                                  : "Domain: " + name + "\nStatus: free\n";
      }));
  RemoteLookupOptions options =
      Options("", "test " + whois.HostPort() + " patterns=whois.denic.de");
  options.clock = clock.Function();
  RemoteLookup lookup(options);
  SourceAnswer first = AskAndWait(lookup, "free.test");
  // Both codes are allowed, as the test does not fix whether the repeated round is over when this
  // question is answered. A pause of five minutes would show as 300 s, which the limit of 60 below
  // rules out.
  EXPECT_TRUE(first.code == kAnswerFree || first.code == kAnswerBusy) << first.reason;
  EXPECT_LE(first.retryAfterSeconds, 60);
  EXPECT_TRUE(test::WaitUntil([&] {
    return test::StatusJson(lookup).find("\"backOffSeconds\":0") != std::string::npos;
  })) << test::StatusJson(lookup);
  clock.Advance(10s);
  lookup.Wake();
  EXPECT_EQ(AskAndWait(lookup, "free.test").code, kAnswerFree);
}

TEST(RemoteLookupTest, AHostThatFailsItsCanaryIsNotBelievedUntilItPasses) {
  ManualClock clock;
  std::atomic<bool> broken{true};
  FakeRdapServer server([&](const FakeRequest& request) {
    // Each reply is a correct record for the name asked, so nothing in a single reply gives the
    // host away. Only the random name, which nobody can have registered, shows that its word is
    // worth nothing.
    if (broken) return test::RdapDomain(request.Name());  // 200 to everything
    if (request.Name().rfind("nic.", 0) == 0 || request.Name() == "taken.test") {
      return test::RdapDomain(request.Name());
    }
    return test::RdapNotFound();
  });
  RemoteLookupOptions options = Options("test " + server.BaseUrl() + " trust404=yes");
  options.clock = clock.Function();
  RemoteLookup lookup(options);
  // Even a "registered" answer is held back, not just "free": a host that says yes to everything
  // proves nothing by saying it here.
  SourceAnswer answer = AskAndWait(lookup, "taken.test");
  EXPECT_EQ(answer.code, kAnswerUnsettled) << answer.reason;
  EXPECT_TRUE(test::WaitUntil(
      [&] { return test::StatusJson(lookup).find("\"canary\":\"failed\"") != std::string::npos; }));
  // Until the next round, its names are refused without asking it.
  const std::size_t asked = server.Requests().size();
  EXPECT_EQ(AskAndWait(lookup, "other.test").code, kAnswerUnsettled);
  EXPECT_EQ(server.Requests().size(), asked);
  // Mended, and ten minutes on: a new round passes and answers count again.
  broken = false;
  // No Wake() is needed, since nothing is queued: the next question reads the new time itself and
  // starts the round.
  clock.Advance(10min);
  answer = AskAndWait(lookup, "taken.test");
  EXPECT_EQ(answer.code, kAnswerTaken) << answer.reason;
  EXPECT_EQ(AskAndWait(lookup, "free.test").code, kAnswerFree);
  EXPECT_TRUE(test::WaitUntil(
      [&] { return test::StatusJson(lookup).find("\"canary\":\"passed\"") != std::string::npos; }));
}

TEST(RemoteLookupTest, TheCanaryUsesAKnownRegisteredNameFromTheZone) {
  FakeRdapServer server([](const FakeRequest& request) {
    if (request.Name() == "zonename.test") return test::RdapDomain("zonename.test");
    return test::RdapNotFound();  // nic.test is not registered here
  });
  RemoteLookupOptions options = Options("test " + server.BaseUrl() + " trust404=yes");
  // Supplies the name that the probe should expect to find. Had the lookup fallen back on
  // "nic.test", this fake would deny it and the canary would fail, so a free answer already
  // depends on the zone's name being used.
  options.knownRegistered = [](std::string_view tld) -> std::optional<std::string> {
    if (tld == "test") return "zonename.test";
    return std::nullopt;
  };
  RemoteLookup lookup(options);
  EXPECT_EQ(AskAndWait(lookup, "free.test").code, kAnswerFree);
  bool askedZoneName = false;
  for (const FakeRequest& request : server.Requests()) {
    askedZoneName = askedZoneName || request.Name() == "zonename.test";
  }
  EXPECT_TRUE(askedZoneName);
}

TEST(RemoteLookupTest, IdenticalQueriesInFlightMakeOneRequest) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  FakeRdapServer server(SoundRegistry([released](const FakeRequest&) {
    // Holds the first request open so that the other questions find it still in flight. The wait
    // is bounded, so a failed test cannot leave the fake's thread stuck for good.
    released.wait_for(30s);
    return test::RdapNotFound();
  }));
  RemoteLookupOptions options = Options("test " + server.BaseUrl() + " trust404=yes");
  options.canaries = false;
  RemoteLookup lookup(options);
  std::vector<std::future<SourceAnswer>> answers;
  for (int i = 0; i < 10; ++i) {
    auto promise = std::make_shared<std::promise<SourceAnswer>>();
    answers.push_back(promise->get_future());
    lookup.Ask("same.test", [promise](SourceAnswer answer) { promise->set_value(answer); });
  }
  // Released after all ten have been asked. An earlier release could let the first finish, and a
  // later question would then start a request of its own.
  release.set_value();
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answer.get().code, kAnswerFree);
  }
  EXPECT_EQ(server.Requests().size(), 1u);
  // Ten questions less the one that made the request leaves nine merged into it.
  EXPECT_TRUE(test::WaitUntil(
      [&] { return test::StatusJson(lookup).find("\"mergedQueries\":9") != std::string::npos; }));
}

TEST(RemoteLookupTest, ARateLimitPausesOnlyThatHostAndAsLongAsAsked) {
  ManualClock clock;
  std::atomic<bool> limit{true};
  FakeRdapServer slow([&](const FakeRequest&) {
    if (limit) {
      FakeReply reply = test::RdapNotFound();
      reply.status = 429;
      reply.headers.emplace_back("Retry-After", "2");
      return reply;
    }
    return test::RdapNotFound();
  });
  FakeRdapServer fast([](const FakeRequest&) { return test::RdapNotFound(); });
  RemoteLookupOptions options =
      Options("a " + slow.BaseUrl() + " trust404=yes\nb " + fast.BaseUrl() + " trust404=yes");
  options.canaries = false;
  options.clock = clock.Function();
  RemoteLookup lookup(options);
  SourceAnswer limited = AskAndWait(lookup, "one.a");
  EXPECT_EQ(limited.code, kAnswerBusy);
  // The caller is given the host's own figure. The manual clock has not moved, so the full two
  // seconds remain.
  EXPECT_EQ(limited.retryAfterSeconds, 2);
  ASSERT_EQ(slow.Requests().size(), 1u);
  // From here on the host would answer normally, so whatever holds back the next query must be the
  // pause kept on the lookup's side.
  limit = false;

  // Host b is not slowed by a's pause.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(AskAndWait(lookup, "name" + std::to_string(i) + ".b").code, kAnswerFree);
  }
  // a's next query waits in its queue while the clock stands still...
  auto promise = std::make_shared<std::promise<SourceAnswer>>();
  auto answer = promise->get_future();
  lookup.Ask("two.a", [promise](SourceAnswer a) { promise->set_value(a); });
  // Ask() returns before the query is necessarily queued. Waiting for the count makes sure it is
  // there before the clock moves; otherwise it might arrive late and meet a pause already over.
  ASSERT_TRUE(test::WaitUntil(
      [&] { return test::StatusJson(lookup).find("\"queue\":1") != std::string::npos; }));
  clock.Advance(1900ms);
  lookup.Wake();
  // A real wait of 300 ms, to give a query released too early time to show itself. The clock
  // stands at 1.9 s of the 2 s asked for.
  EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(slow.Requests().size(), 1u);
  // ...and leaves once the asked-for two seconds are over.
  clock.Advance(100ms);
  lookup.Wake();
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(answer.get().code, kAnswerFree);
  EXPECT_EQ(slow.Requests().size(), 2u);
  EXPECT_TRUE(test::WaitUntil([&] {
    return test::StatusJson(lookup).find("\"429\":1") != std::string::npos;
  })) << test::StatusJson(lookup);
}

TEST(RemoteLookupTest, AQueryWaitingPastMaxWaitIsAnsweredBusy) {
  ManualClock clock;
  FakeRdapServer server([](const FakeRequest&) { return test::RdapNotFound(); });
  RemoteLookupOptions options = Options("test " + server.BaseUrl() + " trust404=yes");
  options.canaries = false;
  options.clock = clock.Function();
  options.rates[server.HostKey()] = {0.1, 1};  // one query per 10 s
  // Between the two waits that matter. With a burst of 1 the first query leaves at once, the
  // second is due at 10 s and fits, and the third is due at 20 s and does not.
  options.maxWait = 15s;
  RemoteLookup lookup(options);
  EXPECT_EQ(AskAndWait(lookup, "first.test").code, kAnswerFree);
  auto promise = std::make_shared<std::promise<SourceAnswer>>();
  auto second = promise->get_future();
  lookup.Ask("second.test", [promise](SourceAnswer a) { promise->set_value(a); });
  SourceAnswer third = AskAndWait(lookup, "third.test");  // would wait 20 s: refused at once
  EXPECT_EQ(third.code, kAnswerBusy);
  EXPECT_GE(third.retryAfterSeconds, 10);
  // The refusal of the third must not disturb the second, which is still waiting because the clock
  // has not moved.
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
  clock.Advance(10s);
  lookup.Wake();
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(second.get().code, kAnswerFree);
  // Two requests for three questions: the refused one did not reach the server, then or later.
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(RemoteLookupTest, WhoisAnswersForTldsWithoutRdapOnly) {
  FakeWhoisServer whois(SoundWhois([](const std::string& name) {
    if (name == "taken.test") {
      return FakeWhoisReply{"Domain: taken.test\nNserver: ns1.example\nStatus: connect\n"};
    }
    return FakeWhoisReply{"Domain: " + name + "\nStatus: free\n"};
  }));
  FakeRdapServer rdap(SoundRegistry([](const FakeRequest&) { return test::RdapNotFound(); }));
  // "rd" stands in both lists on purpose, so that the lookup has a choice to make between the
  // protocols; "test" has WHOIS alone.
  RemoteLookup lookup(Options("rd " + rdap.BaseUrl() + " trust404=yes",
                              "test,rd " + whois.HostPort() + " patterns=whois.denic.de"));
  EXPECT_EQ(AskAndWait(lookup, "taken.test").code, kAnswerTaken);
  SourceAnswer free = AskAndWait(lookup, "free.test");
  EXPECT_EQ(free.code, kAnswerFree) << free.reason;
  EXPECT_EQ(free.source, "whois");
  // DENIC's query form is used.
  bool sawQuery = false;
  for (const auto& query : whois.Queries())
    sawQuery = sawQuery || query.line == "-T dn,ace free.test";
  EXPECT_TRUE(sawQuery);
  // A TLD with an RDAP server is never asked over WHOIS.
  const std::size_t whoisQueries = whois.Queries().size();
  EXPECT_EQ(AskAndWait(lookup, "abc.rd").source, "rdap");
  EXPECT_EQ(whois.Queries().size(), whoisQueries);
  // No server at all.
  SourceAnswer none = AskAndWait(lookup, "abc.nowhere");
  EXPECT_EQ(none.code, kAnswerUnsettled);
  EXPECT_NE(none.reason.find("no RDAP or WHOIS server"), std::string::npos) << none.reason;
}

TEST(RemoteLookupTest, NothingIsAskedOfASourceThatIsOff) {
  FakeRdapServer rdap([](const FakeRequest&) { return test::RdapNotFound(); });
  FakeWhoisServer whois([](const std::string&) { return FakeWhoisReply{"Status: free\n"}; });
  RemoteLookupOptions options = Options("rd " + rdap.BaseUrl() + " trust404=yes",
                                        "test " + whois.HostPort() + " patterns=whois.denic.de");
  // The servers stay configured and the canaries stay on, so the switches alone keep the lookup
  // quiet. The empty lists below cover probes as well as queries.
  options.rdap = false;
  options.whois = false;
  RemoteLookup lookup(options);
  EXPECT_EQ(AskAndWait(lookup, "abc.rd").code, kAnswerUnsettled);
  EXPECT_EQ(AskAndWait(lookup, "abc.test").code, kAnswerUnsettled);
  EXPECT_TRUE(rdap.Requests().empty());
  EXPECT_TRUE(whois.Queries().empty());
}

TEST(RemoteLookupTest, StoppingAnswersEveryWaitingQuery) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  FakeRdapServer server([released](const FakeRequest&) {
    released.wait_for(30s);
    return test::RdapNotFound();
  });
  // Declared outside the block so that the futures outlive the lookup, whose destruction at the
  // end of the block has to answer them.
  std::vector<std::future<SourceAnswer>> answers;
  {
    RemoteLookupOptions options = Options("test " + server.BaseUrl() + " trust404=yes");
    options.canaries = false;
    RemoteLookup lookup(options);
    for (int i = 0; i < 5; ++i) {
      auto promise = std::make_shared<std::promise<SourceAnswer>>();
      answers.push_back(promise->get_future());
      lookup.Ask("n" + std::to_string(i) + ".test",
                 [promise](SourceAnswer answer) { promise->set_value(answer); });
    }
  }
  // Comes after the lookup is gone, so no answer below can have come from the server. It also
  // frees the fake's script, which would otherwise sit out its 30 s.
  release.set_value();
  for (auto& answer : answers) {
    // One second is enough, as the answers must be in place by the time the destructor returns.
    // Busy is the right code: nothing was learnt about the names, and they may be asked again.
    ASSERT_EQ(answer.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(answer.get().code, kAnswerBusy);
  }
}

// The remote chain as the server uses it, behind an answer chain (which asks
// the cache first); ".com" names, which the chain's name rules let through.
TEST(RemoteChainTest, KeepsAnswersInItsCacheAndStopsCleanlyWithQueriesWaiting) {
  test::TempDir dir;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  FakeRdapServer server(SoundRegistry([released](const FakeRequest& request) {
    // Only this name is held up; the probes and "taken.com" are answered at once, so the first
    // part of the test can finish.
    if (request.Name() == "slow.com") released.wait_for(30s);
    return test::RdapDomain(request.Name());
  }));
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before Build() reads it.
  std::ofstream(dir.File("servers.txt")) << "com " << server.BaseUrl() << " trust404=yes\n";
  RemoteSettings settings;
  settings.rdap = true;
  settings.rdapServerFiles.push_back(dir.File("servers.txt"));
  settings.cache = dir.File("answers.sqlite");
  // A generous rate, so that two probes and two queries are not slowed by pacing, which here runs
  // on real time.
  settings.rates[server.HostKey()] = {100, 10};
  std::string error;
  std::future<SourceAnswer> slow;
  {
    std::shared_ptr<RemoteChain> chain = RemoteChain::Build(settings, {}, &error);
    ASSERT_TRUE(chain) << error;
    AnswerChain answers;
    // This shared pointer points at the source but shares ownership of the whole chain. The source
    // is part of the chain, so it stays valid for as long as the answer chain holds it.
    answers.SetRemote(std::shared_ptr<RemoteSource>(chain, &chain->Source()), chain->Cache());
    EXPECT_EQ(AskAndWait(answers, "taken.com").code, kAnswerTaken);
    EXPECT_EQ(AskAndWait(answers, "taken.com").source, "cache");
    auto promise = std::make_shared<std::promise<SourceAnswer>>();
    slow = promise->get_future();
    answers.Answer("slow.com", [promise](SourceAnswer a) { promise->set_value(a); });
    // Four requests are the two probes, "taken.com" and "slow.com". Waiting for them makes sure
    // the slow query is already at the server when the block ends, so the chain is stopped with
    // work under way.
    ASSERT_TRUE(test::WaitUntil([&] { return server.Requests().size() >= 4; }));
  }
  release.set_value();
  ASSERT_EQ(slow.wait_for(1s), std::future_status::ready);
  // The stopped query gets an answer and not a broken promise.
  EXPECT_EQ(slow.get().code, kAnswerBusy);
  // A new chain on the same file answers from the cache without asking.
  const std::size_t asked = server.Requests().size();
  std::shared_ptr<RemoteChain> chain = RemoteChain::Build(settings, {}, &error);
  ASSERT_TRUE(chain) << error;
  AnswerChain answers;
  answers.SetRemote(std::shared_ptr<RemoteSource>(chain, &chain->Source()), chain->Cache());
  EXPECT_EQ(AskAndWait(answers, "taken.com").source, "cache");
  // Equal counts mean that the new chain did not even probe the host: the answer came from the
  // file before the remote source was needed.
  EXPECT_EQ(server.Requests().size(), asked);
  EXPECT_NE(RemoteFiguresJson(*answers.RemoteStatus()).find("\"cache\""), std::string::npos);
}

}  // namespace
}  // namespace kestrune
