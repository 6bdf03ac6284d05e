// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether the registries can be reached at all. Every remote exchange tells
// the watch whether it reached its host or could not even connect (the name
// did not resolve, no route, refused). The network counts as down when some
// host could not be reached and no host has been reached lately; a query
// then need not wait out its host's pace and back-off to learn what every
// query would learn.
//
// Plain bookkeeping like HostPacer: its owner (the remote sources' I/O
// thread) passes the time in. Not thread-safe: one owner.

#include <map>
#include <optional>
#include <string>

#include "checkd/pacing/HostPacer.h"

namespace kestrune::pacing {

// Why a connection to a server could not be made.
enum class ConnectFailure {
  kUnresolved,          // its name does not resolve
  kNetworkUnreachable,  // no route to any address of its kind
  kHostUnreachable,     // no route to that host
  kRefused,             // nobody listens there
  kTimedOut,
  kBlocked,  // a firewall said no
  kOther,
};

// The failure that unresolved (the name did not resolve) or osError (the
// system's error of the connection, 0 when unknown) shows.
ConnectFailure ConnectFailureOf(bool unresolved, int osError);

class NetworkWatch {
 public:
  // grace: how long after the last host was reached the network may be
  // away before queries stop waiting for it.
  explicit NetworkWatch(Duration grace);

  enum class Change { kNone, kLost, kBack };

  // An exchange with host got at least as far as a connection. kBack when
  // this ends a spell of the network being down.
  Change Reached(const std::string& host, TimePoint now);
  // An exchange with host could not connect, for failure (words: the
  // user's words for it, in English). kLost when this starts a spell of
  // the network being down.
  Change Unreachable(const std::string& host, ConnectFailure failure, std::string words,
                     TimePoint now);

  // Some host could not be reached when last asked, and no host that
  // answered its last exchange did so within the grace period.
  bool Down(TimePoint now) const;
  // Down, and no host at all has been reached within the grace period (or
  // ever, since the service started): queries are answered at once.
  bool PastGrace(TimePoint now) const;
  // "unknown" (nothing asked yet), "up" or "down", for /status.json.
  const char* State(TimePoint now) const;

  // A host's failure to connect.
  struct Trouble {
    ConnectFailure failure = ConnectFailure::kOther;
    std::string words;
  };
  // host's own failure to connect, when its last exchange could not.
  const Trouble* TroubleOf(const std::string& host) const;

 private:
  struct HostState {
    bool failing = false;  // its last exchange could not connect, for trouble
    Trouble trouble;
    std::optional<TimePoint> reachedAt;
  };

  Duration m_grace;
  std::map<std::string, HostState> m_hosts;
  std::optional<TimePoint> m_lastReached;  // any host
  bool m_toldDown = false;                 // the last change handed out was kLost
};

}  // namespace kestrune::pacing
