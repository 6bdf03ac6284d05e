// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the progress line shows of the check service itself: the remote host
// whose queue takes longest to drain, read from the service's /status.json
// by a thread of its own while the progress line is shown.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "check/CheckDomain.h"

namespace kestrune {

struct SlowestHost {
  std::string host;              // as the service names it (an RDAP host, a WHOIS server)
  std::int64_t queue = 0;        // queries waiting for it
  std::int64_t waitSeconds = 0;  // the service's guess of how long they take to drain
};

// The host of remote.hosts[] with the longest wait (then the longest queue),
// when one has anything waiting; nothing for a service without remote
// sources ("remote": null), with idle hosts, or for text that is not such a
// status.
std::optional<SlowestHost> SlowestHostOf(std::string_view statusJson);

// Asks the service for /status.json at once and then every `interval`, each
// ask bounded by short time-outs, until destroyed; failures are silent.
// Latest() is what the last answer said. Its thread is the only one that
// asks: never a worker of the search.
class ServiceStatusWatch {
 public:
  ServiceStatusWatch(CheckServiceConfig service, std::chrono::milliseconds interval);
  // Ends the thread; waits for an ask in flight (its time-outs bound it).
  ~ServiceStatusWatch();
  ServiceStatusWatch(const ServiceStatusWatch&) = delete;
  ServiceStatusWatch& operator=(const ServiceStatusWatch&) = delete;

  // Any thread.
  std::optional<SlowestHost> Latest() const;

 private:
  void Loop();

  const CheckServiceConfig m_service;
  const std::chrono::milliseconds m_interval;
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stopping = false;
  std::optional<SlowestHost> m_latest;
  std::thread m_thread;  // last: starts once everything above is made
};

}  // namespace kestrune
