// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One DS question in flight over UDP, on a socket of its own connected to the
// server: the kernel picks a random source port and drops datagrams from
// anyone else, and the reply's id (random too) and question are checked.
// A reply that is not ours is read past, a bounded number of times.
//
// Owned and used by one thread (the DNS source's I/O thread).

#include <cstdint>
#include <optional>
#include <string>

#include "checkd/dns/DnsAddress.h"
#include "checkd/dns/DnsMessage.h"

namespace kestrune::dns {

class UdpExchange {
 public:
  UdpExchange() = default;
  ~UdpExchange();
  UdpExchange(const UdpExchange&) = delete;
  UdpExchange& operator=(const UdpExchange&) = delete;

  // Opens the socket and sends the question. With loopbackOnly (tests) the
  // socket is bound to 127.0.0.1 and a server outside the loopback range is
  // refused: nothing can leave the machine. False, with why, on failure.
  bool Start(const DnsAddress& server, const std::string& name, bool recursionDesired,
             bool loopbackOnly, std::string* why);

  // The socket to wait on for reading; -1 before Start.
  int Fd() const { return m_fd; }

  // Reads what has arrived, without blocking. A summary when the exchange is
  // over: a reply to our question, or (not ok) an error on the socket (the
  // server's port unreachable) or too many replies that were not ours.
  // Nothing while it still waits.
  std::optional<ReplySummary> Read();

 private:
  int m_fd = -1;
  std::uint16_t m_id = 0;
  std::string m_name;
  int m_strangers = 0;
};

// A random 16-bit query id from the system's generator.
std::uint16_t RandomQueryId();

}  // namespace kestrune::dns
