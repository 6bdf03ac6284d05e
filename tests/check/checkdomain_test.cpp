#include "check/CheckDomain.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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
      {"<original>212 : other", Unrecognised},
      {"<original>210", Unrecognised},
      {"210 : no marker", Unrecognised},
      {"", Unrecognised},
      {"<original>210 : one<original>211 : two", NotRegistered},
      {"<original>211<original>210 : late separator", Unrecognised},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyReplyBody(c.body), c.expected) << c.body;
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

TEST(CheckDomain, UnreachableServiceResolvesAndConnectsFourTimes) {
  const ResolvedAddress refused = test::RefusedAddress();
  int resolved = 0;
  CheckServiceConfig config;
  config.host = "checks.test";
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
