// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/dns/UdpExchange.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace kestrune::dns {
namespace {

// Replies read past before an exchange gives up: a flood of forged or stale
// datagrams must not keep it alive, nor this thread busy.
constexpr int kMostStrangers = 8;
// Datagrams read at one Read call.
constexpr int kReadsPerCall = 4;
// Bigger than any reply we ask for (the EDNS payload offered); a datagram cut
// to this size is not read as a reply.
constexpr std::size_t kReceiveBuffer = 4096;

std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::uint16_t RandomQueryId() {
  // Ids are drawn in batches so each query does not cost a system call.
  static std::mutex lock;
  static std::array<std::uint16_t, 256> batch{};
  static std::size_t next = batch.size();
  std::lock_guard guard(lock);
  if (next == batch.size()) {
    std::size_t filled = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(batch.data());
    for (int tries = 0; tries < 8 && filled < sizeof batch; ++tries) {
      const ssize_t n = ::getrandom(bytes + filled, sizeof batch - filled, 0);
      if (n > 0) filled += static_cast<std::size_t>(n);
    }
    next = 0;
  }
  return batch[next++];
}

UdpExchange::~UdpExchange() {
  if (m_fd >= 0) ::close(m_fd);
}

bool UdpExchange::Start(const DnsAddress& server, const std::string& name, bool recursionDesired,
                        bool loopbackOnly, std::string* why) {
  if (loopbackOnly && !server.IsLoopback()) {
    *why = "server " + server.Describe() + " is outside the loopback range (refused)";
    return false;
  }
  m_name = name;
  m_id = RandomQueryId();
  const std::string query = BuildDsQuery(name, m_id, recursionDesired);
  if (query.empty()) {
    *why = "not a name DNS can carry";
    return false;
  }
  m_fd = ::socket(server.Family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m_fd < 0) {
    *why = SystemError("socket");
    return false;
  }
  if (loopbackOnly) {
    DnsAddress local = *ParseDnsAddress(server.Family() == AF_INET6 ? "[::1]:1" : "127.0.0.1:1");
    local.SetPort(0);
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&local.storage), local.length) != 0) {
      *why = SystemError("bind");
      return false;
    }
  }
  if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&server.storage), server.length) != 0) {
    *why = SystemError("connect");
    return false;
  }
  if (::send(m_fd, query.data(), query.size(), 0) != static_cast<ssize_t>(query.size())) {
    *why = SystemError("send");
    return false;
  }
  return true;
}

std::optional<ReplySummary> UdpExchange::Read() {
  char buffer[kReceiveBuffer];
  for (int i = 0; i < kReadsPerCall; ++i) {
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_TRUNC);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
      ReplySummary failed;
      failed.error = errno == ECONNREFUSED ? "port unreachable" : SystemError("recv");
      return failed;
    }
    if (static_cast<std::size_t>(n) <= sizeof buffer) {
      ReplySummary reply =
          ParseReply(std::string_view(buffer, static_cast<std::size_t>(n)), m_id, m_name);
      // A reply with our id and question that cannot be read is still the
      // server's answer: it failed.
      if (reply.ours) return reply;
    }
    if (++m_strangers >= kMostStrangers) {
      ReplySummary failed;
      failed.error = "replies that do not match the question";
      return failed;
    }
  }
  return std::nullopt;
}

}  // namespace kestrune::dns
