// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/pacing/Canary.h"

#include <algorithm>

namespace kestrune::pacing {

bool Canary::Due(TimePoint now) const {
  if (m_running) return false;
  return !m_everRan || now - m_lastRound >= m_interval;
}

void Canary::Started(TimePoint now) {
  m_running = true;
  m_everRan = true;
  m_lastRound = now;
  m_probesLeft = 2;
  m_anyFailed = false;
  m_anyInconclusive = false;
}

void Canary::ProbeDone(TimePoint now, ProbeResult result) {
  if (!m_running) return;
  if (result == ProbeResult::kFailed) m_anyFailed = true;
  if (result == ProbeResult::kInconclusive) m_anyInconclusive = true;
  if (--m_probesLeft > 0) return;
  m_running = false;
  if (m_anyFailed) {
    m_state = State::kFailed;
  } else if (m_anyInconclusive) {
    // Nothing learnt: the state stays and a new round may start a few
    // seconds from now (the host's pacing decides when its probes leave).
    m_lastRound = now - m_interval + std::min<Duration>(m_interval, kRetryAfterInconclusive);
  } else {
    m_state = State::kPassed;
  }
}

std::string_view Canary::Describe() const {
  if (m_running && m_state != State::kPassed) return "checking";
  switch (m_state) {
    case State::kUnchecked:
      return "unchecked";
    case State::kPassed:
      return "passed";
    case State::kFailed:
      return "failed";
  }
  return "unchecked";
}

}  // namespace kestrune::pacing
