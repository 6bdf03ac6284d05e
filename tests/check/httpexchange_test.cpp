// SPDX-License-Identifier: GPL-3.0-or-later
#include "check/HttpExchange.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ScriptedServer.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::RefusedAddress;
using test::ScriptedConnection;
using test::ScriptedServer;

constexpr std::string_view kRequest = "GET / HTTP/1.1\r\nHost: test\r\n\r\n";
constexpr std::string_view kOldHeaders = "old headers";
constexpr std::string_view kOldBody = "old body";

// Long enough never to fire on a busy machine when the server does answer; a
// client that waits for more than it should then fails with ReceiveFailed.
constexpr auto kPatient = 10s;
// For the cases where the time-out is the expected outcome.
constexpr auto kShort = 300ms;

struct ScriptCase {
  const char* name;
  std::vector<std::string> pieces;  // sent one by one with a pause between
  bool holdOpen;                    // afterwards stay silent instead of closing
  int expected;
  std::string expectedBody;
  std::chrono::milliseconds timeout = kPatient;
  std::size_t maxReplyBytes = std::size_t{16} << 20;
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";

const ScriptCase kScriptCases[] = {
    {"LengthZeroEndsAtTheBlankLine", {kOk + "Content-Length: 0\r\n\r\n"}, true, ExchangeOk, ""},
    {"BodyOverSeveralReads",
     {kOk + "Content-Length: 11\r\n\r\nhel", "lo wo", "rld"},
     true,
     ExchangeOk,
     "hello world"},
    {"BytesBeyondTheLengthIgnored",
     {kOk + "Content-Length: 5\r\n\r\nhel", "loEXTRA", "MORE"},
     true,
     ExchangeOk,
     "hello"},
    {"HeaderSplitAcrossReads",
     {"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 4\r\n\r", "\nbody"},
     true,
     ExchangeOk,
     "body"},
    {"LengthWinsOverChunked",
     {kOk + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc"},
     true,
     ExchangeOk,
     "abc"},
    {"AnyStatusIsRead",
     {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno"},
     true,
     ExchangeOk,
     "no"},
    {"ShortBodyThenCloseKeepsWhatArrived",
     {kOk + "Content-Length: 10\r\n\r\nhello"},
     false,
     ExchangeOk,
     "hello"},
    {"ChunkedHello", {kChunked + "5\r\nhello\r\n0\r\n\r\n"}, true, ExchangeOk, "hello"},
    {"ChunkedSizeWithExtension",
     {kChunked, "a;foo=bar\r\n0123456789\r\n", "3\r\nabc\r\n", "0\r\n\r\n"},
     true,
     ExchangeOk,
     "0123456789abc"},
    {"ChunkDataEndingLikeTheLastChunk",
     {kChunked + "5\r\n0\r\n\r\n", "\r\n3\r\nabc\r\n0\r\n\r\n"},
     true,
     ExchangeOk,
     "0\r\n\r\nabc"},
    {"ChunkedTrailersAfterTheLastChunk",
     {kChunked + "3\r\nabc\r\n0\r\n", "X-Trailer: 1\r\n", "\r\n"},
     true,
     ExchangeOk,
     "abc"},
    {"ChunkedCutShortByClose", {kChunked + "5\r\nhello\r\n4\r\nab"}, false, ExchangeOk, "helloab"},
    {"ChunkedHugeSizeLine", {kChunked + "ffffffffffffffffffffff\r\nxy"}, false, ExchangeOk, "xy"},
    {"ChunkedSizeLineOnly", {kChunked + "7"}, false, ExchangeOk, ""},
    {"NoFraming", {kOk + "Server: x\r\n\r\nbody"}, true, NoBodyLength, ""},
    {"ClosesAtOnce", {}, false, ReceiveFailed, ""},
    {"ClosesBeforeTheBlankLine", {kOk + "Content-Length: 1\r\n"}, false, ReceiveFailed, ""},
    {"SilentPeer", {}, true, ReceiveFailed, "", kShort},
    {"SilentAfterPartOfTheHeader", {"HTTP/1.1 200 OK\r\nCont"}, true, ReceiveFailed, "", kShort},
    {"SilentInTheBody", {kOk + "Content-Length: 10\r\n\r\nhello"}, true, ReceiveFailed, "", kShort},
    {"SilentBeforeTheLastChunk", {kChunked + "5\r\nhello\r\n"}, true, ReceiveFailed, "", kShort},
    {"LengthOverTheCap",
     {kOk + "Content-Length: 1000\r\n\r\nabc"},
     true,
     ReceiveFailed,
     "",
     kPatient,
     256},
    {"HeaderOverTheCap",
     {kOk + "X-Filler: " + std::string(300, 'x') + "\r\n\r\n"},
     true,
     ReceiveFailed,
     "",
     kPatient,
     256},
    {"ChunkedOverTheCap",
     {kChunked + "100\r\n" + std::string(256, 'x') + "\r\n", std::string(100, 'y')},
     true,
     ReceiveFailed,
     "",
     kPatient,
     256},
};

class ScriptedReply : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptedReply, GivesResultAndBody) {
  const ScriptCase& c = GetParam();
  ScriptedServer server([&c](ScriptedConnection& connection) {
    connection.ReadRequest();
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) connection.Pause(50ms);
      if (!connection.Send(c.pieces[i])) return;
    }
    if (c.holdOpen) connection.HoldOpen();
  });
  ExchangeOptions options;
  options.receiveTimeout = c.timeout;
  options.maxReplyBytes = c.maxReplyBytes;
  std::string headers(kOldHeaders);
  std::string body(kOldBody);

  int result = HttpExchange(server.HostPort(), kRequest, "http", headers, body, options);

  EXPECT_EQ(result, c.expected);
  if (c.expected == ExchangeOk) {
    std::string all;
    for (const std::string& piece : c.pieces) all += piece;
    EXPECT_EQ(headers, all.substr(0, all.find("\r\n\r\n")));
    EXPECT_EQ(body, c.expectedBody);
  } else {
    EXPECT_EQ(headers, kOldHeaders);
    EXPECT_EQ(body, kOldBody);
  }
  server.Stop();
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], kRequest);
}

INSTANTIATE_TEST_SUITE_P(HttpExchange, ScriptedReply, ::testing::ValuesIn(kScriptCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpExchange, RefusedPortIsConnectFailed) {
  ResolvedAddress refused = RefusedAddress();
  int port = ntohs(reinterpret_cast<const sockaddr_in*>(&refused.address)->sin_port);
  std::string headers(kOldHeaders);
  std::string body(kOldBody);
  EXPECT_EQ(HttpExchange("127.0.0.1:" + std::to_string(port), kRequest, "http", headers, body),
            ConnectFailed);
  EXPECT_EQ(headers, kOldHeaders);
  EXPECT_EQ(body, kOldBody);
}

TEST(HttpExchange, TriesEveryAddressInTurn) {
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  ExchangeOptions options;
  options.receiveTimeout = kPatient;
  options.resolver = [&server](const std::string&, const std::string&) {
    std::vector<ResolvedAddress> addresses{RefusedAddress()};
    addresses.push_back(SystemResolve("127.0.0.1", std::to_string(server.Port())).at(0));
    return addresses;
  };
  std::string headers;
  std::string body;
  EXPECT_EQ(HttpExchange("checks.test", kRequest, "http", headers, body, options), ExchangeOk);
  EXPECT_EQ(body, "ok");

  options.resolver = [](const std::string&, const std::string&) {
    return std::vector<ResolvedAddress>{RefusedAddress(), RefusedAddress()};
  };
  EXPECT_EQ(HttpExchange("checks.test", kRequest, "http", headers, body, options), ConnectFailed);
}

// The query goes out while the connection is still being made: on loopback
// the first send takes part of a big query and the rest must follow, and a
// refused address before the good one must not use up any of it.
TEST(HttpExchange, TheQueryArrivesWholeAndOnceHoweverTheFirstSendEnds) {
  const std::string big = "GET /" + std::string(std::size_t{3} << 20, 'q') + " HTTP/1.1\r\n\r\n";
  const std::string small(kRequest);
  const struct {
    const char* name;
    const std::string& request;
    bool refusedFirst;
  } cases[] = {
      {"small, one address", small, false},
      {"small, after a refused address", small, true},
      {"larger than the socket buffers", big, false},
      {"larger than the socket buffers, after a refused address", big, true},
  };
  for (const auto& c : cases) {
    ScriptedServer server([](ScriptedConnection& connection) {
      connection.ReadRequest(10s, std::size_t{8} << 20);
      connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    ExchangeOptions options;
    options.receiveTimeout = kPatient;
    options.resolver = [&server, &c](const std::string&, const std::string&) {
      std::vector<ResolvedAddress> addresses;
      if (c.refusedFirst) addresses.push_back(RefusedAddress());
      addresses.push_back(SystemResolve("127.0.0.1", std::to_string(server.Port())).at(0));
      return addresses;
    };
    std::string headers;
    std::string body;
    EXPECT_EQ(HttpExchange("checks.test", c.request, "http", headers, body, options), ExchangeOk)
        << c.name;
    EXPECT_EQ(body, "ok") << c.name;
    server.Stop();
    ASSERT_EQ(server.Requests().size(), 1u) << c.name;
    EXPECT_TRUE(server.Requests()[0] == c.request) << c.name;
  }
}

// A process out of descriptors is told apart from a service that cannot be
// reached: nothing about the service is known yet, and the exchange can be
// tried again once a descriptor is free.
TEST(HttpExchange, RunningOutOfDescriptorsIsToldApartFromAFailedConnection) {
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  const std::string endpoint = server.HostPort();
  const struct {
    const char* name;
    int error;
    int expected;
    std::string reason;
  } cases[] = {
      {"EMFILE", EMFILE, NoDescriptor, "cannot connect to " + endpoint + ": too many open files"},
      {"ENFILE", ENFILE, NoDescriptor,
       "cannot connect to " + endpoint + ": too many open files in system"},
      {"EACCES", EACCES, ConnectFailed, "cannot connect to " + endpoint + ": permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeOptions options;
    options.openSocket = [&c](int, int, int) {
      errno = c.error;
      return -1;
    };
    std::string headers(kOldHeaders);
    std::string body(kOldBody);
    std::string reason;
    EXPECT_EQ(HttpExchange(endpoint, kRequest, "http", headers, body, options, &reason),
              c.expected);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(headers, kOldHeaders);
    EXPECT_EQ(body, kOldBody);
  }

  // Name resolution that ran out of descriptors is no unknown name either.
  for (const int error : {EMFILE, ENFILE, 0}) {
    SCOPED_TRACE(error);
    ExchangeOptions options;
    options.resolver = [error](const std::string&, const std::string&) {
      errno = error;
      return std::vector<ResolvedAddress>{};
    };
    std::string headers;
    std::string body;
    std::string reason;
    EXPECT_EQ(HttpExchange("checks.test", kRequest, "http", headers, body, options, &reason),
              error == 0 ? ResolveFailed : NoDescriptor);
    if (error != 0) {
      EXPECT_EQ(reason, "cannot resolve checks.test: " +
                            std::string(error == EMFILE ? "too many open files"
                                                        : "too many open files in system"));
    }
  }
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 0);
}

// The count of open exchange connections, which a check short of descriptors
// waits on, follows the connections' lives.
TEST(HttpExchange, OpenConnectionsAreCounted) {
  std::atomic<bool> answer{false};
  ScriptedServer server([&answer](ScriptedConnection& connection) {
    connection.ReadRequest();
    for (int i = 0; i < 2000 && !answer.load(); ++i) connection.Pause(10ms);
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  ASSERT_EQ(OpenExchangeConnections(), 0);
  std::thread exchange([&server] {
    std::string headers;
    std::string body;
    ExchangeOptions options;
    options.receiveTimeout = kPatient;
    EXPECT_EQ(HttpExchange(server.HostPort(), kRequest, "http", headers, body, options),
              ExchangeOk);
  });
  EXPECT_TRUE(server.WaitForConnections(1));
  for (int i = 0; i < 2000 && OpenExchangeConnections() != 1; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(OpenExchangeConnections(), 1);
  answer = true;
  exchange.join();
  EXPECT_EQ(OpenExchangeConnections(), 0);
}

struct HostCase {
  const char* host;
  const char* name;  // nullptr: malformed, the resolver is never asked
  const char* port;
};

TEST(HttpExchange, UnresolvedNameFailsWithoutConnecting) {
  const HostCase cases[] = {
      {"checks.test", "checks.test", "80"},
      {"checks.test:8210", "checks.test", "8210"},
      {"[::1]:8080", "::1", "8080"},
      {"[::1]", "::1", "80"},
      {"::1", "::1", "80"},
      {"checks.test:", "checks.test", "80"},
      {"[::1", nullptr, nullptr},
      {"[::1]x", nullptr, nullptr},
      {":80", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.host);
    std::vector<std::pair<std::string, std::string>> asked;
    ExchangeOptions options;
    options.resolver = [&asked](const std::string& name, const std::string& port) {
      asked.emplace_back(name, port);
      return std::vector<ResolvedAddress>{};
    };
    std::string headers(kOldHeaders);
    std::string body(kOldBody);
    EXPECT_EQ(HttpExchange(c.host, kRequest, "http", headers, body, options), ResolveFailed);
    EXPECT_EQ(headers, kOldHeaders);
    EXPECT_EQ(body, kOldBody);
    if (c.name == nullptr) {
      EXPECT_TRUE(asked.empty());
    } else {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].first, c.name);
      EXPECT_EQ(asked[0].second, c.port);
    }
  }
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// A listener on 127.0.0.1 whose accept queue is full and that never accepts:
// the kernel drops further connection attempts, so a connect to it waits
// until the client gives up.
class UnacceptingListener {
 public:
  UnacceptingListener() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listen, 0);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Fill the queue: these complete (or stay half-open) and are never taken.
    for (int i = 0; i < 3; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      m_fillers.push_back(fd);
    }
  }
  ~UnacceptingListener() {
    for (int fd : m_fillers) ::close(fd);
    ::close(m_listen);
  }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_port); }

 private:
  int m_listen = -1;
  int m_port = 0;
  std::vector<int> m_fillers;
};

// Interrupts one thread with a signal every few milliseconds while alive. The
// handler does nothing and is installed without SA_RESTART, so every
// blocking call of that thread returns EINTR.
class SignalStorm {
 public:
  explicit SignalStorm(pthread_t target) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, nullptr);
    m_thread = std::thread([this, target] {
      while (!m_stop.load()) {
        ::pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(3ms);
      }
    });
  }
  // The do-nothing handler stays: a signal still on its way must not end the
  // test program.
  ~SignalStorm() {
    m_stop.store(true);
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

using Clock = std::chrono::steady_clock;

// Only a guard against hanging: far above every time-out the tests set, far
// below the peers' own patience.
constexpr auto kNoHang = 20s;

struct BoundCase {
  const char* name;
  bool interrupted;  // a signal storm on the client's thread
};

class BoundedWaits : public ::testing::TestWithParam<BoundCase> {
 protected:
  int Exchange(const std::string& host, const ExchangeOptions& options, std::string& reason) {
    std::string headers;
    std::string body;
    std::optional<SignalStorm> storm;
    if (GetParam().interrupted) storm.emplace(::pthread_self());
    const auto started = Clock::now();
    const int result = HttpExchange(host, kRequest, "http", headers, body, options, &reason);
    storm.reset();
    EXPECT_LT(Clock::now() - started, kNoHang);
    return result;
  }
};

TEST_P(BoundedWaits, ConnectingToAHostThatNeverAcceptsEndsAtTheConnectTimeOut) {
  UnacceptingListener listener;
  ExchangeOptions options;
  options.connectTimeout = 300ms;
  std::string reason;
  EXPECT_EQ(Exchange(listener.HostPort(), options, reason), ConnectFailed);
  EXPECT_EQ(reason, "cannot connect to " + listener.HostPort() + ": no connection within 300 ms");
}

TEST_P(BoundedWaits, TheExchangeTimeOutAlsoBoundsConnecting) {
  UnacceptingListener listener;
  ExchangeOptions options;
  options.connectTimeout = 60s;
  options.exchangeTimeout = 300ms;
  std::string reason;
  EXPECT_EQ(Exchange(listener.HostPort(), options, reason), ConnectFailed);
  EXPECT_EQ(reason, "cannot connect to " + listener.HostPort() + ": no connection within 300 ms");
}

TEST_P(BoundedWaits, ASilentServiceEndsAtTheExchangeTimeOut) {
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.HoldOpen(kNoHang * 2);
  });
  ExchangeOptions options;
  options.exchangeTimeout = 400ms;
  std::string reason;
  EXPECT_EQ(Exchange(server.HostPort(), options, reason), ReceiveFailed);
  EXPECT_EQ(reason, "no answer from " + server.HostPort() + " within 400 ms");
}

TEST_P(BoundedWaits, ATricklingServiceCannotExtendTheExchange) {
  // One byte every 20 ms never leaves a read waiting long, and the header
  // never ends: only the whole exchange's bound stops it.
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    const auto until = Clock::now() + kNoHang * 2;
    const std::string header = "HTTP/1.1 200 OK\r\nX-Slow: ";
    for (std::size_t i = 0; Clock::now() < until; ++i) {
      if (!connection.Send(i < header.size() ? header.substr(i, 1) : "x")) return;
      connection.Pause(20ms);
    }
  });
  ExchangeOptions options;
  options.receiveTimeout = 5s;
  options.exchangeTimeout = 800ms;
  std::string reason;
  EXPECT_EQ(Exchange(server.HostPort(), options, reason), ReceiveFailed);
  // On a busy machine the first byte may not even have left in time.
  EXPECT_THAT(reason,
              ::testing::AnyOf(::testing::StartsWith("the answer from " + server.HostPort() +
                                                     " was not complete within 800 ms ("),
                               "no answer from " + server.HostPort() + " within 800 ms"));
}

INSTANTIATE_TEST_SUITE_P(HttpExchange, BoundedWaits,
                         ::testing::Values(BoundCase{"Quiet", false},
                                           BoundCase{"Interrupted", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpExchange, FailureReasonsNameTheServiceAndTheCause) {
  const ResolvedAddress refused = RefusedAddress();
  const std::string refusedHost =
      "127.0.0.1:" +
      std::to_string(ntohs(reinterpret_cast<const sockaddr_in*>(&refused.address)->sin_port));
  ExchangeOptions unresolved;
  unresolved.resolver = [](const std::string&, const std::string&) {
    return std::vector<ResolvedAddress>{};
  };
  ExchangeOptions twoRefused;
  twoRefused.resolver = [&refused](const std::string&, const std::string&) {
    return std::vector<ResolvedAddress>{refused, refused};
  };
  const struct {
    std::string host;
    const ExchangeOptions* options;
    int expected;
    std::string reason;
  } cases[] = {
      {refusedHost, nullptr, ConnectFailed,
       "cannot connect to " + refusedHost + ": connection refused"},
      {"checks.test:8210", &twoRefused, ConnectFailed,
       "cannot connect to checks.test:8210 (2 addresses): connection refused"},
      {"checks.test", &unresolved, ResolveFailed, "host name checks.test does not resolve"},
      {"[::1", nullptr, ResolveFailed, "\"[::1\" is not a service address (host or host:port)"},
  };
  for (const auto& c : cases) {
    std::string headers, body, reason;
    const ExchangeOptions options = c.options ? *c.options : ExchangeOptions{};
    EXPECT_EQ(HttpExchange(c.host, kRequest, "http", headers, body, options, &reason), c.expected);
    EXPECT_EQ(reason, c.reason);
  }
}

// What kept an exchange from its service is told apart, for a user's message:
// a refused port, a host name without address and a connect time-out for
// real, the socket's other errors through the socket seam.
TEST(HttpExchange, WhatKeptItFromTheServiceIsNamed) {
  const ResolvedAddress refused = RefusedAddress();
  const std::string refusedHost =
      "127.0.0.1:" +
      std::to_string(ntohs(reinterpret_cast<const sockaddr_in*>(&refused.address)->sin_port));
  UnacceptingListener unaccepting;
  auto failingSocket = [](int error) {
    ExchangeOptions options;
    options.openSocket = [error](int, int, int) {
      errno = error;
      return -1;
    };
    return options;
  };
  ExchangeOptions unresolved;
  unresolved.resolver = [](const std::string&, const std::string&) {
    return std::vector<ResolvedAddress>{};
  };
  ExchangeOptions quickConnect;
  quickConnect.connectTimeout = kShort;
  const struct {
    const char* name;
    std::string host;
    ExchangeOptions options;
    int expected;
    ConnectCause cause;
  } cases[] = {
      {"refused", refusedHost, {}, ConnectFailed, ConnectCause::Refused},
      {"not accepted in time", unaccepting.HostPort(), quickConnect, ConnectFailed,
       ConnectCause::TimedOut},
      {"no address", "checks.test", unresolved, ResolveFailed, ConnectCause::NotResolved},
      {"not an address", "[::1", {}, ResolveFailed, ConnectCause::Other},
      {"network unreachable", refusedHost, failingSocket(ENETUNREACH), ConnectFailed,
       ConnectCause::NetworkUnreachable},
      {"host unreachable", refusedHost, failingSocket(EHOSTUNREACH), ConnectFailed,
       ConnectCause::HostUnreachable},
      {"permission denied", refusedHost, failingSocket(EACCES), ConnectFailed, ConnectCause::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string headers, body, reason;
    ConnectCause cause =
        c.cause == ConnectCause::Other ? ConnectCause::Refused : ConnectCause::Other;
    EXPECT_EQ(HttpExchange(c.host, kRequest, "http", headers, body, c.options, &reason, &cause),
              c.expected);
    EXPECT_EQ(cause, c.cause);
  }
}

TEST(HttpExchange, ReplyFailuresSayWhatArrived) {
  const struct {
    const char* name;
    std::string reply;
    std::string reason;  // after the service's address
  } cases[] = {
      {"closed at once", "", " closed the connection without answering"},
      {"closed in the header", "HTTP/1.1 200 OK\r\n",
       " closed the connection before the end of the answer's header"},
      {"no framing", "HTTP/1.1 200 OK\r\n\r\nx", " has neither Content-Length nor chunked framing"},
      {"over the cap", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x'),
       " is over the 64 KiB cap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&c](ScriptedConnection& connection) {
      connection.ReadRequest();
      connection.Send(c.reply);
      connection.HoldOpen(200ms);
    });
    std::string headers, body, reason;
    EXPECT_LT(HttpExchange(server.HostPort(), kRequest, "http", headers, body, {}, &reason), 0);
    EXPECT_THAT(reason, ::testing::EndsWith(server.HostPort() + c.reason));
  }
}

// The reader stops once the body's first bytes decide it, so a body far over
// the cap is no failure when its start is all that matters, and an endless
// one costs no more than the cap.
TEST(HttpExchange, ReadsOnlyUntilTheBodyIsDecided) {
  const std::string bigBody = "DECIDED" + std::string(std::size_t{4} << 20, 'x');
  const struct {
    const char* name;
    std::string reply;
    int expected;
    std::string body;
  } cases[] = {
      {"length far over the cap",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bigBody.size()) + "\r\n\r\n" +
           bigBody,
       ExchangeOk, "DECIDED"},
      {"chunked far over the cap",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nDEC\r\n400000\r\nIDED" +
           std::string(std::size_t{4} << 20, 'x'),
       ExchangeOk, "DECIDED"},
      {"never decided",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bigBody.size()) + "\r\n\r\n" +
           std::string(bigBody.size(), 'y'),
       ReceiveFailed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&c](ScriptedConnection& connection) {
      connection.ReadRequest();
      connection.Send(c.reply, 5s);  // the client stops reading long before the end
    });
    ExchangeOptions options;
    std::size_t largestSeen = 0;
    options.bodyDecided = [&largestSeen](std::string_view body) {
      largestSeen = std::max(largestSeen, body.size());
      return body.substr(0, 7) == "DECIDED";
    };
    std::string headers, body, reason;
    EXPECT_EQ(HttpExchange(server.HostPort(), kRequest, "http", headers, body, options, &reason),
              c.expected);
    if (c.expected == ExchangeOk) {
      EXPECT_TRUE(body.starts_with(c.body));
    } else {
      EXPECT_THAT(reason, ::testing::EndsWith("is over the 64 KiB cap without an answer code"));
    }
    EXPECT_LE(body.size(), kDefaultMaxReplyBytes);
    EXPECT_LE(largestSeen, kDefaultMaxReplyBytes);
  }
}

TEST(HttpExchange, DescribesDurations) {
  EXPECT_EQ(DescribeDuration(60s), "60 s");
  EXPECT_EQ(DescribeDuration(1500ms), "1500 ms");
  EXPECT_EQ(DescribeDuration(0ms), "0 s");
}

}  // namespace
}  // namespace kestrune
