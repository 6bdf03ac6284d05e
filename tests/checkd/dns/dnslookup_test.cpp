// SPDX-License-Identifier: GPL-3.0-or-later
// The live DNS source against real DNS servers on loopback: NSD serving the
// test's own root and TLD zones on 127.0.0.1 and 127.0.0.2, and a server that
// never answers. Root mode gets its servers from a table or from libunbound
// pointed at the test's root; nothing here can leave 127.0.0.0/8.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "checkd/sources/DnsLookup.h"
#include "support/AuthoritativeDns.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::AuthoritativeDns;
using test::SilentDnsServer;
using test::TestZone;
using V = DnsVerdict;
using Mode = DnsLookupOptions::Mode;

const char* const kSoa = "@ SOA ns1.test. admin.test. 1 3600 600 86400 300\n";

std::vector<TestZone> Zones() {
  const std::string header = "$TTL 300\n";
  return {
      {".", "$ORIGIN .\n" + header +
                ". SOA ns.root. admin.root. 1 3600 600 86400 300\n"
                ". NS ns.root.\nns.root. A 127.0.0.1\n"
                "test. NS ns1.test.\ntest. NS ns2.test.\n"
                "ns1.test. A 127.0.0.1\nns2.test. A 127.0.0.2\n"
                "deleg. NS ns.deleg.\nns.deleg. A 127.0.0.1\n"},
      {"test", "$ORIGIN test.\n" + header + kSoa +
                   "@ NS ns1\n@ NS ns2\nns1 A 127.0.0.1\nns2 A 127.0.0.2\n"
                   "abc NS ns1.abc\nns1.abc A 127.0.0.1\n"
                   "signed NS ns.elsewhere.example.\n"
                   "signed DS 12345 8 2 "
                   "49FD46E6C4B45C55D4AC69CBD3CD34AC1AFE51DE2D8E5F1D7C5C1F3E5A1B2C3D\n"
                   // sub.test is a suffix kept in the TLD's zone, with no servers of its own.
                   "shop.sub NS ns.elsewhere.example.\n"
                   "p1 NS ns.elsewhere.example.\np2 NS ns.elsewhere.example.\n"
                   "p3 NS ns.elsewhere.example.\np4 NS ns.elsewhere.example.\n"},
      {"other", "$ORIGIN other.\n" + header + kSoa +
                    "@ NS ns1.test.\n"
                    "q1 NS ns.elsewhere.example.\nq2 NS ns.elsewhere.example.\n"
                    "q3 NS ns.elsewhere.example.\n"},
      {"half", "$ORIGIN half.\n" + header + kSoa +
                   "@ NS ns1.test.\n"
                   "h1 NS ns.elsewhere.example.\nh2 NS ns.elsewhere.example.\n"
                   "h3 NS ns.elsewhere.example.\nh4 NS ns.elsewhere.example.\n"},
      // Every name exists: a wildcard at the TLD.
      {"wild", "$ORIGIN wild.\n" + header + kSoa +
                   "@ NS ns1.test.\n* A 127.0.0.9\nreal NS ns.elsewhere.example.\n"},
      {"lame", "$ORIGIN lame.\n" + header + kSoa + "@ NS ns1.test.\n", true},
  };
}

// The answers to a batch of asks, by name, in the order they came.
class Answers {
 public:
  DnsCallback For(const std::string& name) {
    return [this, name](DnsResult result) {
      std::lock_guard lock(m_lock);
      m_results[name].push_back(std::move(result));
    };
  }
  std::size_t Count() const {
    std::lock_guard lock(m_lock);
    std::size_t count = 0;
    for (const auto& [name, results] : m_results) count += results.size();
    return count;
  }
  std::vector<DnsResult> Of(const std::string& name) const {
    std::lock_guard lock(m_lock);
    auto found = m_results.find(name);
    return found == m_results.end() ? std::vector<DnsResult>{} : found->second;
  }

 private:
  mutable std::mutex m_lock;
  std::map<std::string, std::vector<DnsResult>> m_results;
};

std::optional<DnsFigures::Address> AddressFigures(const DnsFigures& figures,
                                                  const std::string& key) {
  for (const DnsFigures::Address& address : figures.addresses) {
    if (address.address == key) return address;
  }
  return std::nullopt;
}

std::map<std::string, DnsCanaryState> Canaries(const DnsFigures& figures) {
  std::map<std::string, DnsCanaryState> canaries;
  for (const DnsFigures::Zone& zone : figures.zones) canaries[zone.zone] = zone.canary;
  return canaries;
}

class DnsLookupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dns = new AuthoritativeDns(Zones(), {"127.0.0.1", "127.0.0.2"});
  }
  static void TearDownTestSuite() {
    delete s_dns;
    s_dns = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(s_dns->Running()) << s_dns->Log(); }

  static std::string Nsd(std::size_t i = 0) { return s_dns->Address(i); }

  // Root mode over a table of the zones' servers, short time-outs.
  static DnsLookupOptions TableOptions(std::map<std::string, std::vector<std::string>> table) {
    DnsLookupOptions options;
    options.mode = Mode::kRoot;
    options.zoneServers = std::move(table);
    options.loopbackOnly = true;
    options.queryTimeout = 300ms;
    options.attempts = 2;
    options.seed = 7;
    return options;
  }

  static std::map<std::string, std::vector<std::string>> ZoneTable() {
    return {{"test", {Nsd(0), Nsd(1)}},
            {"wild", {Nsd(0)}},
            {"lame", {Nsd(0)}},
            // The root's server, asked as if it served deleg: it refers us on.
            {"deleg", {Nsd(0)}},
            // Outside loopback: refused before anything is sent.
            {"far", {"192.0.2.1"}}};
  }

  static AuthoritativeDns* s_dns;
};

AuthoritativeDns* DnsLookupTest::s_dns = nullptr;

// Asks every name at once and waits for every answer.
void AskAll(DnsLookup& lookup, const std::vector<std::string>& names, Answers& answers) {
  const std::size_t before = answers.Count();
  for (const std::string& name : names) lookup.Ask(name, answers.For(name));
  ASSERT_TRUE(test::WaitUntil([&] { return answers.Count() >= before + names.size(); }, 60s))
      << answers.Count() - before << " of " << names.size() << " answered";
}

TEST_F(DnsLookupTest, OnlyAnAnswerFromTheZoneOrTheResolverSettlesAName) {
  struct Case {
    const char* name;
    DnsVerdict fromZoneServers;
    DnsVerdict fromResolver;
    const char* detail;  // a part of the detail both give, if any
  };
  const Case cases[] = {
      {"abc.test", V::kDelegated, V::kDelegated, "NOERROR"},
      {"signed.test", V::kDelegated, V::kDelegated, "NOERROR"},
      {"nope.test", V::kNotDelegated, V::kNotDelegated, "NXDOMAIN"},
      // sub.test has no servers: its parent's answer for the name counts.
      {"shop.sub.test", V::kDelegated, V::kDelegated, "NOERROR"},
      {"zzz.sub.test", V::kNotDelegated, V::kNotDelegated, "NXDOMAIN"},
      {"anything.wild", V::kNotBelieved, V::kNotBelieved, "wildcard"},
      {"real.wild", V::kNotBelieved, V::kNotBelieved, "wildcard"},
      {"x.lame", V::kFailed, V::kFailed, "REFUSED"},
      {"x.deleg", V::kFailed, V::kFailed, nullptr},
      {"x.far", V::kFailed, V::kNotDelegated, nullptr},
      {"x.nowhere", V::kFailed, V::kNotDelegated, nullptr},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  for (Mode mode : {Mode::kRoot, Mode::kForward}) {
    SCOPED_TRACE(mode == Mode::kRoot ? "root mode" : "forward mode");
    DnsLookupOptions options = TableOptions(ZoneTable());
    options.mode = mode;
    options.resolver = Nsd(0);
    Answers answers;
    {
      DnsLookup lookup(options);
      ASSERT_EQ(lookup.SetupError(), "");
      AskAll(lookup, names, answers);
      const DnsFigures figures = lookup.Figures();
      EXPECT_EQ(figures.asked, names.size());
      EXPECT_EQ(figures.delegated + figures.notDelegated + figures.failed + figures.notBelieved,
                names.size());
      const auto canaries = Canaries(figures);
      EXPECT_EQ(canaries.at("test"), DnsCanaryState::kPassed);
      EXPECT_EQ(canaries.at("sub.test"), DnsCanaryState::kPassed);
      EXPECT_EQ(canaries.at("wild"), DnsCanaryState::kWildcard);
      EXPECT_EQ(canaries.at("lame"), DnsCanaryState::kFailed);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<DnsResult> results = answers.Of(c.name);
      ASSERT_EQ(results.size(), 1u);
      const DnsVerdict expected = mode == Mode::kRoot ? c.fromZoneServers : c.fromResolver;
      EXPECT_EQ(results[0].verdict, expected) << results[0].detail;
      if (c.detail != nullptr) {
        EXPECT_NE(results[0].detail.find(c.detail), std::string::npos) << results[0].detail;
      }
      EXPECT_EQ(DnsAnswer(results[0]).has_value(), expected == V::kDelegated);
    }
    if (mode == Mode::kRoot) {
      EXPECT_NE(answers.Of("x.far")[0].detail.find("outside the loopback range"),
                std::string::npos);
    }
  }
}

// A wildcard zone's names cost no question of their own; the zone is asked
// about a random name again once its canary interval has passed.
TEST_F(DnsLookupTest, AWildcardZoneIsNotAskedAgainUntilItsCanaryIsDue) {
  test::ManualClock clock;
  DnsLookupOptions options = TableOptions({{"wild", {Nsd(0)}}});
  options.clock = clock.Function();
  Answers answers;
  DnsLookup lookup(options);
  const std::pair<const char*, std::uint64_t> steps[] = {
      {"a.wild", 1}, {"b.wild", 1}, {"c.wild", 2}};
  for (const auto& [name, sent] : steps) {
    SCOPED_TRACE(name);
    if (std::string(name) == "c.wild") clock.Advance(options.canaryInterval);
    AskAll(lookup, {name}, answers);
    EXPECT_EQ(answers.Of(name)[0].verdict, V::kNotBelieved);
    EXPECT_EQ(lookup.Figures().queriesSent, sent);
  }
}

TEST_F(DnsLookupTest, RootModeFindsEachZonesServersFromTheRootWithUnbound) {
  test::TempDir dir("kestrune-unbound");
  std::ofstream(dir.File("unbound.conf"))
      << "server:\n  verbosity: 0\n  use-syslog: no\n  do-ip6: no\n"
      << "  do-not-query-localhost: no\n  outgoing-interface: 127.0.0.1\n"
      // unbound answers names under test. itself unless told not to.
      << "  local-zone: \"test.\" nodefault\n"
      << "stub-zone:\n  name: \".\"\n  stub-addr: 127.0.0.1@" << s_dns->Port()
      << "\n"
      // The root's glue for test's servers has no port: they are stubs too.
      << "stub-zone:\n  name: \"test.\"\n  stub-addr: 127.0.0.1@" << s_dns->Port()
      << "\n  stub-addr: 127.0.0.2@" << s_dns->Port() << "\n";
  DnsLookupOptions options = TableOptions({});
  options.unboundConfig = dir.File("unbound.conf");
  options.serverPort = s_dns->Port();  // glue carries no ports
  Answers answers;                     // outlives the lookup, whose destructor may still answer
  DnsLookup lookup(options);
  ASSERT_EQ(lookup.SetupError(), "");
  AskAll(lookup, {"abc.test", "nope.test", "shop.sub.test"}, answers);
  EXPECT_EQ(answers.Of("abc.test")[0].verdict, V::kDelegated) << answers.Of("abc.test")[0].detail;
  EXPECT_EQ(answers.Of("nope.test")[0].verdict, V::kNotDelegated)
      << answers.Of("nope.test")[0].detail;
  EXPECT_EQ(answers.Of("shop.sub.test")[0].verdict, V::kDelegated)
      << answers.Of("shop.sub.test")[0].detail;
  // Both of test's servers were found, on the test's port.
  const DnsFigures figures = lookup.Figures();
  for (const DnsFigures::Zone& zone : figures.zones) {
    if (zone.zone == "test") {
      EXPECT_EQ(zone.addresses, 2u);
    }
  }
  EXPECT_TRUE(AddressFigures(figures, Nsd(0)).has_value());
  EXPECT_TRUE(AddressFigures(figures, Nsd(1)).has_value());
}

TEST_F(DnsLookupTest, InTestsRootModeRefusesToStartWithoutAWayToKeepOffTheRealRoot) {
  DnsLookupOptions options;
  options.loopbackOnly = true;  // no table, no unbound configuration
  Answers answers;
  DnsLookup lookup(options);
  EXPECT_NE(lookup.SetupError(), "");
  AskAll(lookup, {"x.test"}, answers);
  EXPECT_EQ(answers.Of("x.test")[0].verdict, V::kFailed);
  EXPECT_EQ(lookup.Figures().queriesSent, 0u);
}

TEST_F(DnsLookupTest, AServerThatNeverAnswersCostsABoundedNumberOfTries) {
  SilentDnsServer silent;
  DnsLookupOptions options =
      TableOptions({{"drop", {silent.Address()}}, {"half", {silent.Address(), Nsd(0)}}});
  options.canaries = false;
  Answers answers;
  DnsLookup lookup(options);
  AskAll(lookup, {"x.drop"}, answers);
  const DnsResult dropped = answers.Of("x.drop")[0];
  EXPECT_EQ(dropped.verdict, V::kFailed);
  EXPECT_NE(dropped.detail.find("time-out"), std::string::npos) << dropped.detail;
  EXPECT_TRUE(test::WaitUntil([&] { return silent.Received() >= 2; }));
  EXPECT_EQ(silent.Received(), 2);  // options.attempts
  EXPECT_EQ(lookup.Figures().timeouts, 2u);

  // A zone with a working server besides the silent one: a time-out on one
  // address is retried on the other, and every name is settled.
  AskAll(lookup, {"h1.half", "h2.half", "h3.half", "h4.half"}, answers);
  for (const char* name : {"h1.half", "h2.half", "h3.half", "h4.half"}) {
    EXPECT_EQ(answers.Of(name)[0].verdict, V::kDelegated)
        << name << ": " << answers.Of(name)[0].detail;
  }
}

TEST_F(DnsLookupTest, EachServerAddressIsPacedOnItsOwn) {
  test::ManualClock clock;
  DnsLookupOptions options = TableOptions({{"test", {Nsd(0)}}, {"other", {Nsd(1)}}});
  options.canaries = false;
  options.clock = clock.Function();
  options.rates[Nsd(0)] = {1.0, 1.0};  // other keeps the default pace
  Answers answers;
  DnsLookup lookup(options);
  for (const char* name : {"p1.test", "p2.test", "p3.test", "q1.other", "q2.other", "q3.other"}) {
    lookup.Ask(name, answers.For(name));
  }
  auto state = [&](std::size_t answered, std::size_t waiting) {
    return test::WaitUntil([&] {
      const std::optional<DnsFigures::Address> slow = AddressFigures(lookup.Figures(), Nsd(0));
      return answers.Count() == answered && slow.has_value() && slow->waiting == waiting;
    });
  };
  // The clock stands still: the slow address has spent its one token.
  ASSERT_TRUE(state(4, 2)) << answers.Count() << " answered";
  for (const char* name : {"q1.other", "q2.other", "q3.other"})
    EXPECT_EQ(answers.Of(name).size(), 1u);
  clock.Advance(1s);
  lookup.Wake();
  ASSERT_TRUE(state(5, 1)) << answers.Count() << " answered";
  clock.Advance(1s);
  lookup.Wake();
  ASSERT_TRUE(state(6, 0)) << answers.Count() << " answered";
  const DnsFigures figures = lookup.Figures();
  const std::optional<DnsFigures::Address> slow = AddressFigures(figures, Nsd(0));
  const std::optional<DnsFigures::Address> fast = AddressFigures(figures, Nsd(1));
  ASSERT_TRUE(slow.has_value());
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(slow->sent, 3u);
  EXPECT_EQ(slow->waited, 2u);
  EXPECT_DOUBLE_EQ(slow->waitedSeconds, 3.0);  // one second, then two
  EXPECT_DOUBLE_EQ(slow->rate.perSecond, 1.0);
  EXPECT_EQ(fast->sent, 3u);
  EXPECT_EQ(fast->waited, 0u);
  EXPECT_DOUBLE_EQ(fast->rate.perSecond, 50.0);
}

// Names waiting for their address's turn (the clock stands still) are all
// answered by the destructor, once per ask, asks merged into them included.
TEST_F(DnsLookupTest, TheDestructorAnswersEveryWaitingAskOnce) {
  test::ManualClock clock;
  DnsLookupOptions options = TableOptions({{"test", {Nsd(0)}}});
  options.canaries = false;
  options.clock = clock.Function();
  options.rates[Nsd(0)] = {1.0, 1.0};
  Answers answers;
  const std::vector<std::string> names = {"p1.test", "p2.test", "p3.test", "p4.test"};
  {
    DnsLookup lookup(options);
    for (const std::string& name : names) lookup.Ask(name, answers.For(name));
    ASSERT_TRUE(test::WaitUntil([&] {
      const std::optional<DnsFigures::Address> address = AddressFigures(lookup.Figures(), Nsd(0));
      return answers.Count() == 1 && address.has_value() && address->waiting == 3;
    }));
    lookup.Ask("p4.test", answers.For("p4.test"));
    lookup.Ask("p4.test", answers.For("p4.test"));
    ASSERT_TRUE(test::WaitUntil([&] { return lookup.Figures().merged == 2; }));
  }
  EXPECT_EQ(answers.Count(), 6u);
  EXPECT_EQ(answers.Of("p1.test")[0].verdict, V::kDelegated);
  for (const char* name : {"p2.test", "p3.test", "p4.test"}) {
    const std::vector<DnsResult> results = answers.Of(name);
    ASSERT_EQ(results.size(), std::string(name) == "p4.test" ? 3u : 1u) << name;
    for (const DnsResult& result : results) {
      EXPECT_EQ(result.verdict, V::kFailed);
      EXPECT_EQ(result.detail, "service stopping");
    }
  }
}

TEST(DnsAnswerTest, ADelegatedNameIsAnsweredAsRegisteredFromTheDnsSource) {
  const std::optional<SourceAnswer> answer = DnsAnswer({V::kDelegated, "NOERROR from 192.0.2.1"});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->code, kAnswerTaken);
  EXPECT_EQ(answer->source, "dns");
  EXPECT_EQ(answer->reason, "is registered");
  EXPECT_EQ(answer->evidence, "dns");
}

}  // namespace
}  // namespace kestrune
