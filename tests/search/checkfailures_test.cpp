// SPDX-License-Identifier: GPL-3.0-or-later
// Whole searches against services that do not answer as they should: every
// check ends within its time limits, each failure is recorded as a row and
// reported with its reason, and busy answers, a service that cannot be
// reached and descriptor shortages are waited for until Stop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "check/CheckDomain.h"
#include "checkd/server/CheckServer.h"
#include "search/SearchSession.h"
#include "support/DemoService.h"
#include "support/DescriptorShortage.h"
#include "support/ScriptedServer.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::ScriptedConnection;
using test::ScriptedServer;
using test::SearchHarness;
using Clock = std::chrono::steady_clock;

std::string Reply(std::string_view head, std::string_view body) {
  return "HTTP/1.1 200 OK\r\n" + std::string(head) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The failures a session reported, from any thread.
class FailureLog {
 public:
  CheckFailureHandler Handler() {
    return [this](int result, const std::string& reason) {
      std::lock_guard lock(m_lock);
      m_failures.emplace_back(result, reason);
    };
  }
  std::vector<std::pair<int, std::string>> Failures() const {
    std::lock_guard lock(m_lock);
    return m_failures;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::pair<int, std::string>> m_failures;
};

void UseWords(SearchHarness& h, const std::string& words, const std::string& types) {
  h.window.SetSelection(Choice::SearchMode, 1);
  h.window.SetField(Field::WordList, words);
  h.window.SetField(Field::DomainTypes, types);
  h.window.SetField(Field::ThreadCount, "3");
}

struct SilentCase {
  const char* name;
  // {host} stands for the service's address; empty where the machine's
  // load decides whether the first byte arrived in time.
  const char* reasonStart;
  ScriptedServer::Handler handler;
};

void PrintTo(const SilentCase& c, std::ostream* os) {
  *os << c.name;
}

class UnansweringService : public ::testing::TestWithParam<SilentCase> {};

TEST_P(UnansweringService, EveryCheckEndsAsARecordedFailure) {
  ScriptedServer server(GetParam().handler);
  CheckServiceConfig config;
  config.host = server.HostPort();
  config.exchange.exchangeTimeout = 250ms;
  SearchHarness h(config);
  FailureLog log;
  h.session->SetCheckFailureHandler(log.Handler());
  UseWords(h, "aa\r\nbb\r\ncc", "com,cn");

  const auto started = Clock::now();
  h.RunToEnd();
  // Six checks of four attempts, three at a time: about 2 s. Only a guard
  // against hanging, far below the service's own patience.
  EXPECT_LT(Clock::now() - started, 40s);

  EXPECT_EQ(h.lists.Count(ListId::Unregistered), 0u);
  const auto rows = h.Rows(ListId::Registered);
  ASSERT_EQ(rows.size(), 6u);
  for (const ResultRow& row : rows) EXPECT_EQ(row.result, ReceiveFailed) << row.name;
  const auto failures = log.Failures();
  ASSERT_EQ(failures.size(), 6u);
  for (const auto& [result, reason] : failures) {
    EXPECT_EQ(result, ReceiveFailed);
    std::string start = GetParam().reasonStart;
    if (!start.empty()) start.replace(start.find("{host}"), 6, server.HostPort());
    EXPECT_THAT(reason, ::testing::StartsWith(start));
    EXPECT_THAT(reason, ::testing::HasSubstr(server.HostPort()));
    EXPECT_THAT(reason, ::testing::HasSubstr("within 250 ms"));
    EXPECT_THAT(reason, ::testing::EndsWith("(4 attempts)"));
  }
  EXPECT_TRUE(h.window.StartEnabled());
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 6 * kCheckAttempts);
}

INSTANTIATE_TEST_SUITE_P(
    Search, UnansweringService,
    ::testing::Values(SilentCase{"Silent", "no answer from {host} within 250 ms",
                                 [](ScriptedConnection& c) {
                                   c.ReadRequest();
                                   c.HoldOpen(60s);
                                 }},
                      SilentCase{"Trickling", "",
                                 [](ScriptedConnection& c) {
                                   c.ReadRequest();
                                   const auto until = Clock::now() + 60s;
                                   const std::string head = "HTTP/1.1 200 OK\r\nX: ";
                                   for (std::size_t i = 0; Clock::now() < until; ++i) {
                                     if (!c.Send(i < head.size() ? head.substr(i, 1) : "x")) return;
                                     c.Pause(40ms);
                                   }
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A real one-second wait: the worker asks again and records the later answer.
TEST(BusyService, RetryAfterIsWaitedForAndTheLaterAnswerRecorded) {
  ScriptedServer server([](ScriptedConnection& c) {
    c.ReadRequest();
    c.Send(c.Index() == 0 ? Reply("Retry-After: 1\r\n", "<original>212 : slow down")
                          : Reply("", "<original>210 : free"));
  });
  CheckServiceConfig config;
  config.host = server.HostPort();
  SearchHarness h(config);
  UseWords(h, "aa", "com");
  const auto started = Clock::now();
  h.RunToEnd();
  EXPECT_GE(Clock::now() - started, 1s);
  const auto rows = h.Rows(ListId::Unregistered);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, NotRegistered);
  EXPECT_EQ(h.lists.Count(ListId::Registered), 0u);
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 2);
}

// Stop ends every busy wait at once, in the word-list and the single-name
// searches alike. A busy answer says nothing about a name: the waiting names
// get no row, count as no failure, are asked nothing more, and the done
// figure stays where the search began, so a resume asks them again.
TEST(BusyService, StopEndsEveryWaitAtOnceAndLeavesTheNamesUnanswered) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    ScriptedServer server([](ScriptedConnection& c) {
      c.ReadRequest();
      c.Send(Reply("Retry-After: 600\r\n", "<original>212 : queue full"));
    });
    CheckServiceConfig config;
    config.host = server.HostPort();
    config.busyBudget = 1h;
    SearchHarness h(config);
    FailureLog log;
    h.session->SetCheckFailureHandler(log.Handler());
    UseWords(h, "aa\r\nbb", "com");
    h.window.SetSelection(Choice::SearchMode, mode);
    h.window.SetField(Field::SingleName, "aa");
    const int waiting = mode == 1 ? 2 : 1;
    h.session->Start();
    ASSERT_TRUE(server.WaitForConnections(waiting));
    h.session->Stop();
    // Ten minutes of Retry-After: the session can only be idle this soon if
    // Stop ended the waits.
    ASSERT_TRUE(h.session->WaitIdle(60s));
    EXPECT_EQ(h.lists.Count(ListId::Registered) + h.lists.Count(ListId::Unregistered), 0u);
    EXPECT_TRUE(log.Failures().empty()) << log.Failures()[0].second;
    EXPECT_EQ(h.window.Dones().back(), 0);
    server.Stop();
    EXPECT_EQ(server.ConnectionCount(), waiting);
  }
}

// A port of 127.0.0.1 where nothing listens (until a test starts a service
// there).
int FreePort() {
  const ResolvedAddress address = test::RefusedAddress();
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address.address)->sin_port);
}

// What the window was told about the service, one line per call.
std::vector<std::string> Told(const test::FakeWindow& window) {
  std::vector<std::string> lines;
  for (const ServiceState& state : window.ServiceStates()) {
    lines.push_back(state.reachable ? "answers " + state.host
                                    : "waiting " + state.host + " cause " +
                                          std::to_string(static_cast<int>(state.cause)));
  }
  return lines;
}

std::string WaitingFor(const std::string& host, ConnectCause cause) {
  return "waiting " + host + " cause " + std::to_string(static_cast<int>(cause));
}

// The service is started only once the search waits for it, on the port the
// search was given: every name gets its real answer, none fails, and the
// window hears once that the search waits and once that the service answers.
TEST(UnreachableService, ASearchStartedBeforeItsServiceWaitsAndThenCompletes) {
  const int port = FreePort();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  SearchHarness h(host);
  FailureLog log;
  h.session->SetCheckFailureHandler(log.Handler());
  const std::vector<std::string> names = {"abc", "qq", "google", "kestrune", "zz"};
  std::string words;
  for (const std::string& name : names) words += name + "\r\n";
  UseWords(h, words.substr(0, words.size() - 2), "com,net");
  h.session->Start();
  ASSERT_TRUE(test::WaitUntil([&] { return !h.window.ServiceStates().empty(); }));

  CheckServerOptions options;
  options.listen = host;
  CheckServer service(options);
  std::string error;
  ASSERT_TRUE(service.LoadRegistry(test::DemoRegistryPath(), &error)) << error;
  ASSERT_TRUE(service.Start(&error)) << error;
  // The waits double from a second: the service is asked again within
  // seconds, far below the names' five minutes.
  ASSERT_TRUE(h.session->WaitIdle(60s));

  EXPECT_TRUE(log.Failures().empty()) << log.Failures()[0].second;
  std::vector<ResultRow> rows = h.Rows(ListId::Unregistered);
  for (const ResultRow& row : h.Rows(ListId::Registered)) rows.push_back(row);
  EXPECT_EQ(rows.size(), names.size() * 2);
  for (const ResultRow& row : rows) {
    const bool registered = test::DemoRegisteredNames().count(row.name + "." + row.domainType) > 0;
    EXPECT_EQ(row.result, registered ? Registered : NotRegistered)
        << row.name << "." << row.domainType;
  }
  EXPECT_EQ(Told(h.window),
            (std::vector<std::string>{WaitingFor(host, ConnectCause::Refused), "answers " + host}));
  EXPECT_TRUE(h.window.Messages().empty());
  EXPECT_TRUE(h.window.StartEnabled());
}

// Stop ends every wait for the service at once, in the word-list and the
// single-name searches alike. The waiting names were never answered: they
// get no row and count as no failure.
TEST(UnreachableService, StopEndsEveryWaitAtOnce) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    const std::string host = "127.0.0.1:" + std::to_string(FreePort());
    CheckServiceConfig config;
    config.host = host;
    config.busyBudget = 1h;
    SearchHarness h(config);
    FailureLog log;
    h.session->SetCheckFailureHandler(log.Handler());
    UseWords(h, "aa\r\nbb\r\ncc", "com,cn");
    h.window.SetSelection(Choice::SearchMode, mode);
    h.window.SetField(Field::SingleName, "aa");
    h.session->Start();
    ASSERT_TRUE(test::WaitUntil([&] { return !h.window.ServiceStates().empty(); }));
    h.session->Stop();
    // An hour of patience: the session can only be idle this soon if Stop
    // ended the waits.
    ASSERT_TRUE(h.session->WaitIdle(60s));
    EXPECT_EQ(h.lists.Count(ListId::Unregistered), 0u);
    EXPECT_EQ(h.lists.Count(ListId::Registered), 0u);
    EXPECT_TRUE(log.Failures().empty()) << log.Failures()[0].second;
    EXPECT_EQ(h.window.Dones().back(), 0);
    EXPECT_EQ(Told(h.window), std::vector<std::string>{WaitingFor(host, ConnectCause::Refused)});
  }
}

// With a small budget and no service ever, each name fails only once its
// budget is spent: 2.5 s allow one wait of a second, so each name is asked
// twice (eight exchanges), then fails with the designed code and says so.
TEST(UnreachableService, NamesFailOnlyOnceTheirBudgetIsSpent) {
  auto lookups = std::make_shared<std::atomic<int>>(0);
  CheckServiceConfig config;
  config.host = "checks.test";
  config.busyBudget = 2500ms;
  config.exchange.resolver = [lookups](const std::string&, const std::string&) {
    ++*lookups;
    return std::vector<ResolvedAddress>{test::RefusedAddress()};
  };
  SearchHarness h(config);
  FailureLog log;
  h.session->SetCheckFailureHandler(log.Handler());
  UseWords(h, "aa\r\nbb", "com");
  h.RunToEnd();

  EXPECT_EQ(lookups->load(), 2 * 2 * kCheckAttempts);
  EXPECT_EQ(h.lists.Count(ListId::Unregistered), 0u);
  const auto rows = h.Rows(ListId::Registered);
  ASSERT_EQ(rows.size(), 2u);
  for (const ResultRow& row : rows) EXPECT_EQ(row.result, ConnectFailed) << row.name;
  const auto failures = log.Failures();
  ASSERT_EQ(failures.size(), 2u);
  for (const auto& [result, reason] : failures) {
    EXPECT_EQ(result, ConnectFailed);
    EXPECT_THAT(reason,
                ::testing::StartsWith("cannot connect to checks.test:80: connection refused "
                                      "(4 attempts); still not reached after "));
    EXPECT_THAT(reason, ::testing::EndsWith("would pass the busy budget of 2500 ms"));
  }
  EXPECT_EQ(Told(h.window),
            std::vector<std::string>{WaitingFor("checks.test", ConnectCause::Refused)});
}

using test::DescriptorShortage;

// Running out of descriptors mid-search fails no name: the workers wait for
// one to come free and record the service's real answers.
TEST(DescriptorShortage, NamesWaitForAFreeDescriptorAndGetTheirRealAnswers) {
  test::DemoService service;
  DescriptorShortage shortage(15);
  CheckServiceConfig config;
  config.host = service.HostPort();
  config.exchange.openSocket = shortage.Factory();
  SearchHarness h(config);
  FailureLog log;
  h.session->SetCheckFailureHandler(log.Handler());
  UseWords(h, "aa\r\nbb\r\ncc\r\ndd\r\nee\r\nff\r\ngg\r\nhh", "com,cn");
  h.RunToEnd();
  std::vector<ResultRow> rows = h.Rows(ListId::Unregistered);
  for (const ResultRow& row : h.Rows(ListId::Registered)) rows.push_back(row);
  EXPECT_EQ(rows.size(), 16u);
  for (const ResultRow& row : rows) EXPECT_GT(row.result, 0) << row.name << "." << row.domainType;
  EXPECT_TRUE(log.Failures().empty()) << log.Failures()[0].second;
  EXPECT_GE(shortage.calls.load(), 15 + 16);
  EXPECT_TRUE(h.window.Messages().empty());
}

// Stop ends the waits for a free descriptor at once: the waiting names were
// never asked, so they get no row and count as no failure, and the done
// figure stays where the search began.
TEST(DescriptorShortage, StopEndsTheWaitsAndLeavesTheNamesUnasked) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    ScriptedServer server([](ScriptedConnection& c) { c.ReadRequest(); });
    DescriptorShortage shortage(1000000000);
    CheckServiceConfig config;
    config.host = server.HostPort();
    config.exchange.openSocket = shortage.Factory();
    config.exchange.connectTimeout = 1h;
    SearchHarness h(config);
    FailureLog log;
    h.session->SetCheckFailureHandler(log.Handler());
    UseWords(h, "aa\r\nbb\r\ncc", "com,cn");
    h.window.SetSelection(Choice::SearchMode, mode);
    h.window.SetField(Field::SingleName, "aa");
    h.session->Start();
    // Three workers take three checks (the single name's two); each has
    // tried twice, so it is in its back-off.
    const int waiting = mode == 1 ? 3 : 2;
    ASSERT_TRUE(test::WaitUntil([&] { return shortage.calls.load() >= 2 * waiting; }));
    h.session->Stop();
    // An hour of patience: the session can only be idle this soon if Stop
    // ended the waits.
    ASSERT_TRUE(h.session->WaitIdle(60s));
    EXPECT_EQ(h.lists.Count(ListId::Unregistered) + h.lists.Count(ListId::Registered), 0u);
    EXPECT_TRUE(log.Failures().empty()) << log.Failures()[0].second;
    EXPECT_EQ(h.window.Dones().back(), 0);
    server.Stop();
    EXPECT_EQ(server.ConnectionCount(), 0);
  }
}

// Stop at a moment each seed picks while names wait (for a busy service, for
// a free descriptor), then Start again from the window's done figure: no
// name is missed, none before the figure is checked twice, and the resumed
// search starts at the figure.
TEST(StopAndResume, TheWindowsFigureMissesNoName) {
  std::string words;
  std::set<std::string> all;
  for (char c = 'a'; c <= 't'; ++c) {
    words += std::string(words.empty() ? "" : "\r\n") + "w" + c;
    all.insert(std::string("w") + c + ".com");
    all.insert(std::string("w") + c + ".cn");
  }
  enum class Wait { Busy, Descriptor };
  for (const Wait wait : {Wait::Busy, Wait::Descriptor}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE((wait == Wait::Busy ? "busy, seed " : "descriptor, seed ") +
                   std::to_string(seed));
      std::mt19937 random(seed);
      // The first 12 asks are answered busy (ask again in 1 s), the rest free.
      std::atomic<int> asks{0};
      ScriptedServer server([&asks, wait](ScriptedConnection& c) {
        c.ReadRequest();
        if (wait == Wait::Busy && asks++ < 12) {
          c.Send(Reply("Retry-After: 1\r\n", "<original>212 : queue full"));
        } else {
          c.Send(Reply("", "<original>210 : free"));
        }
      });
      DescriptorShortage shortage(wait == Wait::Descriptor ? 40 : 0);
      CheckServiceConfig config;
      config.host = server.HostPort();
      config.exchange.openSocket = shortage.Factory();
      SearchHarness h(config);
      UseWords(h, words, "com,cn");
      h.session->Start();
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 800));
      h.session->Stop();
      ASSERT_TRUE(h.session->WaitIdle(60s));
      const std::int64_t figure = h.window.Dones().back();
      std::map<std::string, int> rows;
      for (ListId id : {ListId::Unregistered, ListId::Registered}) {
        for (const ResultRow& row : h.Rows(id)) ++rows[row.name + "." + row.domainType];
      }

      h.window.SetField(Field::ResumeCount, std::to_string(figure));
      h.RunToEnd();
      std::set<std::string> again;
      for (ListId id : {ListId::Unregistered, ListId::Registered}) {
        for (const ResultRow& row : h.Rows(id)) {
          again.insert(row.name + "." + row.domainType);
          ++rows[row.name + "." + row.domainType];
          // The resumed search begins at the figure's candidate.
          EXPECT_GE(row.name[1] - 'a', figure / 2) << row.name;
        }
      }
      for (const std::string& check : all) {
        EXPECT_GE(rows[check], 1) << check << " missed";
        if (check[1] - 'a' < figure / 2) {
          EXPECT_EQ(rows[check], 1) << check;
        }
      }
      EXPECT_EQ(again.size(), all.size() - static_cast<std::size_t>(figure));
    }
  }
}

}  // namespace
}  // namespace kestrune
