// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/server/Listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "checkd/CheckdMessages.h"
#include "checkd/server/CheckServer.h"

namespace kestrune {
namespace {

struct SocketAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

bool ParseListen(const std::string& text, SocketAddress& out, std::string* error) {
  auto fail = [&] {
    if (error) *error = ServiceText(CheckdMessage::BadListenAddress, text);
    return false;
  };
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return fail();
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return fail();
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail();
  }
  const long portNumber = std::stol(port);
  if (portNumber > 65535) return fail();
  if (host == "localhost") host = "127.0.0.1";
  if (host.empty() || host == "*") host = "0.0.0.0";
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.address);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(portNumber));
    out.length = sizeof(sockaddr_in);
    return true;
  }
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(portNumber));
    out.length = sizeof(sockaddr_in6);
    return true;
  }
  return fail();
}

// The bound address as text, with the port the kernel picked for port 0.
void DescribeBound(int fd, int family, Listener& out) {
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  char text[INET6_ADDRSTRLEN] = {};
  char formatted[INET6_ADDRSTRLEN + 16] = {};
  if (family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&bound);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    out.port = ntohs(v6->sin6_port);
    std::snprintf(formatted, sizeof formatted, "[%s]:%u", text, unsigned{out.port});
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&bound);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    out.port = ntohs(v4->sin_port);
    std::snprintf(formatted, sizeof formatted, "%s:%u", text, unsigned{out.port});
  }
  out.address = formatted;
}

bool IsLoopback(const SocketAddress& address) {
  if (address.address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.address);
  if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return v6->sin6_addr.s6_addr[12] == 127;
  return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
}

// What holds a loopback port we could not bind: the mode of the
// kestrune-checkd that answers GET /status.json there ("" when it does not
// say), or nothing when no kestrune-checkd answers within about two seconds.
// The peer is on this machine; a slow or silent one costs those seconds and
// no more.
std::optional<std::string> CheckdListeningAt(const SocketAddress& address) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  const int fd = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Waits until fd is ready for events, within the deadline.
  auto ready = [&](short events) {
    for (int turns = 0; turns < 100; ++turns) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd wanted{fd, events, 0};
      const int got = ::poll(&wanted, 1, static_cast<int>(left));
      if (got > 0) return (wanted.revents & (events | POLLHUP | POLLERR)) != 0;
      if (got == 0 || errno != EINTR) return false;
    }
    return false;
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
    if (errno != EINPROGRESS || !ready(POLLOUT)) return std::nullopt;
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0) {
      return std::nullopt;
    }
  }
  const std::string request = "GET /status.json HTTP/1.0\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  // The figures' first bytes say whose they are; a reply longer than this
  // is read no further.
  std::string reply;
  char buffer[4096];
  while (reply.size() < 65536 && ready(POLLIN)) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  if (reply.find("\"service\":\"kestrune-checkd\"") == std::string::npos) return std::nullopt;
  for (const char* mode : {"demo", "real"}) {
    if (reply.find("\"mode\":\"" + std::string(mode) + "\"") != std::string::npos) return mode;
  }
  return std::string();
}

// Why bind failed on listen, in the user's words.
std::string CannotBind(const std::string& listen, const SocketAddress& address, int error) {
  switch (error) {
    case EADDRINUSE: {
      const std::optional<std::string> mode =
          IsLoopback(address) ? CheckdListeningAt(address) : std::nullopt;
      if (!mode) return ServiceText(CheckdMessage::ListenBusy, listen);
      if (mode->empty()) return ServiceText(CheckdMessage::ListenBusyOurs, listen);
      const std::string modeName = *mode == "demo" ? ServiceText(CheckdMessage::DemoModeName)
                                                   : ServiceText(CheckdMessage::RealModeName);
      return ServiceText(CheckdMessage::ListenBusyOursInMode, listen, modeName);
    }
    case EACCES:
    case EPERM:
      return ServiceText(CheckdMessage::ListenNoPermission, listen);
    case EADDRNOTAVAIL:
      return ServiceText(CheckdMessage::ListenNotHere, listen);
    default:
      return ServiceText(CheckdMessage::CannotListenOn, listen, std::strerror(error));
  }
}

}  // namespace

bool IsLoopbackListen(const std::string& listen) {
  SocketAddress address;
  return ParseListen(listen, address, nullptr) && IsLoopback(address);
}

bool ValidListenAddress(const std::string& text, std::string* error) {
  SocketAddress address;
  return ParseListen(text, address, error);
}

bool OpenListener(const std::string& listen, Listener& out, std::string* error) {
  SocketAddress address;
  if (!ParseListen(listen, address, error)) return false;
  int fd = -1;
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    if (fd >= 0) ::close(fd);
    return false;
  };
  const int family = address.address.ss_family;
  fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address.address), address.length) != 0) {
    const int bindError = errno;
    ::close(fd);
    fd = -1;
    return fail(CannotBind(listen, address, bindError));
  }
  if (::listen(fd, 4096) != 0) return fail(std::string("listen: ") + std::strerror(errno));
  DescribeBound(fd, family, out);
  out.fd = fd;
  return true;
}

}  // namespace kestrune
