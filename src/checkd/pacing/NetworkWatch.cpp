// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/pacing/NetworkWatch.h"

#include <cerrno>

namespace kestrune::pacing {

// A failed name lookup takes precedence, and osError is then not read. Codes not listed, 0
// included, become kOther.
ConnectFailure ConnectFailureOf(bool unresolved, int osError) {
  if (unresolved) return ConnectFailure::kUnresolved;
  switch (osError) {
    case ECONNREFUSED:
      return ConnectFailure::kRefused;
    case ENETUNREACH:
    case ENETDOWN:
      return ConnectFailure::kNetworkUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return ConnectFailure::kHostUnreachable;
    case ETIMEDOUT:
      return ConnectFailure::kTimedOut;
    case EACCES:
    case EPERM:
      return ConnectFailure::kBlocked;
    default:
      return ConnectFailure::kOther;
  }
}

NetworkWatch::NetworkWatch(Duration grace) : m_grace(grace) {}

// One host answering is enough to report kBack, and only if kLost was reported before; m_toldDown
// makes each change be told once.
NetworkWatch::Change NetworkWatch::Reached(const std::string& host, TimePoint now) {
  HostState& state = m_hosts[host];
  state.failing = false;
  state.reachedAt = now;
  m_lastReached = now;
  if (!m_toldDown) return Change::kNone;
  m_toldDown = false;
  return Change::kBack;
}

NetworkWatch::Change NetworkWatch::Unreachable(const std::string& host, ConnectFailure failure,
                                               std::string words, TimePoint now) {
  HostState& state = m_hosts[host];
  state.failing = true;
  state.trouble = {failure, std::move(words)};
  // The failure is stored first because Down counts it. Down can also turn true by time passing
  // alone; kLost is then told at the next failure.
  if (m_toldDown || !Down(now)) return Change::kNone;
  m_toldDown = true;
  return Change::kLost;
}

// The result points into the host's entry, which its next Unreachable overwrites.
const NetworkWatch::Trouble* NetworkWatch::TroubleOf(const std::string& host) const {
  const auto found = m_hosts.find(host);
  return found != m_hosts.end() && found->second.failing ? &found->second.trouble : nullptr;
}

bool NetworkWatch::Down(TimePoint now) const {
  bool someFailing = false;
  for (const auto& [host, state] : m_hosts) {
    if (state.failing) {
      someFailing = true;
    } else if (state.reachedAt && now - *state.reachedAt <= m_grace) {
      // A host that answered lately and has not failed since: whatever
      // fails now is that host's own trouble, not the network's.
      return false;
    }
  }
  // Hosts silent for longer than the grace count neither way. With a 30 s grace, one failing host
  // and another reached 10 s ago, the network is up; 21 s later it is down.
  return someFailing;
}

// Stricter than Down, which turns true at once when the only host fails a second after answering.
// Here the last answer from any host must be older than the grace, or there was none.
bool NetworkWatch::PastGrace(TimePoint now) const {
  return Down(now) && (!m_lastReached || now - *m_lastReached > m_grace);
}

const char* NetworkWatch::State(TimePoint now) const {
  if (m_hosts.empty()) return "unknown";
  return Down(now) ? "down" : "up";
}

}  // namespace kestrune::pacing
