// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether a remote host can be believed right now. While a host is in use it
// is tested every interval with two probes: a name known to be registered
// must come back "found", and a random name nobody holds must come back with
// the host's own "not found". A host that answers wrongly (a stale endpoint
// saying "not found" to everything, a host saying 200 to everything) is not
// trusted until a later round passes. A round that ends in time-outs or rate
// limits proves nothing either way and is run again.
//
// Plain bookkeeping like HostPacer: the owner passes the time in. One owner.

#include <chrono>
#include <string_view>

#include "checkd/pacing/HostPacer.h"

namespace kestrune::pacing {

enum class ProbeResult { kPassed, kFailed, kInconclusive };

class Canary {
 public:
  static constexpr Duration kRetryAfterInconclusive = std::chrono::seconds(5);

  enum class State {
    kUnchecked,  // never tested; its answers wait for the first round
    kPassed,     // the last round passed
    kFailed,     // the last round failed: its names are not settled
  };

  explicit Canary(Duration interval) : m_interval(interval) {}

  // A query for the host arrived. True when a round should start now (none
  // has run for an interval and none is running); the owner then sends both
  // probes and calls Started.
  bool Due(TimePoint now) const;
  void Started(TimePoint now);
  // The two probes' results of the running round, in any order.
  void ProbeDone(TimePoint now, ProbeResult result);

  State GetState() const { return m_state; }
  bool Running() const { return m_running; }
  // Whether the host's "not found" may be taken as evidence now.
  bool Trusted() const { return m_state == State::kPassed; }
  // Whether ordinary queries must wait for the running round: the host has
  // not passed a round yet, so nothing it says can be judged.
  bool HoldsQueries() const { return m_running && m_state != State::kPassed; }
  TimePoint LastRoundAt() const { return m_lastRound; }
  std::string_view Describe() const;

 private:
  Duration m_interval;
  State m_state = State::kUnchecked;
  bool m_running = false;
  bool m_everRan = false;
  int m_probesLeft = 0;
  bool m_anyFailed = false;
  bool m_anyInconclusive = false;
  TimePoint m_lastRound{};
};

}  // namespace kestrune::pacing
