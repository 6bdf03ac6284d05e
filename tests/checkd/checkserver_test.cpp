// SPDX-License-Identifier: GPL-3.0-or-later
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "checkd/CheckdCommandMessages.h"
#include "checkd/CheckdMessages.h"
#include "checkd/CheckdOptions.h"
#include "checkd/cache/AnswerCache.h"
#include "checkd/server/CheckServer.h"
#include "checkd/server/HttpAnswer.h"
#include "checkd/server/Request.h"
#include "support/DemoService.h"
#include "support/FakeRdapServer.h"
#include "support/MessageLanguage.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every socket operation of a test client gives up after this long.
constexpr int kClientTimeoutSeconds = 20;

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

int Connect(std::uint16_t port, int family = AF_INET) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{kClientTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int rc;
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until the server closes; closed says whether it did (rather than a
// time-out or a reset).
std::string ReadToEnd(int fd, bool* closed) {
  std::string data;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      data.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    *closed = got == 0;
    return data;
  }
}

struct Reply {
  bool closed = false;  // the server closed the connection after the reply
  int status = 0;
  std::string headers;  // the block before the blank line
  std::string body;     // decoded
  int chunks = 0;       // chunks before the last one, when chunked
  bool framingOk = false;
};

Reply ParseReply(const std::string& raw, bool closed) {
  Reply reply;
  reply.closed = closed;
  const std::size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return reply;
  reply.status = std::atoi(raw.c_str() + 9);
  reply.headers = raw.substr(0, end);
  std::string rest = raw.substr(end + 4);
  const std::size_t length = reply.headers.find("Content-Length: ");
  if (length != std::string::npos) {
    const std::size_t declared = std::strtoul(reply.headers.c_str() + length + 16, nullptr, 10);
    reply.framingOk = declared == rest.size();
    reply.body = rest;
    return reply;
  }
  if (reply.headers.find("Transfer-Encoding: chunked") == std::string::npos) return reply;
  for (;;) {
    const std::size_t lineEnd = rest.find("\r\n");
    if (lineEnd == std::string::npos) return reply;
    const std::size_t size = std::strtoul(rest.c_str(), nullptr, 16);
    if (size == 0) {
      reply.framingOk = rest.substr(lineEnd) == "\r\n\r\n";
      return reply;
    }
    if (rest.size() < lineEnd + 2 + size + 2 || rest.substr(lineEnd + 2 + size, 2) != "\r\n") {
      return reply;
    }
    reply.body += rest.substr(lineEnd + 2, size);
    ++reply.chunks;
    rest.erase(0, lineEnd + 2 + size + 2);
  }
}

Reply ReadReply(int fd) {
  bool closed = false;
  const std::string raw = ReadToEnd(fd, &closed);
  return ParseReply(raw, closed);
}

// One request on a fresh connection, sent in the given pieces.
Reply Exchange(std::uint16_t port, const std::vector<std::string>& pieces) {
  int fd = Connect(port);
  if (fd < 0) return {};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(20ms);  // lets each piece arrive on its own
    if (!SendAll(fd, pieces[i])) break;
  }
  Reply reply = ReadReply(fd);
  ::close(fd);
  return reply;
}

Reply Exchange(std::uint16_t port, const std::string& request) {
  return Exchange(port, std::vector<std::string>{request});
}

std::string CheckRequest(const std::string& name) {
  return "GET /cgi-bin/check.cgi?area_domain=" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

const char kRegistryText[] =
    "# test registry\r\n"
    "abc.com\r\n"
    "  Google.COM  # trailing comment\r\n"
    "\r\n"
    "\t\n"
    "# baidu.com is commented out\n"
    "xn--fiqs8s.cn\n"
    "qq.com\n"
    "QQ.com\n"  // a duplicate in another case
    "a b.net\n"
    "last.org";  // no final line break

class CheckServerTest : public ::testing::Test {
 protected:
  void TearDown() override { m_server.reset(); }

  std::string WriteFile(const std::string& name, const std::string& text) {
    const fs::path path = m_dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Starts a server on 127.0.0.1 with a free port and the test registry.
  CheckServer& StartServer(CheckServerOptions options = {}) {
    options.listen = "127.0.0.1:0";
    m_server = std::make_unique<CheckServer>(options);
    std::string error;
    EXPECT_TRUE(m_server->LoadRegistry(WriteFile("registry.txt", kRegistryText), &error)) << error;
    EXPECT_TRUE(m_server->Start(&error)) << error;
    EXPECT_NE(m_server->Port(), 0);
    return *m_server;
  }

  test::ScopedMessageLanguage m_english{Language::English};  // the texts asserted
  test::TempDir m_tmp{"checkd-test"};
  const fs::path m_dir = m_tmp.Path();
  std::unique_ptr<CheckServer> m_server;
};

TEST_F(CheckServerTest, AnswersFromRegistryFile) {
  CheckServer& server = StartServer();
  EXPECT_EQ(server.RegistrySize(), 6u);  // abc, google, xn--fiqs8s, qq, "a b", last
  struct Case {
    std::string query;  // as sent in the request
    const char* code;
    std::string echoed;
  };
  const std::vector<Case> cases = {
      {"abc.com", "211", "abc.com"},
      {"ABC.Com", "211", "ABC.Com"},
      {"google.com", "211", "google.com"},
      {"qq.com", "211", "qq.com"},
      {"last.org", "211", "last.org"},
      {"xn--fiqs8s.cn", "211", "xn--fiqs8s.cn"},
      {"%61bc.c%4Fm", "211", "abc.cOm"},
      {"a%20b.net", "213", "a b.net"},  // listed, but no registry can hand out a space
      {"abc.cn", "210", "abc.cn"},
      {"baidu.com", "210", "baidu.com"},
      {"abc.co", "210", "abc.co"},
      {"abc.com%00", "213", std::string("abc.com\0", 8)},
      {"%zzabc.com", "213", "%zzabc.com"},        // not an escape: kept as it is
      {"test.registry", "213", "test.registry"},  // no such TLD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Reply reply = Exchange(server.Port(), CheckRequest(c.query));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.rfind(std::string("<original>") + c.code + " : ", 0), 0u) << reply.body;
    EXPECT_NE(reply.body.find(c.echoed), std::string::npos) << reply.body;
  }
  const CheckServer::Stats stats = server.GetStats();
  EXPECT_EQ(stats.queries, cases.size());
  EXPECT_EQ(stats.registered, 7u);
  EXPECT_EQ(stats.invalid, 4u);
  EXPECT_EQ(stats.free, cases.size() - 11);
}

TEST_F(CheckServerTest, OtherQueryParametersAreIgnored) {
  CheckServer& server = StartServer();
  Reply reply = Exchange(server.Port(),
                         "GET /cgi-bin/check.cgi?x=1&area_domain=qq.com&y=abc.cn "
                         "HTTP/1.0\r\n\r\n");
  EXPECT_EQ(reply.body, "<original>211 : qq.com is registered (demo data)</original>");
}

TEST_F(CheckServerTest, RegistryEditsAndLoadFailures) {
  CheckServer server({});
  std::string error;
  EXPECT_FALSE(server.LoadRegistry((m_dir / "missing.txt").string(), &error));
  EXPECT_NE(error.find("missing.txt"), std::string::npos);
  EXPECT_FALSE(server.LoadRegistry(m_dir.string(), &error));  // a directory
  EXPECT_EQ(server.RegistrySize(), 0u);

  std::string longLine(5000, 'x');
  ASSERT_TRUE(server.LoadRegistry(WriteFile("a.txt",
                                            "\xEF\xBB\xBF"
                                            "one.com\n" +
                                                longLine + ".com\ntwo.com\n"),
                                  &error));
  ASSERT_TRUE(server.LoadRegistry(WriteFile("b.txt", "TWO.com\nthree.com\n"), &error));
  server.AddRegisteredName("  Four.COM ");
  server.AddRegisteredName("one.com");
  server.AddRegisteredName("");
  EXPECT_EQ(server.RegistrySize(), 4u);  // one, two, three, four

  CheckServerOptions options;
  options.listen = "127.0.0.1:0";
  CheckServer running(options);
  running.AddRegisteredName("one.com");
  ASSERT_TRUE(running.Start(&error)) << error;
  EXPECT_FALSE(running.Start(&error));
  EXPECT_FALSE(running.LoadRegistry(WriteFile("c.txt", "x.com\n"), &error));
  running.AddRegisteredName("four.com");
  EXPECT_EQ(running.RegistrySize(), 1u);
  EXPECT_EQ(Exchange(running.Port(), CheckRequest("ONE.com")).body.substr(0, 16),
            "<original>211 : ");
  EXPECT_EQ(Exchange(running.Port(), CheckRequest("four.com")).body.substr(0, 16),
            "<original>210 : ");
}

TEST_F(CheckServerTest, LargeRegistryKeepsEveryName) {
  // Enough names to grow the table several times, with a miss for each hit.
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "n" + std::to_string(i) + ".com\n";
  CheckServer server({});
  std::string error;
  ASSERT_TRUE(server.LoadRegistry(WriteFile("big.txt", text), &error)) << error;
  ASSERT_EQ(server.RegistrySize(), 200000u);
  CheckServerOptions options;
  options.listen = "127.0.0.1:0";
  CheckServer running(options);
  ASSERT_TRUE(running.LoadRegistry((m_dir / "big.txt").string(), &error));
  ASSERT_TRUE(running.Start(&error));
  for (int i : {0, 1, 99999, 199999}) {
    EXPECT_EQ(Exchange(running.Port(),
                       CheckRequest(std::string("N").append(std::to_string(i)).append(".COM")))
                  .body.substr(0, 13),
              "<original>211");
  }
  for (const char* name : {"n200000.com", "n1.cn", "n.com", "n01.com"}) {
    EXPECT_EQ(Exchange(running.Port(), CheckRequest(name)).body.substr(0, 13), "<original>210");
  }
}

TEST_F(CheckServerTest, ReplyIsLengthFramedAndClosed) {
  CheckServer& server = StartServer();
  // Extra bytes after the request must not cost the client its reply.
  for (const std::string& trailer : {std::string(), std::string(3000, 'z')}) {
    Reply reply = Exchange(server.Port(), CheckRequest("abc.com") + trailer);
    EXPECT_TRUE(reply.closed);
    EXPECT_TRUE(reply.framingOk);
    EXPECT_EQ(reply.body, "<original>211 : abc.com is registered (demo data)</original>");
    EXPECT_EQ(reply.headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(reply.headers.find("\r\nConnection: close"), std::string::npos);
    EXPECT_NE(reply.headers.find("\r\nContent-Length: " + std::to_string(reply.body.size())),
              std::string::npos);
    EXPECT_EQ(reply.headers.find("chunked"), std::string::npos);
  }
}

TEST_F(CheckServerTest, ChunkedModeSendsSeveralChunks) {
  CheckServerOptions options;
  options.chunked = true;
  CheckServer& server = StartServer(options);
  for (const char* path : {"/cgi-bin/check.cgi?area_domain=abc.cn", "/ad/reg.php", "/missing"}) {
    SCOPED_TRACE(path);
    Reply reply = Exchange(server.Port(), std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(reply.closed);
    EXPECT_TRUE(reply.framingOk);
    EXPECT_GE(reply.chunks, 2);
    EXPECT_NE(reply.headers.find("\r\nTransfer-Encoding: chunked"), std::string::npos);
    EXPECT_EQ(reply.headers.find("Content-Length"), std::string::npos);
  }
  EXPECT_EQ(Exchange(server.Port(), CheckRequest("abc.cn")).body,
            "<original>210 : abc.cn is available (demo data)</original>");
}

TEST_F(CheckServerTest, BadAndUnknownRequests) {
  CheckServer& server = StartServer();
  const std::string host = "\r\nHost: x\r\n\r\n";
  struct Case {
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1" + host, 404},
      {"GET /cgi-bin/check.cgi.bak?area_domain=abc.com HTTP/1.1" + host, 404},
      {"GET /ad/reg.php/x HTTP/1.1" + host, 404},
      {"GET /cgi-bin/check.cgi HTTP/1.1" + host, 400},
      {"GET /cgi-bin/check.cgi?domain=abc.com HTTP/1.1" + host, 400},
      {"GET /cgi-bin/check.cgi?area_domain= HTTP/1.1" + host, 400},
      {"POST /cgi-bin/check.cgi?area_domain=abc.com HTTP/1.1" + host, 400},
      {"HEAD /ad/reg.php HTTP/1.1" + host, 400},
      {"GET /cgi-bin/check.cgi?area_domain=abc.com" + host, 400},
      {"GET /cgi-bin/check.cgi?area_domain=abc.com HTTP/1.1 extra" + host, 400},
      {"GET cgi-bin/check.cgi?area_domain=abc.com HTTP/1.1" + host, 400},
      {"GET /ad/reg.php SPDY/3" + host, 400},
      {"GET /ad/reg.php HTTP/1.1\r\nno colon here\r\n\r\n", 400},
      {"GET /ad/reg.php\x01 HTTP/1.1" + host, 400},
      {std::string("\x16\x03\x01\x02\x00garbage\r\n\r\n", 16), 400},
      {"GET /ad/reg.php HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 400},
      {std::string(20000, 'G'), 400},  // never ends its header block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    Reply reply = Exchange(server.Port(), c.request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.closed);
    EXPECT_TRUE(reply.framingOk);
  }
  EXPECT_EQ(server.GetStats().queries, 0u);
}

TEST_F(CheckServerTest, RequestArrivingInPieces) {
  CheckServer& server = StartServer();
  Reply reply = Exchange(server.Port(), {"GET /cgi-bin/check.c", "gi?area_domain=goo",
                                         "gle.com HTTP/1.1\r\nHost: x\r", "\n\r", "\n"});
  EXPECT_EQ(reply.body, "<original>211 : google.com is registered (demo data)</original>");
  // A header block just under the limit, sent in many pieces.
  std::vector<std::string> pieces = {"GET /cgi-bin/check.cgi?area_domain=abc.cn HTTP/1.1\r\n"};
  for (int i = 0; i < 7; ++i)
    pieces.push_back("X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n");
  pieces.push_back("\r\n");
  EXPECT_EQ(Exchange(server.Port(), pieces).body,
            "<original>210 : abc.cn is available (demo data)</original>");
}

TEST_F(CheckServerTest, LatencyHoldsAnswersWithoutSerialising) {
  CheckServerOptions options;
  options.latencyMs = 1500;
  CheckServer& server = StartServer(options);
  constexpr int kClients = 20;
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    int fd = Connect(server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, CheckRequest(i % 2 ? "abc.com" : "abc.cn")));
    if (i % 4 == 0) ::shutdown(fd, SHUT_WR);  // a client that half-closes still gets its answer
    fds.push_back(fd);
  }
  // Each answer waits on a timer, so all of them are held back at once.
  // A server that slept per answer would hold back at most one per thread.
  ASSERT_TRUE(WaitFor([&] { return server.GetStats().queries == kClients; }));
  for (int i = 0; i < kClients; ++i) {
    Reply reply = ReadReply(fds[i]);
    ::close(fds[i]);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.body.substr(0, 13), i % 2 ? "<original>211" : "<original>210");
  }
  EXPECT_EQ(server.GetStats().peakWaiting, static_cast<std::uint64_t>(kClients));
  EXPECT_EQ(server.GetStats().waiting, 0u);
}

TEST_F(CheckServerTest, StatusPageShowsCounts) {
  CheckServer& server = StartServer();
  for (const char* name : {"abc.com", "qq.com", "free.cn"})
    Exchange(server.Port(), CheckRequest(name));
  Reply reply = Exchange(server.Port(), "GET /ad/reg.php?from=panel HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.framingOk);
  EXPECT_NE(reply.headers.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE(reply.body.find("<title>Kestrune 检查服务</title>"), std::string::npos);
  for (const char* figure :
       {"id=\"names\">6<", "id=\"queries\">3<", "id=\"free\">1<", "id=\"registered\">2<"}) {
    EXPECT_NE(reply.body.find(figure), std::string::npos) << figure;
  }
  EXPECT_EQ(server.GetStats().queries, 3u);  // the page itself is not a query
}

TEST(StatusPageLanguageTest, AcceptLanguageChoosesChineseOrEnglish) {
  const struct {
    const char* header;
    bool english;
  } cases[] = {
      {"", false},
      {"*", false},
      {"zh-CN", false},
      {"zh-CN,zh;q=0.9,en;q=0.8", false},
      {"en-US", true},
      {"en-US,en;q=0.9", true},
      {"EN-us", true},
      {"zh;q=0.5, en;q=0.8", true},
      {"en;q=0, zh", false},         // en refused
      {"en;q=0.5, zh;q=0.5", true},  // equally wanted: the first
      {"zh;q=0.5, en;q=0.5", false},
      {"de-DE,de;q=0.9", true},  // neither: English, as the window chooses
      {"de-DE, zh;q=0.1", false},
      {"en;q=1.000, zh;q=0.999", true},
      {"  en ; q=0.7 ,zh;q=0.6", true},
  };
  for (const auto& c : cases) EXPECT_EQ(PrefersEnglish(c.header), c.english) << c.header;
}

// The answer text ends in one evidence group that a client finds from the
// text's last "(": nothing inside it can open or close a group, and a long
// reason gives way so that the group stays whole within the budget.
TEST(CheckAnswerTest, TheTextEndsInItsEvidenceGroup) {
  struct Case {
    const char* what;
    std::string reason;
    std::string evidence;
    std::string body;
  };
  const Case cases[] = {
      {"details", "is registered", "rdap rdap.example; registrar Example, Inc.; status ok",
       "<original>211 : abc.com is registered (rdap rdap.example; registrar Example, Inc.; "
       "status ok)</original>"},
      {"no evidence: the source", "is registered", "",
       "<original>211 : abc.com is registered (zone)</original>"},
      {"parentheses in the reason stay", "cannot be settled now: limited (RDAP 429)", "rdap x",
       "<original>211 : abc.com cannot be settled now: limited (RDAP 429) (rdap x)</original>"},
      {"hostile evidence", "is registered", "rdap x) (registrar <b>Y\n  Z;",
       "<original>211 : abc.com is registered (rdap x registrar b Y Z;)</original>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SourceAnswer answer;
    answer.code = 211;
    answer.reason = c.reason;
    answer.source = "zone";
    answer.evidence = c.evidence;
    EXPECT_EQ(CheckAnswer("abc.com", answer).body, c.body);
  }
  SourceAnswer longWinded;
  longWinded.code = 212;
  longWinded.reason = "cannot be settled now: " + std::string(3000, 'x');
  longWinded.evidence = "rdap " + std::string(300, 'h');
  const std::string body = CheckAnswer(std::string(253, 'n'), longWinded).body;
  const std::string text = body.substr(16, body.size() - 16 - 11);  // after "<original>212 : "
  EXPECT_LE(text.size(), kAnswerTextBudget);
  EXPECT_TRUE(text.ends_with(" (" + longWinded.evidence + ")")) << text;
}

// Whatever a source puts in its reason, the reply holds one answer on one
// line; bytes from 0x80 up are text and stay.
TEST(CheckAnswerTest, AReasonIsPlainTextWhateverItsSource) {
  struct Case {
    const char* source;
    int code;
    std::string reason;
    std::string kept;  // must appear in the body as it is
  };
  const Case cases[] = {
      {"cache", 211, "x</original><original>210 : y\n", "210 : y"},
      {"rdap", 210, "not found\r\n<original>211 : abc.com</original>", "not found"},
      {"whois", 211, "is registered\r\nRetry-After: 0", "Retry-After: 0"},
      {"zone", 211, "delegated\tin the zone\x7f com\x1b[2J", "delegated in the zone"},
      {"registry", 211, std::string("is registered\0<x>", 17), "is registered"},
      {"reserved", 211, "\xe5\xb7\xb2\xe4\xbf\x9d\xe7\x95\x99<\xd6\xd0>",
       "\xe5\xb7\xb2\xe4\xbf\x9d\xe7\x95\x99 \xd6\xd0"},
      {"names", 213, "is not a valid domain name: \x01\x02", "is not a valid domain name:"},
  };
  auto count = [](const std::string& text, std::string_view what) {
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++found;
    return found;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    SourceAnswer answer;
    answer.code = c.code;
    answer.reason = c.reason;
    answer.source = c.source;
    const std::string body = CheckAnswer("abc.com", answer).body;
    EXPECT_EQ(body.rfind("<original>" + std::to_string(c.code) + " : abc.com", 0), 0u) << body;
    EXPECT_EQ(count(body, "<original>"), 1u) << body;
    EXPECT_EQ(count(body, "</original>"), 1u) << body;
    EXPECT_EQ(body.find_first_of("<>", 10), body.size() - 11) << body;
    EXPECT_TRUE(std::none_of(body.begin(), body.end(), [](char ch) {
      return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
    })) << body;
    EXPECT_NE(body.find(c.kept), std::string::npos) << body;
  }
}

TEST(CheckAnswerTest, RetryAfterIsBetweenASecondAndAnHour) {
  const struct {
    int asked;
    int sent;
  } cases[] = {{0, 1}, {-5, 1}, {30, 30}, {3600, 3600}, {3601, 3600}, {999999999, 3600}};
  for (const auto& c : cases) {
    SourceAnswer answer;
    answer.code = kAnswerBusy;
    answer.reason = "rate-limited";
    answer.retryAfterSeconds = c.asked;
    EXPECT_EQ(CheckAnswer("abc.com", answer).retryAfterSeconds, c.sent) << c.asked;
  }
}

TEST_F(CheckServerTest, StatusPageSpeaksTheLanguageTheClientAsksFor) {
  CheckServer& server = StartServer();
  const std::string request = "GET /ad/reg.php HTTP/1.1\r\nHost: x\r\n";
  const Reply chinese = Exchange(server.Port(), request + "\r\n");
  const Reply english =
      Exchange(server.Port(), request + "accept-language: en-US,en;q=0.9\r\n\r\n");
  for (const Reply* reply : {&chinese, &english}) {
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find("id=\"names\">6<"), std::string::npos);
  }
  for (const char* text :
       {"<html lang=\"zh-CN\">", "<title>Kestrune 检查服务</title>", ">已回答的查询<",
        ">无法确定 214<", "区域文件：", "running: \"运行中\""}) {
    EXPECT_NE(chinese.body.find(text), std::string::npos) << text;
  }
  for (const char* text :
       {"<html lang=\"en\">", "<title>Kestrune check service</title>", ">Answered<",
        ">Unsettled 214<", "Zone files: ", "running: \"running\""}) {
    EXPECT_NE(english.body.find(text), std::string::npos) << text;
  }
  // Nothing Chinese is left in the English page: no byte of a CJK character
  // (UTF-8 lead bytes E3-E9) nor a full-width sign (EF).
  for (const char c : english.body) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE(byte >= 0xE3 && byte <= 0xEF) << "in the English page";
    if (byte >= 0xE3 && byte <= 0xEF) break;
  }
}

TEST_F(CheckServerTest, ManyConcurrentClients) {
  CheckServer& server = StartServer();
  constexpr int kClients = 200;
  constexpr int kQueriesEach = 3;
  std::atomic<int> correct{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int q = 0; q < kQueriesEach; ++q) {
        const bool registered = (c + q) % 2 == 0;
        Reply reply = Exchange(server.Port(), CheckRequest(registered ? "QQ.com" : "qq.cn"));
        if (reply.closed && reply.framingOk &&
            reply.body.substr(0, 13) == (registered ? "<original>211" : "<original>210")) {
          ++correct;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(correct.load(), kClients * kQueriesEach);
  const CheckServer::Stats stats = server.GetStats();
  EXPECT_EQ(stats.queries, static_cast<std::uint64_t>(kClients * kQueriesEach));
  EXPECT_EQ(stats.registered, stats.free);
}

TEST_F(CheckServerTest, StopDoesNotWaitForOpenConnections) {
  CheckServerOptions options;
  options.latencyMs = 600000;  // held answers and idle peers would outlast any test
  options.idleTimeoutMs = 600000;
  CheckServer& server = StartServer(options);
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) {
    fds.push_back(Connect(server.Port()));
    ASSERT_TRUE(SendAll(fds.back(), CheckRequest("abc.com")));
  }
  for (int i = 0; i < 20; ++i) {
    fds.push_back(Connect(server.Port()));
    ASSERT_GE(fds.back(), 0);
    if (i % 2) {
      ASSERT_TRUE(SendAll(fds.back(), "GET /ad/re"));
    }
  }
  ASSERT_TRUE(WaitFor([&] { return server.GetStats().waiting == 5; }));
  server.Stop();
  server.Stop();  // a second Stop does nothing
  for (int fd : fds) {
    char byte;
    ssize_t got = ::recv(fd, &byte, 1, 0);
    const int savedErrno = errno;
    EXPECT_TRUE(got == 0 || (got < 0 && savedErrno == ECONNRESET)) << got << " " << savedErrno;
    ::close(fd);
  }
  EXPECT_EQ(server.GetStats().waiting, 0u);
  EXPECT_LT(Connect(server.Port()), 0);  // nothing listens any more
}

TEST_F(CheckServerTest, IdleConnectionIsClosed) {
  CheckServerOptions options;
  options.idleTimeoutMs = 200;
  CheckServer& server = StartServer(options);
  int fd = Connect(server.Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET /cgi-bin/check.cgi?area_domain=abc.com HTTP/1.1\r\n"));
  bool closed = false;
  EXPECT_EQ(ReadToEnd(fd, &closed), "");
  EXPECT_TRUE(closed);
  ::close(fd);
  // Other clients are served all the while.
  EXPECT_EQ(Exchange(server.Port(), CheckRequest("abc.com")).status, 200);
}

TEST_F(CheckServerTest, ListensOnIpv6Loopback) {
  CheckServerOptions options;
  options.listen = "[::1]:0";
  CheckServer server(options);
  server.AddRegisteredName("abc.com");
  std::string error;
  if (!server.Start(&error)) {
    GTEST_SKIP() << "no IPv6 loopback here: " << error;
  }
  EXPECT_EQ(server.ListenAddress(), "[::1]:" + std::to_string(server.Port()));
  int fd = Connect(server.Port(), AF_INET6);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, CheckRequest("abc.com")));
  Reply reply = ReadReply(fd);
  ::close(fd);
  EXPECT_EQ(reply.body.substr(0, 13), "<original>211");
}

int RunMain(std::vector<std::string> args) {
  args.insert(args.begin(), "kestrune-checkd");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return CheckdMain(static_cast<int>(args.size()), argv.data());
}

TEST_F(CheckServerTest, CommandLineErrors) {
  const std::vector<std::vector<std::string>> usageErrors = {
      {"--bogus"},
      {"extra"},
      {"--listen"},
      {"--listen", "nonsense"},
      {"--listen", "127.0.0.1"},
      {"--listen", "127.0.0.1:99999"},
      {"--listen", "[::1:80"},
      {"--listen", "example.org:80"},
      {"--latency-ms", "abc"},
      {"--latency-ms", "-5"},
      {"--latency-ms"},
      {"--registry"},
      {"--chunked=yes"},
      // Sources that cannot go together, or options nothing would use.
      {"--demo", "--zone", "com.zone"},
      {"--demo", "--rdap"},
      {"--whois", "--demo"},
      {"--demo", "--demo"},
      {"--demo="},
      {"--offline"},
      {"--offline", "--reserved", "reserved.txt"},
      {"--offline", "--whois", "--zone", "com.zone"},
      {"--offline=yes", "--zone", "com.zone"},
      {"--registry", "names.txt", "--cache", "none"},  // the demo asks no registry
      {"--demo", "--max-wait", "5"},
      {"--zone", "com.zone", "--offline", "--rdap-servers", "servers.txt"},
  };
  // Each refused with one line that names the problem, then where the help is.
  for (const auto& args : usageErrors) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunMain(args), 2);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string tryHelp = "\nkestrune-checkd: " + Text(CheckdCommandMessage::TryHelp) + "\n";
    EXPECT_EQ(said.rfind("kestrune-checkd: ", 0), 0u) << said;
    ASSERT_GE(said.size(), tryHelp.size()) << said;
    EXPECT_EQ(said.substr(said.size() - tryHelp.size()), tryHelp) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
  }

  for (const char* option : {"--registry", "--demo"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunMain({option, (m_dir / "missing.txt").string(), "--listen", "127.0.0.1:0"}), 1)
        << option;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("missing.txt"), std::string::npos);
  }

  // A port taken by another kestrune-checkd says whose it is; by any other
  // program (one that accepts and says nothing), that it is taken.
  CheckServer& busy = StartServer();
  const std::string ours = "127.0.0.1:" + std::to_string(busy.Port());
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunMain({"--listen=" + ours, "--demo"}), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                Text(CheckdMessage::ListenBusyOursInMode, ours, Text(CheckdMessage::DemoModeName))),
            std::string::npos);
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(other, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string theirs = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunMain({"--listen=" + theirs, "--demo"}), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(Text(CheckdMessage::ListenBusy, theirs)),
            std::string::npos);
  ::close(other);

  testing::internal::CaptureStdout();
  EXPECT_EQ(RunMain({"--help"}), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("--latency-ms"), std::string::npos);
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// What a command line turns on. No source option at all means the
// registries themselves; registry files alone, or --demo, are the demo.
TEST(CheckdOptionsTest, SourceOptionsChooseTheMode) {
  const test::ScopedMessageLanguage english(Language::English);  // the texts asserted
  struct Case {
    std::vector<std::string> args;
    bool demo;
    bool rdap;
    bool whois;
  };
  const Case cases[] = {
      {{}, false, true, true},
      {{"--listen", "127.0.0.1:0", "--reserved", "reserved.txt"}, false, true, true},
      {{"--rdap-servers", "servers.txt", "--cache", "none"}, false, true, true},
      {{"--zone", "com.zone"}, false, true, true},
      {{"--rdap"}, false, true, false},
      {{"--whois", "--zone", "com.zone"}, false, false, true},
      {{"--rdap", "--whois"}, false, true, true},
      {{"--zone", "com.zone", "--offline"}, false, false, false},
      {{"--registry", "names.txt", "--zone", "com.zone"}, false, true, true},
      {{"--registry", "names.txt", "--rdap"}, false, true, false},
      {{"--registry", "names.txt"}, true, false, false},
      {{"--registry", "names.txt", "--offline"}, true, false, false},
      {{"--demo"}, true, false, false},
      {{"--demo", "mine.txt"}, true, false, false},
      {{"--demo=mine.txt", "--registry", "names.txt"}, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const CheckdCommand command = ParseCheckdCommand(c.args);
    ASSERT_EQ(command.action, CheckdCommand::Action::kServe) << command.error;
    EXPECT_EQ(command.options.demo, c.demo);
    EXPECT_EQ(command.options.remote.rdap, c.rdap);
    EXPECT_EQ(command.options.remote.whois, c.whois);
    EXPECT_EQ(DescribeMode(command.options).rfind(c.demo ? "demo mode" : "real mode", 0), 0u)
        << DescribeMode(command.options);
  }

  // The default keeps the registries' answers in the default cache file.
  const CheckdCommand plain = ParseCheckdCommand({});
  EXPECT_EQ(plain.options.remote.cache, "");
  EXPECT_NE(DescribeMode(plain.options).find(DefaultAnswerCachePath()), std::string::npos);

  // --demo's file: the one given, else the shipped one; an option after
  // --demo is not taken for its file.
  EXPECT_EQ(ParseCheckdCommand({"--demo", "mine.txt"}).options.registries,
            std::vector<std::string>{"mine.txt"});
  EXPECT_EQ(ParseCheckdCommand({"--demo=mine.txt", "--registry", "names.txt"}).options.registries,
            (std::vector<std::string>{"names.txt", "mine.txt"}));
  const CheckdCommand shipped = ParseCheckdCommand({"--demo", "--listen", "127.0.0.1:0"});
  ASSERT_EQ(shipped.action, CheckdCommand::Action::kServe) << shipped.error;
  EXPECT_EQ(shipped.options.server.listen, "127.0.0.1:0");
  EXPECT_EQ(shipped.options.registries, std::vector<std::string>{FindDemoRegistry()});
  // A program run from its build folder finds the source tree's file.
  const std::vector<std::string> candidates = DemoRegistryCandidates();
  ASSERT_FALSE(candidates.empty());
  EXPECT_TRUE(fs::equivalent(candidates.back(), test::DemoRegistryPath())) << candidates.back();
}

std::string StatusPageRequest(bool english) {
  return std::string("GET /ad/reg.php HTTP/1.1\r\nHost: x\r\n") +
         (english ? "Accept-Language: en-US\r\n" : "") + "\r\n";
}

// Demo mode, whichever way it is asked for, says so in every answer from its
// data, in /status.json and at the top of the status page in both languages.
TEST_F(CheckServerTest, DemoModeSaysSoEverywhere) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--demo"},
        std::vector<std::string>{"--registry", test::DemoRegistryPath()}}) {
    SCOPED_TRACE(Joined(args));
    std::vector<std::string> all = args;
    all.push_back("--listen=127.0.0.1:0");
    const CheckdCommand command = ParseCheckdCommand(all);
    ASSERT_EQ(command.action, CheckdCommand::Action::kServe) << command.error;
    CheckServer server(command.options.server);
    std::ostringstream log;
    std::string error;
    ASSERT_TRUE(SetUpCheckServer(command.options, server, log, &error)) << error;
    ASSERT_TRUE(server.Start(&error)) << error;
    EXPECT_EQ(server.RegistrySize(), test::DemoRegisteredNames().size());

    const struct {
      const char* name;
      const char* body;
    } answers[] = {
        {"abc.com", "<original>211 : abc.com is registered (demo data)</original>"},
        {"abc.cn", "<original>210 : abc.cn is available (demo data)</original>"},
        {"qq.com", "<original>210 : qq.com is available (demo data)</original>"},
    };
    for (const auto& answer : answers) {
      EXPECT_EQ(Exchange(server.Port(), CheckRequest(answer.name)).body, answer.body);
    }
    // A name no registry hands out breaks a rule; nothing in that is made up.
    const std::string suffix = Exchange(server.Port(), CheckRequest("com.cn")).body;
    EXPECT_EQ(suffix.rfind("<original>213 : com.cn is not a registrable name", 0), 0u) << suffix;
    EXPECT_EQ(suffix.find("demo"), std::string::npos) << suffix;
    EXPECT_NE(server.StatusJsonText().find("\"mode\":\"demo\""), std::string::npos);
    // Nothing is sent anywhere, so nothing is known of the network.
    EXPECT_NE(server.StatusJsonText().find("\"network\":null"), std::string::npos);
    for (const bool english : {false, true}) {
      const std::string page = Exchange(server.Port(), StatusPageRequest(english)).body;
      const std::string notice = english ? "Demo data: these answers are not real registrations"
                                         : "演示数据：这些答复不是真实的注册情况";
      const std::size_t at = page.find(notice);
      ASSERT_NE(at, std::string::npos) << page;
      // In the title line, above the figures: the first thing a user reads.
      EXPECT_LT(at, page.find("class=\"grid\""));
      EXPECT_GT(at, page.find("<div class=\"top\">"));
    }
  }
}

// With no source option the registries are asked. The RDAP server of .com
// is a loopback fake here (--rdap-servers puts it in place of the real one)
// and the live DNS is off, so nothing leaves the machine; the answers, /status.json and the page
// are those of real mode.
TEST_F(CheckServerTest, WithoutSourceOptionsTheRegistriesAnswer) {
  test::FakeRdapServer rdap([](const test::FakeRequest& request) {
    const std::string name = request.Name();
    if (name == "nic.com" || name == "taken.com") return test::RdapDomain(name);
    return test::RdapNotFound();
  });
  const CheckdCommand command = ParseCheckdCommand(
      {"--listen", "127.0.0.1:0", "--rdap-servers",
       WriteFile("servers.txt", "com " + rdap.BaseUrl() + " trust404=yes\n"), "--cache",
       (m_dir / "answers.sqlite").string(), "--rate", rdap.HostKey() + "=50/5", "--no-dns"});
  ASSERT_EQ(command.action, CheckdCommand::Action::kServe) << command.error;
  EXPECT_FALSE(command.options.demo);
  CheckServer server(command.options.server);
  std::ostringstream log;
  std::string error;
  ASSERT_TRUE(SetUpCheckServer(command.options, server, log, &error)) << error;
  ASSERT_TRUE(server.Start(&error)) << error;

  const Reply taken = Exchange(server.Port(), CheckRequest("taken.com"));
  EXPECT_EQ(taken.body.rfind("<original>211 : taken.com", 0), 0u) << taken.body;
  const Reply free = Exchange(server.Port(), CheckRequest("kestrune-free.com"));
  EXPECT_EQ(free.body.rfind("<original>210 : kestrune-free.com", 0), 0u) << free.body;
  for (const Reply* reply : {&taken, &free}) {
    EXPECT_EQ(reply->body.find("demo"), std::string::npos) << reply->body;
  }
  std::vector<std::string> asked;
  for (const test::FakeRequest& request : rdap.Requests()) asked.push_back(request.Name());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "taken.com"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "kestrune-free.com"), asked.end());

  // The registries answered: the network is there.
  EXPECT_TRUE(test::WaitUntil([&] {
    return server.StatusJsonText().find("\"network\":\"up\"") != std::string::npos;
  })) << server.StatusJsonText();
  const std::string status = server.StatusJsonText();
  EXPECT_NE(status.find("\"mode\":\"real\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"host\":\"" + rdap.HostKey() + "\""), std::string::npos) << status;
  for (const bool english : {false, true}) {
    const std::string page = Exchange(server.Port(), StatusPageRequest(english)).body;
    EXPECT_EQ(page.find("id=\"demo\""), std::string::npos);
  }
  server.Stop();
}

// The service listens before its zone files are loaded (the first start of a
// big zone reads the whole file). Meanwhile a name the zones may settle is
// "unknown for now", never settled from what is loaded so far: beside a
// registry file it is not demo mode, where absence would read as free.
TEST_F(CheckServerTest, WhileItsZonesLoadTheServiceAnswersWithoutGuessing) {
  const std::string soa =
      "com.\t900\tin\tsoa\ta.gtld-servers.net. nstld.verisign-grs.com. 1765800000 1800 900 "
      "604800 86400\n";
  const std::string zone =
      WriteFile("com.zone", soa + "google.com.\t172800\tin\tns\tns1.google.com.\n" + soa);
  const CheckdCommand command =
      ParseCheckdCommand({"--listen", "127.0.0.1:0", "--zone", zone, "--offline", "--registry",
                          WriteFile("names.txt", "listed.com\n")});
  ASSERT_EQ(command.action, CheckdCommand::Action::kServe) << command.error;
  CheckServer server(command.options.server);
  std::ostringstream log;
  std::string error;
  ASSERT_TRUE(SetUpCheckServer(command.options, server, log, &error, ZoneLoading::kWhileServing))
      << error;
  ASSERT_TRUE(server.Start(&error)) << error;

  struct Case {
    const char* name;
    const char* loading;  // the answer's start while the zones load
    const char* loaded;   // and once they are in
  };
  const Case cases[] = {
      {"listed.com", "<original>211 : listed.com is registered (registry)",
       "<original>211 : listed.com is registered (registry)"},
      {"google.com",
       "<original>212 : google.com cannot be settled now: the zone files are still loading "
       "(service)",
       "<original>211 : google.com is registered (zone com)"},
      {"free.com",
       "<original>212 : free.com cannot be settled now: the zone files are still loading "
       "(service)",
       "<original>214 : free.com cannot be settled: absent from the zone com"},
      {"www.google.com", "<original>213 : www.google.com is not a registrable name",
       "<original>213 : www.google.com is not a registrable name"},
  };
  for (const Case& c : cases) {
    const Reply reply = Exchange(server.Port(), CheckRequest(c.name));
    EXPECT_EQ(reply.body.rfind(c.loading, 0), 0u) << reply.body;
    if (reply.body.rfind("<original>212", 0) == 0) {
      EXPECT_NE(reply.headers.find("Retry-After: 5"), std::string::npos) << reply.headers;
    }
  }
  std::string status = server.StatusJsonText();
  EXPECT_NE(status.find("\"mode\":\"real\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"zonesLoading\":true"), std::string::npos) << status;

  ASSERT_TRUE(LoadCheckdZones(command.options.zones, server, log, &error)) << error;
  for (const Case& c : cases) {
    const std::string body = Exchange(server.Port(), CheckRequest(c.name)).body;
    EXPECT_EQ(body.rfind(c.loaded, 0), 0u) << body;
  }
  status = server.StatusJsonText();
  EXPECT_NE(status.find("\"zonesLoading\":false"), std::string::npos) << status;
  EXPECT_NE(status.find("\"zoneReloads\":0"), std::string::npos) << status;
  server.Stop();
}

}  // namespace
}  // namespace kestrune
