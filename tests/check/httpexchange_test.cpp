#include "check/HttpExchange.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <string>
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
