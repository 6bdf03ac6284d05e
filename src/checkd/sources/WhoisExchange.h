// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One WHOIS exchange: a query sent to a registry's port-43 server over a
// non-blocking socket, and everything it writes back until it closes. It
// carries bytes only; what the reply proves is for its owner to decide
// (ClassifyWhoisReply).
//
// A literal address is connected to at once; a host name is looked up
// first (getaddrinfo_a), without holding up the loop, and each of its
// addresses is tried in turn. The whole exchange has one deadline.
//
// Threads: one owner (the remote source's I/O thread).

#include <netdb.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "checkd/sources/Whois.h"

namespace kestrune {

class WhoisExchange {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts asking host:port for query; it may be Done at once (no address
  // to connect to).
  WhoisExchange(std::string host, int port, std::string query, std::chrono::milliseconds timeout);
  // Closes the socket; a lookup still running is cancelled, or waited for
  // (a few seconds at most) when it cannot be.
  ~WhoisExchange();
  WhoisExchange(const WhoisExchange&) = delete;
  WhoisExchange& operator=(const WhoisExchange&) = delete;

  // The socket to poll and for what (POLLIN or POLLOUT); nothing while the
  // host name is being looked up (look again soon) or once Done.
  struct Wanted {
    int fd;
    short events;
  };
  std::optional<Wanted> Descriptor() const;
  bool Resolving() const { return m_stage == Stage::kResolving; }
  Clock::time_point Deadline() const { return m_deadline; }

  // Moves the exchange on: revents are what the poll saw on Descriptor()'s
  // socket (0 when nothing, or while resolving). Past the deadline it ends
  // as timed out.
  void Progress(short revents);

  bool Done() const { return m_stage == Stage::kDone; }
  // The reply, or how the exchange failed, once Done.
  WhoisReply TakeReply() { return std::move(m_reply); }

 private:
  enum class Stage { kResolving, kConnecting, kSending, kReading, kDone };

  void Resolved();
  void ConnectNext();
  void Send();
  void Read();
  void Finish(WhoisReply reply);
  void Close();

  std::string m_host;
  int m_port;
  std::string m_query;
  Clock::time_point m_deadline;
  Stage m_stage = Stage::kResolving;
  int m_fd = -1;
  std::unique_ptr<gaicb> m_resolve;
  std::unique_ptr<addrinfo> m_hints;
  addrinfo* m_addresses = nullptr;
  addrinfo* m_nextAddress = nullptr;
  std::size_t m_sent = 0;
  std::string m_text;      // what was read so far
  int m_connectError = 0;  // the system's error of the last address that failed
  WhoisReply m_reply;
};

}  // namespace kestrune
