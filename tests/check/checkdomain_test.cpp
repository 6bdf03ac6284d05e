// SPDX-License-Identifier: GPL-3.0-or-later
#include "check/CheckDomain.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/DescriptorShortage.h"
#include "support/ScriptedServer.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::ScriptedConnection;
using test::ScriptedServer;

std::string Reply(std::string_view body, std::string_view status = "200 OK") {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

CheckServiceConfig ConfigFor(const ScriptedServer& server) {
  CheckServiceConfig config;
  config.host = server.HostPort();
  config.exchange.receiveTimeout = 10s;
  return config;
}

TEST(BuildCheckRequest, PercentEncodesEverythingButUnreservedBytes) {
  const struct {
    std::string name;
    std::string sent;
  } cases[] = {
      {"abc.com", "abc.com"},
      {"AZaz09-._~.cn", "AZaz09-._~.cn"},
      {"a b&c#d.com", "a%20b%26c%23d.com"},
      {"x\r\nHost: evil.com", "x%0D%0AHost%3A%20evil.com"},
      {"%/?=+", "%25%2F%3F%3D%2B"},
      {"\xD6\xD0\xCE\xC4.cn", "%D6%D0%CE%C4.cn"},
      {std::string("a\0b", 3), "a%00b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        BuildCheckRequest(c.name, "h.test:81"),
        "GET /cgi-bin/check.cgi?area_domain=" + c.sent + " HTTP/1.1\r\nHost: h.test:81\r\n\r\n")
        << c.sent;
  }
}

TEST(ClassifyReplyBody, ReadsTheCodeAfterTheMarker) {
  const struct {
    const char* body;
    int expected;
  } cases[] = {
      {"<original>211 : registered", Registered},
      {"<original>210 : free", NotRegistered},
      {"text first<original>210 : free", NotRegistered},
      {"<original> 210 : free", Unrecognised},
      {"<original>210  : free", Unrecognised},
      {"<original>2101 : free", Unrecognised},
      {"<original>212 : busy</original>", ServiceBusy},
      {"<original>213 : empty label", InvalidName},
      {"<original>214 : no source", Unsettled},
      {"<original>215 : other", Unrecognised},
      {"<original>209 : other", Unrecognised},
      {"<original>21 : other", Unrecognised},
      // Cut short: the code is never read without the separator behind it.
      {"<original>21", Unrecognised},
      {"<original>210 :", Unrecognised},
      {"<origin", Unrecognised},
      // A marker inside a double-byte character is no marker.
      {"\x81<original>210 : x", Unrecognised},
      {"<original>210", Unrecognised},
      {"210 : no marker", Unrecognised},
      {"", Unrecognised},
      {"<original>210 : one<original>211 : two", NotRegistered},
      {"<original>211<original>210 : late separator", Unrecognised},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyReplyBody(c.body), c.expected) << c.body;
}

TEST(ReplyCodeDecided, OnlyOnceTheSeparatorFollowsTheMarker) {
  const struct {
    const char* body;
    bool decided;
  } cases[] = {
      {"", false},
      {"<original>", false},
      {"<original>210", false},
      {"<original>210 :", false},
      {"<original>210 : ", true},
      {"<original>2101 : ", true},  // decided, as unrecognised
      {"junk<original>211 : taken", true},
      {"\x81<original>210 : x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplyCodeDecided(c.body), c.decided) << c.body;
    // Decided means no later byte can change the code.
    if (c.decided) {
      EXPECT_EQ(ClassifyReplyBody(c.body),
                ClassifyReplyBody(std::string(c.body) + "<original>211 : "));
    }
  }
}

TEST(ReplyAnswerDecided, OnceTheTextIsClosedOrPastTheCap) {
  const std::string longText(kMaxAnswerTextBytes + 20, 'x');
  const struct {
    std::string body;
    bool decided;
  } cases[] = {
      {"<original>210 : ", false},
      {"<original>210 : abc.cn is available (demo", false},
      {"<original>210 : abc.cn is available (demo data)</original>", true},
      {"<original>211 : " + longText, true},  // a text that never closes is cut
      {"<original>211 : " + longText.substr(0, kMaxAnswerTextBytes), false},
      {"no marker</original>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplyAnswerDecided(c.body), c.decided) << c.body;
}

// The service's words come back with the code, whole even when the reply
// arrives in pieces, and cut at the cap at a character boundary.
TEST(CheckDomain, GivesTheServiceWordsAfterTheCode) {
  const std::string evidence =
      "abc.com is registered (rdap rdap.verisign.com; registrar Example Inc.; created "
      "1996-05-12; expires 2027-05-11; status clientTransferProhibited)";
  // 0xB0 0xA1 is one double-byte character; the cap falls inside one.
  std::string gbk = "x";
  while (gbk.size() < kMaxAnswerTextBytes + 10) gbk += "\xB0\xA1";
  const struct {
    std::string body;
    bool split;  // the text after the code in a second send
    int expected;
    std::string text;
  } cases[] = {
      {"<original>211 : " + evidence + "</original>", true, Registered, evidence},
      {"<original>210 : abc.cn is available (demo data)</original>", false, NotRegistered,
       "abc.cn is available (demo data)"},
      {"<original>210 : older service without a close", false, NotRegistered,
       "older service without a close"},
      {"<original>213 : bad name</original>", false, InvalidName, "bad name"},
      {"<original>210 : " + gbk + "</original>", true, NotRegistered,
       gbk.substr(0, kMaxAnswerTextBytes - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    ScriptedServer server([&c](ScriptedConnection& connection) {
      connection.ReadRequest();
      const std::string reply = Reply(c.body);
      if (!c.split) {
        connection.Send(reply);
        return;
      }
      const std::size_t cut = reply.find(" : ") + 3;
      connection.Send(reply.substr(0, cut));
      connection.Pause(50ms);
      connection.Send(reply.substr(cut));
    });
    std::string text = "left from before";
    EXPECT_EQ(CheckDomain("abc.com", ConfigFor(server), nullptr, {}, &text), c.expected);
    EXPECT_EQ(text, c.text);
  }
}

TEST(CheckConfigFromSettings, CarriesTheHostAndBothTimeLimits) {
  ServiceSettings settings;
  settings.checkServiceHost = "checks.test:81";
  settings.connectTimeoutMs = 1500;
  settings.exchangeTimeoutMs = 25000;
  const CheckServiceConfig config = CheckConfigFromSettings(settings);
  EXPECT_EQ(config.host, "checks.test:81");
  EXPECT_EQ(config.exchange.connectTimeout, 1500ms);
  EXPECT_EQ(config.exchange.exchangeTimeout, 25000ms);
  EXPECT_EQ(config.busyBudget, CheckServiceConfig{}.busyBudget);
  const CheckServiceConfig defaults = CheckConfigFromSettings(ServiceSettings{});
  EXPECT_EQ(defaults.exchange.connectTimeout, 10s);
  EXPECT_EQ(defaults.exchange.exchangeTimeout, 60s);
}

TEST(CheckDomain, SendsTheEncodedNameAndClassifiesTheBody) {
  const struct {
    std::string name;
    std::string sent;
    std::string reply;
    int expected;
  } cases[] = {
      {"abc.com", "abc.com", Reply("<original>211 : taken"), Registered},
      {"my name&x=1\r\n.com", "my%20name%26x%3D1%0D%0A.com", Reply("<original>210 : free"),
       NotRegistered},
      {"status.com", "status.com", Reply("<original>210 : free", "404 Not Found"), NotRegistered},
      {std::string(kMaxDomainNameBytes, 'a'), std::string(kMaxDomainNameBytes, 'a'),
       Reply("<original>999 : ?"), Unrecognised},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    ScriptedServer server([&c](ScriptedConnection& connection) {
      connection.ReadRequest();
      connection.Send(c.reply);
    });
    EXPECT_EQ(CheckDomain(c.name, ConfigFor(server)), c.expected);
    server.Stop();
    EXPECT_EQ(server.ConnectionCount(), 1);  // an answer, even an unknown one, is not retried
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "GET /cgi-bin/check.cgi?area_domain=" + c.sent +
                                        " HTTP/1.1\r\nHost: " + server.HostPort() + "\r\n\r\n");
  }
}

TEST(CheckDomain, NameOverTheLimitIsNeverSent) {
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send(Reply("<original>210 : free"));
  });
  EXPECT_EQ(CheckDomain(std::string(kMaxDomainNameBytes + 1, 'a'), ConfigFor(server)), NameTooLong);
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST(CheckDomain, RetriesUntilAnAttemptSucceeds) {
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    if (connection.Index() == 2) connection.Send(Reply("<original>210 : free"));
  });
  EXPECT_EQ(CheckDomain("abc.com", ConfigFor(server)), NotRegistered);
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 3);
}

TEST(CheckDomain, FourFailuresGiveTheFourthCode) {
  // The first three close at once (ReceiveFailed); the fourth has no framing.
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    if (connection.Index() == 3) connection.Send("HTTP/1.1 200 OK\r\n\r\n<original>210 : free");
  });
  EXPECT_EQ(CheckDomain("abc.com", ConfigFor(server)), NoBodyLength);
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 4);
  EXPECT_EQ(server.Requests().size(), 4u);
}

// One ask: with no budget to wait in, the check fails after it.
TEST(CheckDomain, UnreachableServiceResolvesAndConnectsFourTimes) {
  const ResolvedAddress refused = test::RefusedAddress();
  int resolved = 0;
  CheckServiceConfig config;
  config.host = "checks.test";
  config.busyBudget = std::chrono::milliseconds(0);
  config.exchange.resolver = [&](const std::string& name, const std::string& port) {
    ++resolved;
    EXPECT_EQ(name, "checks.test");
    EXPECT_EQ(port, "80");
    return std::vector<ResolvedAddress>{refused};
  };
  EXPECT_EQ(CheckDomain("abc.com", config), ConnectFailed);
  EXPECT_EQ(resolved, kCheckAttempts);
}

// Many queries at once against one service: each gets its own answer.
TEST(CheckDomain, ConcurrentQueriesShareNothing) {
  ScriptedServer server([](ScriptedConnection& connection) {
    std::string request = connection.ReadRequest();
    bool free = request.find("area_domain=free") != std::string::npos;
    connection.Send(Reply(free ? "<original>210 : free" : "<original>211 : taken"));
  });
  const CheckServiceConfig config = ConfigFor(server);
  constexpr int kThreads = 16;
  constexpr int kQueriesEach = 4;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int q = 0; q < kQueriesEach; ++q) {
        bool free = (t + q) % 2 == 0;
        std::string name = (free ? "free" : "taken") + std::to_string(t) + ".com";
        if (CheckDomain(name, config) != (free ? NotRegistered : Registered)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), kThreads * kQueriesEach);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// A clock that only moves when the check pauses, and a record of the pauses:
// the busy waits of minutes run in no time.
struct FakeWaits {
  std::vector<std::chrono::milliseconds> pauses;
  std::chrono::steady_clock::time_point now{};
  int stopAfter = -1;  // the pause with this index is ended by Stop

  BusyWait Wait() {
    BusyWait wait;
    wait.pause = [this](std::chrono::milliseconds d) {
      if (static_cast<int>(pauses.size()) == stopAfter) {
        pauses.push_back(d);
        return false;
      }
      pauses.push_back(d);
      now += d;
      return true;
    };
    wait.now = [this] { return now; };
    return wait;
  }
};

std::string BusyReply(std::string_view retryAfter) {
  const std::string body = "<original>212 : rate-limited</original>";
  std::string reply = "HTTP/1.1 200 OK\r\n";
  if (!retryAfter.empty()) reply += std::string(retryAfter) + "\r\n";
  return reply + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The first `busy` connections answer 212 with the given header line, the
// next one 210.
struct BusyThenFree {
  int busy;
  std::string retryAfter;
  void operator()(ScriptedConnection& connection) const {
    connection.ReadRequest();
    connection.Send(connection.Index() < busy ? BusyReply(retryAfter)
                                              : Reply("<original>210 : free"));
  }
};

using namespace std::chrono_literals;

TEST(CheckDomainBusy, WaitsAsRetryAfterAsksThenRecordsTheLaterAnswer) {
  const struct {
    const char* header;
    std::chrono::milliseconds wait;
  } cases[] = {
      {"Retry-After: 1", 1s},
      {"retry-after:7", 7s},
      {"Retry-After: 0", 0s},
      // Not a number of seconds: read as absent.
      {"Retry-After: Wed, 21 Oct 2026 07:28:00 GMT", 1s},
      {"X-Retry-After: 9", 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    ScriptedServer server(BusyThenFree{1, c.header});
    FakeWaits waits;
    std::string reason = "untouched";
    EXPECT_EQ(CheckDomain("abc.com", ConfigFor(server), &reason, waits.Wait()), NotRegistered);
    EXPECT_EQ(waits.pauses, std::vector<std::chrono::milliseconds>{c.wait});
    EXPECT_EQ(reason, "untouched");
    server.Stop();
    EXPECT_EQ(server.ConnectionCount(), 2);
  }
}

TEST(CheckDomainBusy, WithoutRetryAfterTheWaitsDoubleUpToAMinute) {
  ScriptedServer server(BusyThenFree{8, ""});
  FakeWaits waits;
  CheckServiceConfig config = ConfigFor(server);
  config.busyBudget = 1h;
  EXPECT_EQ(CheckDomain("abc.com", config, nullptr, waits.Wait()), NotRegistered);
  const std::vector<std::chrono::milliseconds> expected{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  EXPECT_EQ(waits.pauses, expected);
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 9);
}

TEST(CheckDomainBusy, TheBudgetEndsTheWaitingWithServiceBusy) {
  ScriptedServer server(BusyThenFree{1000, ""});
  FakeWaits waits;
  CheckServiceConfig config = ConfigFor(server);
  config.busyBudget = 300s;
  std::string reason;
  EXPECT_EQ(CheckDomain("abc.com", config, &reason, waits.Wait()), ServiceBusy);
  // 1+2+4+8+16+32+60+60+60 = 243 s; one more minute would pass 300 s.
  const std::vector<std::chrono::milliseconds> expected{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  EXPECT_EQ(waits.pauses, expected);
  EXPECT_EQ(reason, server.HostPort() +
                        " is busy (212: rate-limited); still busy after 243 s, and the next wait "
                        "(60 s) would pass the busy budget of 300 s");
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 10);
}

TEST(CheckDomainBusy, ARetryAfterBeyondTheBudgetEndsAtOnce) {
  ScriptedServer server(BusyThenFree{1000, "Retry-After: 3600"});
  FakeWaits waits;
  EXPECT_EQ(CheckDomain("abc.com", ConfigFor(server), nullptr, waits.Wait()), ServiceBusy);
  EXPECT_TRUE(waits.pauses.empty());
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 1);
}

// A busy answer says nothing about the name: Stop during its wait leaves the
// name unanswered, with no row to record.
TEST(CheckDomainBusy, StopDuringAWaitEndsTheCheckUnanswered) {
  ScriptedServer server(BusyThenFree{1000, "Retry-After: 2"});
  FakeWaits waits;
  waits.stopAfter = 1;
  std::string reason;
  EXPECT_EQ(CheckDomain("abc.com", ConfigFor(server), &reason, waits.Wait()), CheckStopped);
  EXPECT_EQ(waits.pauses.size(), 2u);
  EXPECT_EQ(reason, server.HostPort() + " is busy (212: rate-limited); the wait was ended by Stop");
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 2);
}

// Once Stop is pressed a check begins no exchange: not its first, and not
// another attempt after one that failed.
TEST(CheckDomain, AfterStopNoExchangeIsBegun) {
  const struct {
    const char* name;
    int stopAfterExchanges;
    int connections;
  } cases[] = {{"stopped before the first", 0, 0}, {"stopped after a failed attempt", 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> exchanges{0};
    ScriptedServer server([&exchanges](ScriptedConnection& connection) {
      connection.ReadRequest();
      ++exchanges;  // then closed unanswered: the attempt fails
    });
    BusyWait wait;
    wait.stopped = [&] { return exchanges.load() >= c.stopAfterExchanges; };
    std::string reason;
    EXPECT_EQ(CheckDomain("abc.com", ConfigFor(server), &reason, wait), CheckStopped);
    EXPECT_EQ(reason, "Stop came before " + server.HostPort() + " was asked");
    server.Stop();
    EXPECT_EQ(server.ConnectionCount(), c.connections);
  }
}

// A loopback address of port.
ResolvedAddress Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ResolvedAddress resolved;
  std::memcpy(&resolved.address, &address, sizeof address);
  resolved.length = sizeof address;
  return resolved;
}

// The service "checks.test" as the exchanges find it, one exchange after the
// other: where each lookup leads (the service, a port nobody listens on, or
// no address at all).
enum class Found { Service, Refused, NoAddress };
struct ServiceAt {
  std::function<Found(int exchange)> schedule;
  int port = 0;
  std::shared_ptr<std::atomic<int>> exchanges = std::make_shared<std::atomic<int>>(0);

  CheckServiceConfig Config() const {
    CheckServiceConfig config;
    config.host = "checks.test";
    config.exchange.receiveTimeout = 10s;
    config.exchange.resolver = [*this](const std::string&, const std::string&) {
      switch (schedule((*exchanges)++)) {
        case Found::Service:
          return std::vector<ResolvedAddress>{Loopback(port)};
        case Found::Refused:
          return std::vector<ResolvedAddress>{test::RefusedAddress()};
        case Found::NoAddress:
          break;
      }
      return std::vector<ResolvedAddress>{};
    };
    return config;
  }
};

// What a watch told, in order.
struct WatchLog {
  std::vector<std::pair<bool, ConnectCause>> changes;
  ServiceWatch watch{
      [this](bool reachable, ConnectCause cause) { changes.emplace_back(reachable, cause); }};
};

using Changes = std::vector<std::pair<bool, ConnectCause>>;

// A service that is away (refused, or its name without address) is waited
// for like a busy one: each ask makes its four attempts, the waits between
// asks double from a second, and the answer after it comes back is recorded.
// The watch hears of the outage once and of the return once.
TEST(CheckDomainUnreachable, AServiceThatIsAwayIsWaitedForAndItsLaterAnswerRecorded) {
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send(Reply("<original>210 : free"));
  });
  const struct {
    const char* name;
    int awayFor;  // exchanges
    Found away;
    std::vector<std::chrono::milliseconds> pauses;
    Changes changes;
  } cases[] = {
      {"refused for three asks",
       3 * kCheckAttempts,
       Found::Refused,
       {1s, 2s, 4s},
       {{false, ConnectCause::Refused}, {true, ConnectCause::Other}}},
      {"no address for one ask",
       kCheckAttempts,
       Found::NoAddress,
       {1s},
       {{false, ConnectCause::NotResolved}, {true, ConnectCause::Other}}},
      // Back before the ask's attempts ran out: nothing to wait for.
      {"refused twice", 2, Found::Refused, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ServiceAt service{[&c](int n) { return n < c.awayFor ? c.away : Found::Service; },
                            server.Port()};
    FakeWaits waits;
    WatchLog log;
    BusyWait wait = waits.Wait();
    wait.watch = &log.watch;
    std::string reason = "untouched";
    EXPECT_EQ(CheckDomain("abc.com", service.Config(), &reason, wait), NotRegistered);
    EXPECT_EQ(reason, "untouched");
    EXPECT_EQ(waits.pauses, c.pauses);
    EXPECT_EQ(service.exchanges->load(), c.awayFor + 1);
    EXPECT_EQ(log.changes, c.changes);
  }
}

// Only a spent budget fails the name, with the code of what kept it from the
// service; no budget at all fails it after its first ask, as before.
TEST(CheckDomainUnreachable, TheBudgetEndsTheWaitWithTheDesignedCode) {
  const struct {
    const char* name;
    Found away;
    std::chrono::milliseconds budget;
    int expected;
    std::vector<std::chrono::milliseconds> pauses;
    std::string reason;
  } cases[] = {
      {"refused",
       Found::Refused,
       300s,
       ConnectFailed,
       {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s},
       "cannot connect to checks.test:80: connection refused (4 attempts); still not reached "
       "after 243 s, and the next wait (60 s) would pass the busy budget of 300 s"},
      {"no address",
       Found::NoAddress,
       10s,
       ResolveFailed,
       {1s, 2s, 4s},
       "host name checks.test does not resolve (4 attempts); still not reached after 7 s, and the "
       "next wait (8 s) would pass the busy budget of 10 s"},
      {"no budget",
       Found::Refused,
       0s,
       ConnectFailed,
       {},
       "cannot connect to checks.test:80: connection refused (4 attempts); still not reached "
       "after 0 s, and the next wait (1 s) would pass the busy budget of 0 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ServiceAt service{[&c](int) { return c.away; }};
    CheckServiceConfig config = service.Config();
    config.busyBudget = c.budget;
    FakeWaits waits;
    WatchLog log;
    BusyWait wait = waits.Wait();
    wait.watch = &log.watch;
    std::string reason;
    EXPECT_EQ(CheckDomain("abc.com", config, &reason, wait), c.expected);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(waits.pauses, c.pauses);
    EXPECT_EQ(service.exchanges->load(), static_cast<int>(c.pauses.size() + 1) * kCheckAttempts);
    // Told once however many asks failed; never when nothing was waited for.
    const ConnectCause cause =
        c.away == Found::Refused ? ConnectCause::Refused : ConnectCause::NotResolved;
    EXPECT_EQ(log.changes, (c.pauses.empty() ? Changes{} : Changes{{false, cause}}));
  }
}

// Stop ends the wait at once. The service never said anything about the
// name (a "212" says nothing either): no answer to record.
TEST(CheckDomainUnreachable, StopEndsTheWait) {
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send(BusyReply("Retry-After: 2"));
  });
  const struct {
    const char* name;
    int busyFor;  // exchanges that reach the busy service first
    int expected;
    std::vector<std::chrono::milliseconds> pauses;
  } cases[] = {
      {"never reached", 0, CheckStopped, {1s, 2s}},
      {"busy, then away", 1, CheckStopped, {2s, 1s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ServiceAt service{[&c](int n) { return n < c.busyFor ? Found::Service : Found::Refused; },
                            server.Port()};
    FakeWaits waits;
    waits.stopAfter = 1;
    std::string reason;
    EXPECT_EQ(CheckDomain("abc.com", service.Config(), &reason, waits.Wait()), c.expected);
    EXPECT_EQ(waits.pauses, c.pauses);
    EXPECT_EQ(reason,
              "cannot connect to checks.test:80: connection refused (4 attempts); the "
              "wait was ended by Stop");
    EXPECT_TRUE(NothingToRecord(c.expected));
  }
}

// Once a connection was made, a failed reply is no absent service: the
// check fails after its four attempts, without waiting.
TEST(CheckDomainUnreachable, FailuresOnAConnectionAreNotWaitedFor) {
  const struct {
    const char* name;
    std::string reply;
    int expected;
  } cases[] = {
      {"closed unanswered", "", ReceiveFailed},
      {"header cut short", "HTTP/1.1 200 OK\r\nContent-Len", ReceiveFailed},
      {"no framing", "HTTP/1.1 200 OK\r\n\r\n<original>210 : free", NoBodyLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&c](ScriptedConnection& connection) {
      connection.ReadRequest();
      if (!c.reply.empty()) connection.Send(c.reply);
    });
    FakeWaits waits;
    WatchLog log;
    BusyWait wait = waits.Wait();
    wait.watch = &log.watch;
    EXPECT_EQ(CheckDomain("abc.com", ConfigFor(server), nullptr, wait), c.expected);
    EXPECT_TRUE(waits.pauses.empty());
    EXPECT_TRUE(log.changes.empty());
    server.Stop();
    EXPECT_EQ(server.ConnectionCount(), kCheckAttempts);
  }
}

// The watch speaks once per change, whatever the number of asks that find
// the service away, and an ask that began before the service last answered
// cannot call it away again: its failure may be older than that answer.
TEST(ServiceWatch, ToldOncePerChangeAndNeverByAnAskOlderThanTheLastAnswer) {
  WatchLog log;
  ServiceWatch& watch = log.watch;
  watch.Answered();  // reachable all along: nothing to say
  const std::uint64_t first = watch.AskBegins();
  const std::uint64_t second = watch.AskBegins();
  watch.Unreachable(first, ConnectCause::Refused);
  watch.Unreachable(second, ConnectCause::TimedOut);
  const std::uint64_t duringTheOutage = watch.AskBegins();
  watch.Answered();
  watch.Answered();
  watch.Unreachable(duringTheOutage, ConnectCause::Refused);
  watch.Unreachable(watch.AskBegins(), ConnectCause::HostUnreachable);
  EXPECT_EQ(log.changes, (Changes{{false, ConnectCause::Refused},
                                  {true, ConnectCause::Other},
                                  {false, ConnectCause::HostUnreachable}}));
}

using test::DescriptorShortage;

// Out of descriptors is no answer about the name: the check waits, backing
// off, and asks once a descriptor is free; the shortage uses up none of its
// attempts.
TEST(CheckDomainDescriptors, ACheckWaitsForAFreeDescriptorAndRecordsTheRealAnswer) {
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send(Reply("<original>210 : free"));
  });
  DescriptorShortage shortage(9);
  CheckServiceConfig config = ConfigFor(server);
  config.exchange.openSocket = shortage.Factory();
  FakeWaits waits;
  std::string reason = "untouched";
  EXPECT_EQ(CheckDomain("abc.com", config, &reason, waits.Wait()), NotRegistered);
  EXPECT_EQ(reason, "untouched");
  const std::vector<std::chrono::milliseconds> expected{10ms,  20ms,  40ms,  80ms, 160ms,
                                                        320ms, 500ms, 500ms, 500ms};
  EXPECT_EQ(waits.pauses, expected);
  EXPECT_EQ(shortage.calls.load(), 10);
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(CheckDomainDescriptors, StopEndsTheWaitWithoutAnAnswer) {
  ScriptedServer server([](ScriptedConnection& connection) { connection.ReadRequest(); });
  DescriptorShortage shortage(1000000);
  CheckServiceConfig config = ConfigFor(server);
  config.exchange.openSocket = shortage.Factory();
  FakeWaits waits;
  waits.stopAfter = 2;
  std::string reason;
  EXPECT_EQ(CheckDomain("abc.com", config, &reason, waits.Wait()), CheckStopped);
  EXPECT_EQ(waits.pauses.size(), 3u);
  EXPECT_EQ(reason, "cannot connect to " + server.HostPort() +
                        ": too many open files; the wait for a free descriptor was ended by Stop");
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 0);
}

// While no other check holds a connection, nothing of this process will free
// a descriptor: after the connect time-out the check fails, and says why.
TEST(CheckDomainDescriptors, WithNoOtherConnectionOpenTheWaitEndsAtTheConnectTimeOut) {
  ScriptedServer server([](ScriptedConnection& connection) { connection.ReadRequest(); });
  DescriptorShortage shortage(1000000);
  CheckServiceConfig config = ConfigFor(server);
  config.exchange.openSocket = shortage.Factory();
  config.exchange.connectTimeout = 2s;
  FakeWaits waits;
  std::string reason;
  EXPECT_EQ(CheckDomain("abc.com", config, &reason, waits.Wait()), ConnectFailed);
  // 10+20+...+320 ms, then 500 ms steps: 2130 ms is the first total past 2 s.
  std::chrono::milliseconds waited{0};
  for (const auto pause : waits.pauses) waited += pause;
  EXPECT_EQ(waited, 2130ms);
  EXPECT_EQ(reason, "cannot connect to " + server.HostPort() +
                        ": too many open files (no descriptor came free in 2130 ms)");
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 0);
}

// Another check's open connection will end within its own time-outs and free
// a descriptor: meanwhile the wait goes on past the connect time-out.
TEST(CheckDomainDescriptors, WhileAnotherCheckIsConnectedTheWaitGoesOn) {
  std::atomic<bool> release{false};
  ScriptedServer server([&release](ScriptedConnection& connection) {
    connection.ReadRequest();
    if (connection.Index() == 0) {
      for (int i = 0; i < 3000 && !release.load(); ++i) connection.Pause(10ms);
    }
    connection.Send(Reply("<original>211 : taken"));
  });
  std::thread other(
      [&server] { EXPECT_EQ(CheckDomain("xyz.com", ConfigFor(server)), Registered); });
  ASSERT_TRUE(server.WaitForConnections(1));

  DescriptorShortage shortage(40);
  CheckServiceConfig config = ConfigFor(server);
  config.exchange.openSocket = shortage.Factory();
  config.exchange.connectTimeout = 1s;
  FakeWaits waits;
  EXPECT_EQ(CheckDomain("abc.com", config, nullptr, waits.Wait()), Registered);
  EXPECT_EQ(waits.pauses.size(), 40u);  // about 18 s of waiting, far past the 1 s
  release = true;
  other.join();
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 2);
}

// A shortage ends once an exchange has its descriptor: one that comes after a
// busy wait of half a minute is a new shortage, waited out from its own start
// and from the shortest back-off, not failed at once as if it had lasted all
// that time.
TEST(CheckDomainDescriptors, AShortageAfterAnAnswerIsANewOne) {
  ScriptedServer server(BusyThenFree{1, "Retry-After: 30"});
  CheckServiceConfig config = ConfigFor(server);
  config.exchange.connectTimeout = 1s;
  int calls = 0;
  config.exchange.openSocket = [&calls](int domain, int type, int protocol) {
    const int call = calls++;
    if (call == 0 || call == 1 || call == 3) {
      errno = EMFILE;
      return -1;
    }
    return ::socket(domain, type, protocol);
  };
  FakeWaits waits;
  std::string reason = "untouched";
  EXPECT_EQ(CheckDomain("abc.com", config, &reason, waits.Wait()), NotRegistered) << reason;
  const std::vector<std::chrono::milliseconds> expected{10ms, 20ms, 30s, 10ms};
  EXPECT_EQ(waits.pauses, expected);
  EXPECT_EQ(calls, 5);
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 2);
}

// Answers that are not 212 are never asked again, and each failure says why.
TEST(CheckDomain, FailedChecksSayWhy) {
  const struct {
    const char* name;
    std::string reply;
    int expected;
    std::string reason;  // {host} stands for the service
  } cases[] = {
      {"a..com", Reply("<original>213 : empty label</original>"), InvalidName,
       "{host} says a..com is not a valid domain name (213: empty label)"},
      {"abc.zz", Reply("<original>214 : no source for zz</original>"), Unsettled,
       "{host} cannot settle abc.zz (214: no source for zz)"},
      {"abc.com", Reply("<original>299 : what\r\n"), Unrecognised,
       "unrecognised answer from {host} about abc.com: <original>299 : what  "},
      {"abc.com", Reply("<original>213 :"), Unrecognised,
       "unrecognised answer from {host} about abc.com: <original>213 :"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedServer server([&c](ScriptedConnection& connection) {
      connection.ReadRequest();
      connection.Send(c.reply);
    });
    std::string reason;
    FakeWaits waits;
    EXPECT_EQ(CheckDomain(c.name, ConfigFor(server), &reason, waits.Wait()), c.expected);
    std::string expected = c.reason;
    expected.replace(expected.find("{host}"), 6, server.HostPort());
    EXPECT_EQ(reason, expected);
    EXPECT_TRUE(waits.pauses.empty());
    server.Stop();
    EXPECT_EQ(server.ConnectionCount(), 1);
  }
}

TEST(CheckDomain, AServiceThatIsDownIsNamedWithTheCause) {
  const ResolvedAddress refused = test::RefusedAddress();
  const std::string host =
      "127.0.0.1:" +
      std::to_string(ntohs(reinterpret_cast<const sockaddr_in*>(&refused.address)->sin_port));
  CheckServiceConfig config;
  config.host = host;
  config.busyBudget = std::chrono::milliseconds(0);
  std::string reason;
  EXPECT_EQ(CheckDomain("abc.com", config, &reason), ConnectFailed);
  EXPECT_EQ(reason, "cannot connect to " + host +
                        ": connection refused (4 attempts); still not reached after 0 s, and the "
                        "next wait (1 s) would pass the busy budget of 0 s");
  EXPECT_EQ(CheckDomain(std::string(254, 'a'), config, &reason), NameTooLong);
  EXPECT_THAT(reason, ::testing::StartsWith("254-byte name aaaa"));
}

// A silent service: every attempt ends at the exchange time-out and the
// check fails after the designed four.
TEST(CheckDomain, ASilentServiceFailsAfterFourBoundedAttempts) {
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.HoldOpen(60s);
  });
  CheckServiceConfig config;
  config.host = server.HostPort();
  config.exchange.exchangeTimeout = 200ms;
  std::string reason;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(CheckDomain("abc.com", config, &reason), ReceiveFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // a guard against hanging only
  EXPECT_EQ(reason, "no answer from " + server.HostPort() + " within 200 ms (4 attempts)");
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), kCheckAttempts);
}

// A reply far larger than the cap is classified from its first bytes; one
// that never reaches a code within the cap fails and is not taken as an
// answer.
TEST(CheckDomain, ReadsARepliesOnlyUpToItsCode) {
  const struct {
    const char* name;
    std::string body;
    int expected;
  } cases[] = {
      {"code first", "<original>211 : taken</original>" + std::string(std::size_t{8} << 20, ' '),
       Registered},
      {"code past the cap", std::string(kDefaultMaxReplyBytes, ' ') + "<original>210 : free",
       ReceiveFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&c](ScriptedConnection& connection) {
      connection.ReadRequest();
      connection.Send(Reply(c.body), 5s);
    });
    EXPECT_EQ(CheckDomain("abc.com", ConfigFor(server)), c.expected);
    server.Stop();
    EXPECT_EQ(server.ConnectionCount(), c.expected == ReceiveFailed ? kCheckAttempts : 1);
  }
}

}  // namespace
}  // namespace kestrune
