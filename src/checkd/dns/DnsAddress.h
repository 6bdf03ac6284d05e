// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The address of a DNS server: an IPv4 or IPv6 address and a port.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::dns {

inline constexpr std::uint16_t kDnsPort = 53;

struct DnsAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int Family() const { return storage.ss_family; }
  std::uint16_t Port() const;
  void SetPort(std::uint16_t port);
  bool IsLoopback() const;
  // "192.0.2.1" or "2001:db8::1" on port 53, else "192.0.2.1:5353" or
  // "[2001:db8::1]:5353": the key of the address's pacing and figures.
  std::string Describe() const;
  // The address alone, without the port.
  std::string Host() const;
};

// "ADDR", "ADDR:PORT", "[IPV6]" or "[IPV6]:PORT" (port 53 when absent); an
// IPv6 address may also stand bare. Numbers only: nothing is resolved.
std::optional<DnsAddress> ParseDnsAddress(std::string_view text);

}  // namespace kestrune::dns
