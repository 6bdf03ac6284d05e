// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/pacing/HostPacer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kestrune::pacing {
namespace {

// Slack for rounding in the token sums: a balance this little short of 1 counts as a whole token,
// in TakeReady as in NextTokenAt.
constexpr double kEpsilon = 1e-9;
// Pause after a 429 without Retry-After: 10 s, doubling with each one in a row.
constexpr Duration kFirstLimitPause = std::chrono::seconds(10);
constexpr Duration kLongestLimitPause = std::chrono::minutes(10);
// Back-off after the second failure in a row: 2 s, doubling, up to 5 minutes.
constexpr Duration kFirstBackOff = std::chrono::seconds(2);
constexpr Duration kLongestBackOff = std::chrono::minutes(5);
// Answers without a 429 before a halved rate is doubled again.
constexpr int kAnswersToRecover = 100;

Duration Seconds(double seconds) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

double ToSeconds(Duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Stops doubling at the cap, so a long run cannot overflow the duration. The seventh 429 in a row
// takes 10 s to 640 s, cut to 600 s.
Duration Doubled(Duration first, int times, Duration cap) {
  Duration value = first;
  for (int i = 0; i < times && value < cap; ++i) value *= 2;
  return std::min(value, cap);
}

}  // namespace

// "0.25/2" gives 0.25 per second with burst 2, and "5" keeps burst 1. "5/" is refused, since an
// empty burst does not parse.
std::optional<Rate> ParseRate(std::string_view text) {
  Rate rate;
  std::string_view perSecond = text;
  if (std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    perSecond = text.substr(0, slash);
    std::string_view burst = text.substr(slash + 1);
    int value = 0;
    auto [end, error] = std::from_chars(burst.data(), burst.data() + burst.size(), value);
    if (error != std::errc() || end != burst.data() + burst.size() || value < 1 || value > 1000) {
      return std::nullopt;
    }
    rate.burst = value;
  }
  if (perSecond.empty() || perSecond.size() > 16) return std::nullopt;
  // from_chars would also take "1e3" or "inf", so only digits and dots pass here. "1.2.3" passes
  // too, but fails below because parsing stops before its end.
  for (char c : perSecond) {
    if ((c < '0' || c > '9') && c != '.') return std::nullopt;
  }
  double value = 0;
  auto [end, error] = std::from_chars(perSecond.data(), perSecond.data() + perSecond.size(), value);
  // Zero is refused because the rate is a divisor when waits are worked out.
  if (error != std::errc() || end != perSecond.data() + perSecond.size() || !(value > 0) ||
      value > 1e6) {
    return std::nullopt;
  }
  rate.perSecond = value;
  return rate;
}

std::string DescribeRate(const Rate& rate) {
  char text[64];
  if (rate.burst > 1) {
    std::snprintf(text, sizeof text, "%g/s, burst %g", rate.perSecond, rate.burst);
  } else {
    std::snprintf(text, sizeof text, "%g/s", rate.perSecond);
  }
  return text;
}

// The bucket starts full, so a whole burst may leave at once. With a connection cap below 1 no job
// could ever start.
HostPacer::HostPacer(Rate rate, int maxConnections, Duration maxWait, TimePoint now,
                     std::uint64_t seed)
    : m_configured(rate),
      m_rate(rate.perSecond),
      m_maxConnections(std::max(1, maxConnections)),
      m_maxWait(maxWait),
      m_tokens(rate.burst),
      m_refilledAt(now),
      m_random(seed) {}

// Must run before m_rate changes, so that the time gone by is credited at the rate that held
// during it.
void HostPacer::Refill(TimePoint now) {
  if (now <= m_refilledAt) return;
  m_tokens = std::min(m_configured.burst, m_tokens + m_rate * ToSeconds(now - m_refilledAt));
  m_refilledAt = now;
}

TimePoint HostPacer::NextTokenAt() const {
  if (m_tokens >= 1 - kEpsilon) return m_refilledAt;
  // Seconds cuts off fractions of a clock tick; the extra microsecond keeps the wake from coming
  // just before the token is whole.
  return m_refilledAt + Seconds((1 - m_tokens) / m_rate) + std::chrono::microseconds(1);
}

Duration HostPacer::Jittered(Duration base) {
  std::uniform_real_distribution<double> factor(1.0, 1.5);
  return Seconds(ToSeconds(base) * factor(m_random));
}

void HostPacer::Enqueue(std::uint64_t job, TimePoint now, bool first) {
  Waiter waiter{job, now + m_maxWait, first};
  if (first) {
    // Goes behind earlier first jobs and ahead of the ordinary ones. First jobs thus stay together
    // at the head of the queue, which lets TakeReady and NextWake judge by the front alone.
    auto position = std::find_if(m_queue.begin(), m_queue.end(),
                                 [](const Waiter& other) { return !other.first; });
    m_queue.insert(position, waiter);
  } else {
    m_queue.push_back(waiter);
  }
}

std::vector<std::uint64_t> HostPacer::TakeReady(TimePoint now, bool ordinaryToo) {
  Refill(now);
  std::vector<std::uint64_t> ready;
  while (!m_queue.empty() && m_inFlight < m_maxConnections && now >= m_pausedUntil &&
         m_tokens >= 1 - kEpsilon) {
    if (!ordinaryToo && !m_queue.front().first) break;
    ready.push_back(m_queue.front().job);
    m_queue.pop_front();
    m_tokens = std::max(0.0, m_tokens - 1);
    ++m_inFlight;
  }
  return ready;
}

std::vector<ExpiredJob> HostPacer::TakeExpired(TimePoint now) {
  Refill(now);
  std::vector<ExpiredJob> expired;
  if (m_queue.empty()) return expired;
  const TimePoint resume = std::max(now, m_pausedUntil);
  const double queueSeconds = static_cast<double>(m_queue.size()) / m_rate;
  // One figure for all jobs given up in this call: the rest of the pause or the time the whole
  // queue needs, whichever is longer. Five jobs at 2/s without a pause give 2.5 s, rounded up to
  // 3.
  const int retryAfter =
      static_cast<int>(std::clamp(std::ceil(std::max(ToSeconds(resume - now), queueSeconds)), 1.0,
                                  static_cast<double>(kLongestPause.count())));
  std::deque<Waiter> kept;
  for (const Waiter& waiter : m_queue) {
    // Tokens needed before this waiter's turn: one for each kept waiter ahead
    // of it and one for itself.
    double needed = static_cast<double>(kept.size()) + 1 - m_tokens;
    TimePoint earliest = resume;
    // Tokens build up during a pause too, so the two waits overlap and the later end counts, not
    // their sum. At 0.5/s with no tokens and two kept waiters ahead, the third token comes after 6
    // s.
    if (needed > kEpsilon) earliest = std::max(earliest, now + Seconds(needed / m_rate));
    if (now > waiter.deadline || earliest > waiter.deadline) {
      expired.push_back({waiter.job, retryAfter});
    } else {
      kept.push_back(waiter);
    }
  }
  m_queue.swap(kept);
  return expired;
}

std::vector<std::uint64_t> HostPacer::TakeAllWaiting(bool ordinaryOnly) {
  std::vector<std::uint64_t> taken;
  std::deque<Waiter> kept;
  for (const Waiter& waiter : m_queue) {
    if (ordinaryOnly && waiter.first) {
      kept.push_back(waiter);
    } else {
      taken.push_back(waiter.job);
    }
  }
  m_queue.swap(kept);
  return taken;
}

void HostPacer::Finished(TimePoint now, HostOutcome outcome, std::optional<Duration> retryAfter) {
  m_inFlight = std::max(0, m_inFlight - 1);
  Refill(now);
  switch (outcome) {
    case HostOutcome::kAnswered:
      m_failuresInRow = 0;
      m_limitsInRow = 0;
      // Answers are counted only while the rate is reduced. From an eighth of the configured rate,
      // three runs of 100 restore it.
      if (m_rate < m_configured.perSecond && ++m_answersSinceLimit >= kAnswersToRecover) {
        m_rate = std::min(m_configured.perSecond, m_rate * 2);
        m_answersSinceLimit = 0;
      }
      break;
    case HostOutcome::kRateLimited: {
      ++m_limitsInRow;
      m_answersSinceLimit = 0;
      // The floor is an eighth: 8/s falls to 4, 2, then 1 and stays there.
      m_rate = std::max(m_configured.perSecond / 8, m_rate / 2);
      Duration pause = retryAfter
                           ? std::clamp<Duration>(*retryAfter, Duration::zero(), kLongestPause)
                           : Doubled(kFirstLimitPause, m_limitsInRow - 1, kLongestLimitPause);
      m_pausedUntil = std::max(m_pausedUntil, now + pause);
      m_limitedUntil = std::max(m_limitedUntil, now + pause);
      // Even after a Retry-After of 0 the next job waits for a whole new token.
      m_tokens = 0;
      break;
    }
    case HostOutcome::kFailed:
      // A single failure brings no pause; the second gives 2 s and the third 4 s, before jitter
      // adds up to half. A 429 in between does not end the run.
      if (++m_failuresInRow >= 2) {
        Duration backOff = std::min<Duration>(
            Jittered(Doubled(kFirstBackOff, m_failuresInRow - 2, kLongestBackOff)), kLongestPause);
        m_pausedUntil = std::max(m_pausedUntil, now + backOff);
      }
      break;
  }
}

void HostPacer::CapBackOff(TimePoint until) {
  // The outer max comes last so that until cannot cut into a pause the host asked for. With
  // back-off to 60 s, a limit to 40 s and until at 10 s, the pause ends at 40 s.
  m_pausedUntil = std::max(m_limitedUntil, std::min(m_pausedUntil, until));
}

void HostPacer::ForgetFailures(TimePoint now) {
  m_failuresInRow = 0;
  CapBackOff(now);
}

std::optional<TimePoint> HostPacer::NextWake(TimePoint now, bool ordinaryToo) const {
  if (m_queue.empty()) return std::nullopt;
  // A waiter is given up just after its deadline.
  TimePoint wake = TimePoint::max();
  // The queue is not in deadline order, since a first job stands ahead of older ordinary ones, so
  // each deadline is looked at.
  for (const Waiter& waiter : m_queue) {
    wake = std::min(wake, waiter.deadline + std::chrono::milliseconds(1));
  }
  const bool frontMayStart = ordinaryToo || m_queue.front().first;
  // With the connections all taken, a job can start only after Finished, so just the deadlines
  // count.
  if (frontMayStart && m_inFlight < m_maxConnections) {
    wake = std::min(wake, std::max({now, m_pausedUntil, NextTokenAt()}));
  }
  return wake;
}

}  // namespace kestrune::pacing
