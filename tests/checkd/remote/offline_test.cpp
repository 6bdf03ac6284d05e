// SPDX-License-Identifier: GPL-3.0-or-later
// What the service says while a registry cannot be reached: the 212 reason
// names the real cause (the network, the address, the server), also for a
// query that then waits past --max-wait. The network's own failures are made
// in a network namespace of the test's own, where nothing leaves the machine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "checkd/sources/RemoteLookup.h"
#include "support/RemoteLookupHelpers.h"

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

TEST(OfflineTest, ARefusedConnectionIsNamedAsSuch) {
  const std::string base = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  RemoteLookupOptions options = Options("test " + base + " trust404=yes");
  options.canaries = false;
  RemoteLookup lookup(options);
  SourceAnswer answer = AskAndWait(lookup, "free.test");
  EXPECT_EQ(answer.code, kAnswerBusy);
  EXPECT_NE(answer.reason.find("the registry's server refused the connection"), std::string::npos)
      << answer.reason;
  EXPECT_GE(answer.retryAfterSeconds, 1);
}

// Offline: no route anywhere and no resolver. Each source says which.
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
            "212 cannot be settled now: the network is unreachable (rdap 192.0.2.1)\n"
            "212 cannot be settled now: the registry's address does not resolve (rdap "
            "rdap.registry.invalid)\n"
            "212 cannot be settled now: the network is unreachable (whois 192.0.2.1)\n"
            "212 cannot be settled now: the registry's address does not resolve (whois "
            "whois.registry.invalid)\n");
}

// A query that waits past --max-wait behind a host that cannot be reached is
// told why the host is held back, not merely that its turn did not come.
TEST(OfflineTest, AQueryGivenUpInTheQueueIsToldTheHostsRealTrouble) {
  const std::string base = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  RemoteLookupOptions options = Options("test " + base + " trust404=yes");
  options.canaries = false;
  options.rates[base.substr(7, base.size() - 8)] = {0.05, 1};  // one query per 20 s
  options.maxWait = 10s;
  RemoteLookup lookup(options);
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
