// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/server/Listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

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
    return fail(ServiceText(CheckdMessage::CannotListenOn, listen, std::strerror(errno)));
  }
  if (::listen(fd, 4096) != 0) return fail(std::string("listen: ") + std::strerror(errno));
  DescribeBound(fd, family, out);
  out.fd = fd;
  return true;
}

}  // namespace kestrune
