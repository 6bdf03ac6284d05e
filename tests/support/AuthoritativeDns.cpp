// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/AuthoritativeDns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace kestrune::test {
namespace {

constexpr const char* kNsd = "/usr/sbin/nsd";
// An address no test sends from: a zone that allows only it is refused to all.
constexpr const char* kNobody = "127.0.0.250";

sockaddr_in Loopback(const std::string& address, std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &in.sin_addr);
  return in;
}

// A port free for both UDP and TCP on 127.0.0.1 just now.
std::uint16_t FreePort() {
  for (int tries = 0; tries < 20; ++tries) {
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in in = Loopback("127.0.0.1", 0);
    socklen_t length = sizeof in;
    ::bind(udp, reinterpret_cast<sockaddr*>(&in), sizeof in);
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&in), &length);
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool free = ::bind(tcp, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
    ::close(tcp);
    ::close(udp);
    if (free) return ntohs(in.sin_port);
  }
  return 0;
}

// A plain SOA question for origin, the kind NSD answers once it has loaded.
std::string SoaQuery(const std::string& origin) {
  std::string query("\x4b\x45\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
  std::string rest = origin == "." ? "" : origin;
  while (!rest.empty()) {
    const std::size_t dot = rest.find('.');
    const std::string label = rest.substr(0, dot);
    query += static_cast<char>(label.size());
    query += label;
    rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
  }
  query += std::string("\x00\x00\x06\x00\x01", 5);
  return query;
}

bool AnswersOn(const std::string& address, std::uint16_t port, const std::string& query) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = Loopback(address, port);
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, query.data(), query.size(), 0) == static_cast<ssize_t>(query.size())) {
    pollfd wait{fd, POLLIN, 0};
    char reply[512];
    answered = ::poll(&wait, 1, 200) == 1 && ::recv(fd, reply, sizeof reply, 0) >= 12;
  }
  ::close(fd);
  return answered;
}

std::string ZoneFile(const std::string& origin) {
  return origin == "." ? "root.zone" : origin + ".zone";
}

}  // namespace

AuthoritativeDns::AuthoritativeDns(std::vector<TestZone> zones, std::vector<std::string> addresses)
    : m_addresses(std::move(addresses)) {
  if (::access(kNsd, X_OK) != 0) {
    ADD_FAILURE() << kNsd << " is missing: scripts/install-deps installs nsd";
    return;
  }
  for (const TestZone& zone : zones) {
    std::ofstream(m_dir.File(ZoneFile(zone.origin))) << zone.text;
  }
  for (int attempt = 0; attempt < 5 && !Running(); ++attempt) {
    if (!StartOnce(zones)) Stop();
  }
  if (!Running()) ADD_FAILURE() << "NSD did not start:\n" << Log();
}

AuthoritativeDns::~AuthoritativeDns() {
  Stop();
}

std::string AuthoritativeDns::Address(std::size_t i) const {
  return m_addresses.at(i) + ":" + std::to_string(m_port);
}

std::string AuthoritativeDns::Log() const {
  std::ostringstream text;
  text << std::ifstream(m_dir.File("nsd.log")).rdbuf()
       << std::ifstream(m_dir.File("nsd.out")).rdbuf();
  return text.str();
}

bool AuthoritativeDns::StartOnce(const std::vector<TestZone>& zones) {
  m_port = FreePort();
  if (m_port == 0) return false;
  const std::string dir = m_dir.Path().string();
  std::ofstream config(m_dir.File("nsd.conf"));
  config << "server:\n";
  for (const std::string& address : m_addresses) {
    config << "  ip-address: " << address << "@" << m_port << "\n";
  }
  config << "  port: " << m_port << "\n  do-ip6: no\n  username: \"\"\n  chroot: \"\"\n"
         << "  database: \"\"\n  zonesdir: \"" << dir << "\"\n  pidfile: \"" << dir
         << "/nsd.pid\"\n  zonelistfile: \"" << dir << "/zone.list\"\n  xfrdfile: \"" << dir
         << "/xfrd.state\"\n  xfrdir: \"" << dir << "\"\n  logfile: \"" << dir
         << "/nsd.log\"\n  server-count: 1\n  verbosity: 1\n  hide-version: yes\n"
         << "  hide-identity: yes\n  tcp-count: 16\n"
         << "remote-control:\n  control-enable: no\n";
  for (const TestZone& zone : zones) {
    const std::string name = zone.origin == "." ? "." : zone.origin + ".";
    config << "zone:\n  name: \"" << name << "\"\n  zonefile: \"" << ZoneFile(zone.origin)
           << "\"\n";
    if (zone.refused) config << "  allow-query: " << kNobody << " NOKEY\n";
  }
  config.close();

  const std::string configPath = m_dir.File("nsd.conf");
  const std::string outPath = m_dir.File("nsd.out");
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return false;
  const char* argv[] = {kNsd, "-d", "-c", configPath.c_str(), nullptr};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // NSD goes when the test does, even when the test crashes or is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(kNsd, const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(out);
  if (pid < 0) return false;
  m_pid = pid;

  const std::string probe = SoaQuery(zones.empty() ? "." : zones.front().origin);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;  // it ended: the port was taken after all, or the config is bad
      return false;
    }
    bool all = true;
    for (const std::string& address : m_addresses) all = all && AnswersOn(address, m_port, probe);
    if (all) return true;
    ::usleep(50 * 1000);
  }
  return false;
}

void AuthoritativeDns::Stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return;
    }
    ::usleep(20 * 1000);
  }
  ::kill(m_pid, SIGKILL);
  ::waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

SilentDnsServer::SilentDnsServer() {
  m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in in = Loopback("127.0.0.1", 0);
  socklen_t length = sizeof in;
  if (::bind(m_fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&in), &length) != 0) {
    ADD_FAILURE() << "cannot bind the silent DNS server";
  }
  m_port = ntohs(in.sin_port);
  m_thread = std::thread([this] {
    char buffer[4096];
    while (!m_stop.load()) {
      pollfd wait{m_fd, POLLIN, 0};
      if (::poll(&wait, 1, 50) == 1 && ::recv(m_fd, buffer, sizeof buffer, 0) >= 0) ++m_received;
    }
  });
}

SilentDnsServer::~SilentDnsServer() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  ::close(m_fd);
}

std::string SilentDnsServer::Address() const {
  return "127.0.0.1:" + std::to_string(m_port);
}

}  // namespace kestrune::test
