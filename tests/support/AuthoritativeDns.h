// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Real DNS servers for tests, on loopback only: NSD serving the test's own
// zone files on 127.0.0.1 (and more loopback addresses when asked) at a free
// port, and a silent server that reads every query and never answers.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace kestrune::test {

struct TestZone {
  std::string origin;  // "test", or "." for the root
  std::string text;    // the zone file, master format
  // Served, but every query for it is answered REFUSED (a lame delegation's
  // server): NSD refuses queries from addresses outside the zone's ACL.
  bool refused = false;
};

class AuthoritativeDns {
 public:
  // Starts NSD and waits until it answers (a failure after 20 s).
  explicit AuthoritativeDns(std::vector<TestZone> zones,
                            std::vector<std::string> addresses = {"127.0.0.1"});
  // Stops NSD by its own pid.
  ~AuthoritativeDns();
  AuthoritativeDns(const AuthoritativeDns&) = delete;
  AuthoritativeDns& operator=(const AuthoritativeDns&) = delete;

  bool Running() const { return m_pid > 0; }
  std::uint16_t Port() const { return m_port; }
  // "127.0.0.1:PORT" for the i-th address.
  std::string Address(std::size_t i = 0) const;
  // NSD's log, for a failure message.
  std::string Log() const;

 private:
  bool StartOnce(const std::vector<TestZone>& zones);
  bool Answers() const;
  void Stop();

  TempDir m_dir{"kestrune-nsd"};
  std::vector<std::string> m_addresses;
  std::uint16_t m_port = 0;
  int m_pid = -1;
};

class SilentDnsServer {
 public:
  SilentDnsServer();
  ~SilentDnsServer();
  SilentDnsServer(const SilentDnsServer&) = delete;
  SilentDnsServer& operator=(const SilentDnsServer&) = delete;

  std::string Address() const;  // "127.0.0.1:PORT"
  int Received() const { return m_received.load(); }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_received{0};
  std::thread m_thread;
};

}  // namespace kestrune::test
