// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What every event loop of a CheckServer shares: its options, the answer
// chain, the listening socket, the stop signal and the figures.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "checkd/AnswerChain.h"
#include "checkd/server/CheckServer.h"
#include "checkd/server/StatusPage.h"

namespace kestrune {

using ServerClock = std::chrono::steady_clock;

// The sources whose answers /status.json counts; any other name counts as "other".
inline constexpr const char* kSourceNames[] = {"names", "reserved", "registry", "zone", "dns",
                                               "cache", "rdap",     "whois",    "none", "other"};
inline constexpr std::size_t kSourceCount = std::size(kSourceNames);

// Where answers of source are counted: its place in kSourceNames.
std::size_t SourceSlot(std::string_view source);

struct ServerState {
  CheckServerOptions options;
  AnswerChain chain;
  int listenFd = -1;
  int stopFd = -1;  // an eventfd; once written, every loop sees it readable and ends
  std::atomic<std::uint64_t> queries{0};
  std::atomic<std::uint64_t> byCode[5] = {};  // 210 … 214
  std::atomic<std::uint64_t> bySource[kSourceCount] = {};
  // The gauges of connections in a state: only EventLoop::SetState moves them.
  std::atomic<std::uint64_t> asking{0};   // waiting for the remote source
  std::atomic<std::uint64_t> waiting{0};  // held back by --latency-ms
  std::atomic<std::uint64_t> peakWaiting{0};
  std::atomic<std::uint64_t> zoneReloads{0};
  std::atomic<std::uint64_t> wakeups{0};  // epoll_wait returns, all loops
  ServerClock::time_point started;
};

// The figures of the status page and /status.json as they are now.
StatusNumbers CurrentNumbers(const ServerState& state);

}  // namespace kestrune
