// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/dns/DnsAddress.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace kestrune::dns {

std::uint16_t DnsAddress::Port() const {
  if (Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
  if (Family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
  return 0;
}

void DnsAddress::SetPort(std::uint16_t port) {
  if (Family() == AF_INET) reinterpret_cast<sockaddr_in&>(storage).sin_port = htons(port);
  if (Family() == AF_INET6) reinterpret_cast<sockaddr_in6&>(storage).sin6_port = htons(port);
}

bool DnsAddress::IsLoopback() const {
  if (Family() == AF_INET) {
    const std::uint32_t address =
        ntohl(reinterpret_cast<const sockaddr_in&>(storage).sin_addr.s_addr);
    return (address >> 24) == 127;
  }
  if (Family() == AF_INET6) {
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr);
  }
  return false;
}

std::string DnsAddress::Host() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (Family() == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(storage).sin_addr, text,
                sizeof text);
  } else if (Family() == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, text,
                sizeof text);
  }
  return text;
}

std::string DnsAddress::Describe() const {
  if (Port() == kDnsPort) return Host();
  const std::string port = std::to_string(Port());
  return Family() == AF_INET6 ? "[" + Host() + "]:" + port : Host() + ":" + port;
}

std::optional<DnsAddress> ParseDnsAddress(std::string_view text) {
  std::string host(text);
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (const std::size_t colon = text.find(':');
             colon != std::string_view::npos &&
             text.find(':', colon + 1) == std::string_view::npos) {
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  unsigned portNumber = kDnsPort;
  if (!port.empty()) {
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
    if (error != std::errc() || end != port.data() + port.size() || portNumber == 0 ||
        portNumber > 65535) {
      return std::nullopt;
    }
  }
  DnsAddress address;
  auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    address.length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    address.length = sizeof(sockaddr_in6);
  } else {
    return std::nullopt;
  }
  address.SetPort(static_cast<std::uint16_t>(portNumber));
  return address;
}

}  // namespace kestrune::dns
