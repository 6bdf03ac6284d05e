// SPDX-License-Identifier: GPL-3.0-or-later
// The RDAP and WHOIS exchanges on their own, driven as the remote source's
// I/O thread drives them (start, poll what they wait on, progress, done),
// against loopback fakes. What the replies prove is not theirs to say: the
// tests look only at the bytes and the transport.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "checkd/sources/RdapExchange.h"
#include "checkd/sources/WhoisExchange.h"
#include "support/FakeRdapServer.h"
#include "support/RemoteLookupHelpers.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::ClosedPort;
using test::FakeReply;
using test::FakeRequest;
using test::FakeWhoisReply;
using test::FakeWhoisServer;

// Runs a WHOIS exchange to its end, as the I/O loop does; gives up after 20 s.
WhoisReply RunToEnd(WhoisExchange& exchange) {
  const auto giveUp = std::chrono::steady_clock::now() + 20s;
  while (!exchange.Done() && std::chrono::steady_clock::now() < giveUp) {
    short revents = 0;
    if (std::optional<WhoisExchange::Wanted> wanted = exchange.Descriptor()) {
      pollfd fd{wanted->fd, wanted->events, 0};
      if (::poll(&fd, 1, 100) > 0) revents = fd.revents;
    } else {
      std::this_thread::sleep_for(10ms);  // a host name being looked up
    }
    exchange.Progress(revents);
  }
  EXPECT_TRUE(exchange.Done());
  return exchange.TakeReply();
}

TEST(WhoisExchangeTest, EndsWithTheWholeReplyOrSaysHowItFailed) {
  using T = WhoisReply::Transport;
  const std::string reply = "Domain: abc.test\r\nStatus: free\r\n";
  const std::string huge(kWhoisReplyLimit + 1, 'x');
  struct Case {
    const char* what;
    FakeWhoisReply script;
    bool listening;
    T transport;
  };
  const Case cases[] = {
      {"a reply, then the server closes", {reply}, true, T::kComplete},
      {"a reset", {"", true}, true, T::kReset},
      {"a reply over the limit", {huge}, true, T::kTooLong},
      {"silence past the deadline", {reply, false, 5s}, true, T::kTimedOut},
      {"nobody listening", {}, false, T::kConnect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWhoisServer server([&c](const std::string&) { return c.script; });
    const int port = c.listening ? server.Port() : ClosedPort();
    WhoisExchange exchange("127.0.0.1", port, "abc.test\r\n", 500ms);
    const WhoisReply got = RunToEnd(exchange);
    EXPECT_EQ(got.transport, c.transport);
    if (c.transport == T::kComplete) {
      EXPECT_EQ(got.text, reply);
    }
    if (c.transport == T::kConnect) {
      EXPECT_EQ(got.osError, ECONNREFUSED);
    }
    if (c.listening && c.transport != T::kTimedOut) {
      ASSERT_EQ(server.Queries().size(), 1u);
      EXPECT_EQ(server.Queries()[0].line, "abc.test");
    }
  }
}

// Several exchanges share one multi handle; each is reported once, by its
// id, with its own status, headers and body.
TEST(RdapExchangeTest, ExchangesOnOneMultiEachEndWithTheirOwnReply) {
  test::FakeRdapServer server([](const FakeRequest& request) {
    FakeReply reply = test::RdapNotFound();
    if (request.Name() == "busy.test") {
      reply.status = 429;
      reply.headers.emplace_back("Retry-After", "7");
    } else if (request.Name() == "moved.test") {
      reply.status = 301;
      reply.headers.emplace_back("Location", "/domain/MOVED.test");
    }
    return reply;
  });
  RdapMulti multi(2);
  const RdapExchangeSettings settings{5s, 5s, {}};
  const std::vector<std::string> names = {"busy.test", "moved.test", "free.test"};
  std::vector<std::unique_ptr<RdapExchange>> exchanges;
  for (std::size_t i = 0; i < names.size(); ++i) {
    exchanges.push_back(std::make_unique<RdapExchange>(
        multi, i + 1, RdapQueryUrl(server.BaseUrl(), names[i]), settings));
  }
  std::multiset<std::uint64_t> reported;
  std::vector<pollfd> none;
  const auto giveUp = std::chrono::steady_clock::now() + 20s;
  while (reported.size() < names.size() && std::chrono::steady_clock::now() < giveUp) {
    multi.Poll(none, 100ms);
    for (std::uint64_t id : multi.Perform()) reported.insert(id);
  }
  EXPECT_EQ(reported, (std::multiset<std::uint64_t>{1, 2, 3}));
  for (auto& exchange : exchanges) ASSERT_TRUE(exchange->Done()) << exchange->Url();
  const HttpReply busy = exchanges[0]->TakeReply();
  EXPECT_EQ(busy.status, 429);
  EXPECT_EQ(busy.retryAfter, "7");
  const HttpReply moved = exchanges[1]->TakeReply();
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.location, "/domain/MOVED.test");
  const HttpReply free = exchanges[2]->TakeReply();
  EXPECT_EQ(free.transport, HttpReply::Transport::kComplete);
  EXPECT_EQ(free.status, 404);
  EXPECT_EQ(free.body, test::RdapNotFound().body);
  EXPECT_EQ(free.contentType, "application/rdap+json");
  for (const FakeRequest& request : server.Requests()) {
    EXPECT_NE(request.head.find("Accept: application/rdap+json"), std::string::npos);
  }
}

}  // namespace
}  // namespace kestrune
