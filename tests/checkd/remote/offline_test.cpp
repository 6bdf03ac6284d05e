// SPDX-License-Identifier: GPL-3.0-or-later
// What the service says while a registry cannot be reached: the reason
// names the real cause (the network, the address, the server), also for a
// query that then waits past --max-wait. While no registry at all has been
// reached lately (or ever), names are answered 214 at once; within two
// minutes of the last registry answering they stay 212, so that a client
// waits for the network and goes on. The network's own failures are made in
// a network namespace of the test's own, where nothing leaves the machine;
// a network that goes and comes back is a loopback server that stops
// listening and listens again.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "checkd/CheckdMessages.h"
#include "checkd/sources/RemoteLookup.h"
#include "support/FakeRdapServer.h"
#include "support/ManualClock.h"
#include "support/MessageLanguage.h"
#include "support/RemoteLookupHelpers.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

RemoteLookupOptions Options(const std::string& rdapServers, const std::string& whoisServers = "") {
  return test::RemoteOptions(rdapServers, whoisServers);
}

using test::AskAndWait;

using test::ClosedPort;

// Runs what in a child process inside a network namespace of its own (no
// interface but a loopback that is down: every address is unreachable and
// no name resolves), and returns what it printed. Empty when namespaces
// cannot be made here (not root, no user namespaces): the caller skips.
std::string InOwnNetwork(const std::function<std::string()>& what) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string out = ::unshare(CLONE_NEWNET) == 0 ? "ran:" + what() : std::string("cannot");
    (void)!::write(pipeFds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[1024];
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{pipeFds[0], POLLIN, 0};
    if (::poll(&ready, 1, 1000) <= 0) continue;
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (out == "cannot") return {};
  EXPECT_EQ(out.rfind("ran:", 0), 0u) << "the child gave no answer: " << out;
  return out.size() > 4 ? out.substr(4) : out;
}

std::string Describe(const SourceAnswer& answer) {
  return std::to_string(answer.code) + " " + answer.reason + " (" + answer.evidence + ")";
}

// The lines the source tells the log, gathered from its I/O thread.
class Log {
 public:
  std::function<void(const std::string&)> Hook() {
    return [this](const std::string& line) {
      std::lock_guard lock(m_lock);
      m_lines.push_back(line);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(m_lock);
    return m_lines;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// An RDAP server on a loopback port of its own that answers every query by
// its script (by default an empty 404, "not found"), and can stop listening
// (connections are refused, as when the network is gone) and listen again on
// the same port.
class SwitchableRdapServer {
 public:
  // The reply to a query for the name ("" for any other request).
  using Script = std::function<test::FakeReply(const std::string& name)>;

  explicit SwitchableRdapServer(Script script = nullptr) : m_script(std::move(script)) {
    Listen(0);
    m_thread = std::thread([this] { Serve(); });
  }
  ~SwitchableRdapServer() {
    m_stop = true;
    m_thread.join();
    Close();
  }
  SwitchableRdapServer(const SwitchableRdapServer&) = delete;
  SwitchableRdapServer& operator=(const SwitchableRdapServer&) = delete;

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
  std::string HostKey() const { return "127.0.0.1:" + std::to_string(m_port); }

  void Down() {
    std::lock_guard lock(m_lock);
    Close();
  }
  void Up() {
    std::lock_guard lock(m_lock);
    Listen(m_port);
  }

 private:
  void Listen(int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(m_fd, 16), 0);
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

  // One connection at a time: read the request's head, answer, close.
  void Serve() {
    while (!m_stop) {
      int fd = -1;
      {
        std::lock_guard lock(m_lock);
        if (m_fd >= 0) {
          pollfd ready{m_fd, POLLIN, 0};
          if (::poll(&ready, 1, 0) > 0) fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        }
      }
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      std::string request;
      char buffer[1024];
      for (int reads = 0; reads < 100 && request.find("\r\n\r\n") == std::string::npos; ++reads) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0) break;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      const std::string reply = m_script ? Format(m_script(NameOf(request)))
                                         : "HTTP/1.1 404 Not Found\r\nContent-Length: "
                                           "0\r\nConnection: close\r\n\r\n";
      (void)!::write(fd, reply.data(), reply.size());
      ::close(fd);
    }
  }

  // "GET /domain/NAME HTTP/1.1": NAME.
  static std::string NameOf(const std::string& request) {
    const std::string prefix = "GET /domain/";
    if (request.rfind(prefix, 0) != 0) return {};
    return request.substr(prefix.size(), request.find(' ', prefix.size()) - prefix.size());
  }
  static std::string Format(const test::FakeReply& reply) {
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) +
                       " Reply\r\nContent-Type: " + reply.contentType + "\r\n";
    for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
    return text + "Content-Length: " + std::to_string(reply.body.size()) +
           "\r\nConnection: close\r\n\r\n" + reply.body;
  }

  const Script m_script;
  std::mutex m_lock;  // m_fd, between the test's thread and Serve
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A registry that has never answered since the start, refusing: its
// queries are answered 214 at once, with the reason, and the log says once
// that no registry can be reached.
TEST(OfflineTest, ARefusedConnectionWithNoRegistryEverReachedIsAnsweredAtOnce) {
  const test::ScopedMessageLanguage english(Language::English);
  const std::string host = "127.0.0.1:" + std::to_string(ClosedPort());
  RemoteLookupOptions options = Options("test http://" + host + "/ trust404=yes");
  options.canaries = false;
  Log log;
  options.report = log.Hook();
  RemoteLookup lookup(options);
  for (const char* name : {"free.test", "other.test", "third.test"}) {
    EXPECT_EQ(Describe(AskAndWait(lookup, name)),
              "214 cannot be settled: no registry can be reached; " + host +
                  ": the registry's server refused the connection (rdap " + host + ")");
  }
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{Text(CheckdMessage::NetworkLost,
                                          Text(CheckdMessage::ConnectRefused), "rdap " + host)});
  EXPECT_TRUE(test::WaitUntil([&] { return lookup.Figures().network == "down"; }));
}

// The network goes for a minute and comes back: meanwhile the registry's
// names are "unknown for now" (212, soon asked again), never settled as
// unknown, and the same registry answers again at once when it is back. A
// longer outage, past two minutes since a registry last answered, is
// answered 214 at once. The log tells each going and coming back once.
TEST(OfflineTest, ANetworkGoneForAMinuteIsWaitedForAndLongerIsToldAtOnce) {
  const test::ScopedMessageLanguage english(Language::English);
  SwitchableRdapServer server;
  test::ManualClock clock;
  RemoteLookupOptions options = Options("test " + server.BaseUrl() + " trust404=yes");
  options.canaries = false;
  options.clock = clock.Function();
  Log log;
  options.report = log.Hook();
  RemoteLookup lookup(options);
  const std::string where = "rdap " + server.HostKey();
  const std::string refused = "the registry's server refused the connection";

  EXPECT_EQ(AskAndWait(lookup, "a.test").code, kAnswerFree);
  EXPECT_TRUE(test::WaitUntil([&] { return lookup.Figures().network == "up"; }));

  // Failures in a row back off, but while the network is down never for
  // longer than 10 s: each name here is asked as soon as its turn comes.
  server.Down();
  for (const char* name : {"b.test", "c.test", "d.test", "e.test", "f.test", "g.test", "h.test"}) {
    SCOPED_TRACE(name);
    const SourceAnswer answer = AskAndWait(lookup, name);
    EXPECT_EQ(Describe(answer), "212 cannot be settled now: " + refused + " (" + where + ")");
    EXPECT_GE(answer.retryAfterSeconds, 1);
    EXPECT_LE(answer.retryAfterSeconds, 10);
    clock.Advance(std::chrono::seconds(11));
  }
  EXPECT_TRUE(test::WaitUntil([&] { return lookup.Figures().network == "down"; }));

  server.Up();
  EXPECT_EQ(AskAndWait(lookup, "back.test").code, kAnswerFree);
  EXPECT_TRUE(test::WaitUntil([&] { return lookup.Figures().network == "up"; }));

  server.Down();
  clock.Advance(std::chrono::minutes(3));
  for (const char* name : {"later.test", "last.test"}) {
    EXPECT_EQ(Describe(AskAndWait(lookup, name)),
              "214 cannot be settled: no registry can be reached; " + server.HostKey() + ": " +
                  refused + " (" + where + ")");
  }

  const std::string lost =
      Text(CheckdMessage::NetworkLost, Text(CheckdMessage::ConnectRefused), where);
  const std::string back = Text(CheckdMessage::NetworkBack, where);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{lost, back, lost}));
}

// The network's return makes no reply free that would not be free anyway:
// with the canaries on, the first reply after an outage past the grace
// period (the one that tells the network is back and forgets the hosts'
// failures) is judged as any reply is. A not-found of almost the registry's
// own shape (a redirect, an error inside, reserved wording, an extra remark,
// another name) is never 210; the registry's own not-found still is.
TEST(OfflineTest, TheNetworksReturnLetsNoNearMissBeFree) {
  const std::string usual = test::RdapNotFound().body;
  const auto notFound = [](std::string body) {
    test::FakeReply reply = test::RdapNotFound();
    reply.body = std::move(body);
    return reply;
  };
  std::string reserved = usual;
  reserved.insert(1, R"("description":["Registry Reserved"],)");
  std::string remark = usual;
  remark.insert(remark.size() - 1, R"(,"remarks":[{"description":["Extra words"]}])");
  test::FakeReply moved;
  moved.status = 302;
  moved.headers.emplace_back("Location", "/domain/moved-zzz.test");
  const std::map<std::string, test::FakeReply> nearMisses = {
      {"moved.test", moved},
      {"error.test", notFound(R"({"errorCode":500,"title":"Internal error, try later"})")},
      {"held.test", notFound(reserved)},
      {"remark.test", notFound(remark)},
      {"named.test", notFound(R"({"errorCode":404,"title":"named-zzz.test not found"})")},
  };
  SwitchableRdapServer server([&](const std::string& name) {
    if (name.rfind("nic.", 0) == 0) return test::RdapDomain(name);
    const auto it = nearMisses.find(name);
    return it == nearMisses.end() ? test::RdapNotFound() : it->second;
  });
  test::ManualClock clock;
  RemoteLookupOptions options = Options("test " + server.BaseUrl() + " trust404=yes");
  options.clock = clock.Function();
  // The outages below add up to a quarter of an hour of the manual clock:
  // the canary checked at the start stands for all of it.
  options.canaryInterval = std::chrono::hours(1);
  RemoteLookup lookup(options);
  EXPECT_EQ(AskAndWait(lookup, "first.test").code, kAnswerFree);

  for (const auto& [name, reply] : nearMisses) {
    SCOPED_TRACE(name);
    server.Down();
    clock.Advance(std::chrono::minutes(3));
    EXPECT_EQ(AskAndWait(lookup, "gone-" + name).code, kAnswerUnsettled);
    EXPECT_TRUE(test::WaitUntil([&] { return lookup.Figures().network == "down"; }));
    server.Up();
    clock.Advance(std::chrono::seconds(11));  // past the capped back-off
    const SourceAnswer answer = AskAndWait(lookup, name);
    EXPECT_NE(answer.code, kAnswerFree) << answer.reason;
    EXPECT_NE(answer.code, 0) << answer.reason;
    EXPECT_TRUE(test::WaitUntil([&] { return lookup.Figures().network == "up"; }));
    EXPECT_EQ(AskAndWait(lookup, "plain-" + name).code, kAnswerFree);
  }
}

// Offline: no route anywhere and no resolver. Each source says which, at
// once.
TEST(OfflineTest, TheNetworksOwnFailuresAreNamed) {
  const std::string out = InOwnNetwork([] {
    std::string said;
    for (const auto& [servers, whois] : std::initializer_list<std::pair<const char*, const char*>>{
             {"test https://192.0.2.1/ trust404=yes", ""},
             {"test https://rdap.registry.invalid/ trust404=yes", ""},
             {"", "test 192.0.2.1 patterns=whois.denic.de"},
             {"", "test whois.registry.invalid patterns=whois.denic.de"}}) {
      RemoteLookupOptions options = Options(servers, whois);
      options.rdap = std::string(servers).size() > 0;
      options.canaries = false;
      RemoteLookup lookup(options);
      said += Describe(AskAndWait(lookup, "free.test")) + "\n";
    }
    return said;
  });
  if (out.empty()) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(out,
            "214 cannot be settled: no registry can be reached; 192.0.2.1: the network is "
            "unreachable (rdap 192.0.2.1)\n"
            "214 cannot be settled: no registry can be reached; rdap.registry.invalid: the "
            "registry's address does not resolve (rdap rdap.registry.invalid)\n"
            "214 cannot be settled: no registry can be reached; 192.0.2.1: the network is "
            "unreachable (whois 192.0.2.1)\n"
            "214 cannot be settled: no registry can be reached; whois.registry.invalid: the "
            "registry's address does not resolve (whois whois.registry.invalid)\n");
}

// Offline, as the service runs (each host checked with its canaries first,
// RDAP at one query a second, WHOIS at one every four): a search's names,
// asked one after another as a client's workers ask them, are each
// answered 214 with the reason instead of waiting for their turns, and the
// log says it once.
TEST(OfflineTest, ASearchOfflineIsAnsweredAtOnce) {
  const std::string out = InOwnNetwork([] {
    const test::ScopedMessageLanguage english(Language::English);
    RemoteLookupOptions options = Options("com https://rdap.registry.invalid/ trust404=yes",
                                          "cn 192.0.2.1 patterns=whois.cnnic.cn");
    options.rdapRate = {1, 1};
    options.whoisRate = {0.25, 1};
    Log log;
    options.report = log.Hook();
    RemoteLookup lookup(options);
    std::string said;
    for (int i = 0; i < 10; ++i) {
      for (const char* tld : {".com", ".cn"}) {
        const std::string name = "name" + std::to_string(i) + tld;
        const SourceAnswer answer = AskAndWait(lookup, name);
        if (answer.code != kAnswerUnsettled ||
            answer.reason.rfind("cannot be settled: no registry can be reached; ", 0) != 0) {
          said += name + ": " + Describe(answer) + "\n";
        }
      }
    }
    const std::vector<std::string> lines = log.Lines();
    said += std::to_string(lines.size()) + " log line(s)";
    for (const std::string& line : lines) said += "\n" + line;
    return said;
  });
  if (out.empty()) GTEST_SKIP() << "no network namespace can be made here";
  // Which host failed first decides the line's words.
  EXPECT_EQ(out.rfind("1 log line(s)\nno registry can be reached: ", 0), 0u) << out;
}

// A query that waits past --max-wait behind a host that cannot be reached is
// told why the host is held back, not merely that its turn did not come.
// Another registry answers, so the network is there.
TEST(OfflineTest, AQueryGivenUpInTheQueueIsToldTheHostsRealTrouble) {
  test::FakeRdapServer answering([](const test::FakeRequest&) { return test::RdapNotFound(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  RemoteLookupOptions options =
      Options("test " + base + " trust404=yes\nup " + answering.BaseUrl() + " trust404=yes");
  options.canaries = false;
  options.rates[base.substr(7, base.size() - 8)] = {0.05, 1};  // one query per 20 s
  options.maxWait = 10s;
  RemoteLookup lookup(options);
  EXPECT_EQ(AskAndWait(lookup, "reached.up").code, kAnswerFree);
  EXPECT_EQ(AskAndWait(lookup, "first.test").code, kAnswerBusy);
  SourceAnswer second = AskAndWait(lookup, "second.test");  // its turn is 20 s away
  EXPECT_EQ(second.code, kAnswerBusy);
  EXPECT_EQ(
      second.reason.rfind(
          "cannot be settled now: the registry's server refused the connection; 127.0.0.1:", 0),
      0u)
      << second.reason;
  EXPECT_NE(second.reason.find("is asked again in about"), std::string::npos) << second.reason;
}

}  // namespace
}  // namespace kestrune
