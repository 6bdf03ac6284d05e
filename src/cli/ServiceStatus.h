// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the progress line shows of the check service itself: the remote host
// whose queue takes longest to drain, read from the service's /status.json
// by a thread of its own while the progress line is shown.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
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

// What a host's figures were when a search began: the queries it had made and
// the names waiting for it, by host name.
struct HostStart {
  std::int64_t queries = 0;
  std::int64_t queue = 0;
};
using HostStarts = std::map<std::string, HostStart, std::less<>>;

// The hosts of a status and their figures; empty for text that is not one.
HostStarts HostStartsOf(std::string_view statusJson);

// The host of remote.hosts[] with the longest wait (then the longest queue),
// when one has anything waiting; nothing for a service without remote
// sources ("remote": null), with idle hosts, or for text that is not such a
// status. With `since`, only the hosts this search uses: those that made
// queries since then, or have more names waiting than then (a host paused
// by an earlier search's failures is not this search's).
std::optional<SlowestHost> SlowestHostOf(std::string_view statusJson,
                                         const HostStarts* since = nullptr);

// The service's mode as its status says ("demo", "real", ...), or empty for
// text that is not a status or has none.
std::string ServiceModeOf(std::string_view statusJson);

// Asks the service for its status (/status.json) once, within short
// time-outs; nothing when it does not answer. Never throws.
std::optional<std::string> AskServiceStatus(const CheckServiceConfig& service);

// Asks the service for /status.json at once and then every `interval`, each
// ask bounded by short time-outs, until destroyed; failures are silent.
// Latest() is what the last answer said of the hosts this search uses, seen
// against the status when the search began. Its thread is the only one that
// asks: never a worker of the search.
class ServiceStatusWatch {
 public:
  // first: the status the search asked for as it began, if any: the hosts'
  // figures then (else the watch's own first answer gives them).
  ServiceStatusWatch(CheckServiceConfig service, std::chrono::milliseconds interval,
                     const std::optional<std::string>& first = std::nullopt);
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
  std::optional<HostStarts> m_start;  // the hosts as the search began
  std::thread m_thread;               // last: starts once everything above is made
};

}  // namespace kestrune
