// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The pace of the remote queries sent to one host (an RDAP server or a WHOIS
// server): a token bucket, a cap on connections, a queue of waiting queries
// with a deadline each, pauses asked for by the host (429 / a limit text) and
// exponential back-off after repeated failures.
//
// HostPacer is plain bookkeeping: it never reads a clock and never sleeps.
// Its owner (the remote sources' I/O thread) passes the time in, which is how
// tests drive it with an injected clock. Not thread-safe: one owner.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::pacing {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

// The longest one pause can last, whatever a host asks for (a 429's
// Retry-After, a limit text) or the back-off comes to, and the longest
// Retry-After the service hands its own clients. A host that asks for days
// is far more likely confused than serious, and one such reply must not
// take it out of a whole search; an hour on, we ask again, and a host that
// still wants quiet says so again.
inline constexpr std::chrono::seconds kLongestPause{3600};

struct Rate {
  double perSecond = 1.0;  // tokens added per second
  double burst = 1.0;      // the most tokens kept (queries that may leave at once)
};

// "R" or "R/BURST" (R > 0, a decimal such as 0.25; BURST a whole number ≥ 1).
std::optional<Rate> ParseRate(std::string_view text);
// "1/s" or "0.25/s, burst 2" for the status page.
std::string DescribeRate(const Rate& rate);

// How a query to the host ended, as far as pacing cares.
enum class HostOutcome {
  kAnswered,     // the host answered (2xx, 404, another 4xx): its pace is fine
  kRateLimited,  // 429 or a limit text: pause as long as asked
  kFailed,       // 5xx, time-out, reset, TLS failure: back off when repeated
};

struct ExpiredJob {
  std::uint64_t job = 0;
  int retryAfterSeconds = 1;  // a fair guess at when asking again may help
};

class HostPacer {
 public:
  // maxWait: the longest a job waits in the queue before it is given up
  // (answered "busy"). seed feeds the back-off jitter.
  HostPacer(Rate rate, int maxConnections, Duration maxWait, TimePoint now, std::uint64_t seed = 1);

  // Queues a job. With first, it goes ahead of every waiting job (a canary).
  void Enqueue(std::uint64_t job, TimePoint now, bool first = false);

  // The jobs that may start now, in queue order; each takes a token and a
  // connection until Finished. With ordinaryToo false only jobs queued with
  // first are taken (the host's canary has not spoken yet).
  std::vector<std::uint64_t> TakeReady(TimePoint now, bool ordinaryToo = true);

  // Jobs whose deadline passed, or that cannot start before it (the host is
  // paused past it, or the queue ahead of them is too long at the current
  // pace). They leave the queue.
  std::vector<ExpiredJob> TakeExpired(TimePoint now);

  // Every waiting job (first ones too when ordinaryOnly is false); the queue
  // is left with what was not taken.
  std::vector<std::uint64_t> TakeAllWaiting(bool ordinaryOnly);

  // A started job ended; frees its connection. retryAfter is the host's own
  // wish with kRateLimited.
  void Finished(TimePoint now, HostOutcome outcome, std::optional<Duration> retryAfter = {});

  // While the network is down, failures say nothing of the host: its
  // back-off pause ends by until at the latest, so that the network's
  // return is noticed soon. A pause the host asked for (429) stands.
  void CapBackOff(TimePoint until);
  // The network came back: the failures in a row were the network's, not
  // the host's; they are forgotten and their back-off ends now.
  void ForgetFailures(TimePoint now);

  // The next moment TakeReady (with the same ordinaryToo) or TakeExpired may
  // give something, if any.
  std::optional<TimePoint> NextWake(TimePoint now, bool ordinaryToo = true) const;

  std::size_t Waiting() const { return m_queue.size(); }
  int InFlight() const { return m_inFlight; }
  // The end of the current pause (429 or back-off); in the past when none.
  TimePoint PausedUntil() const { return m_pausedUntil; }
  const Rate& ConfiguredRate() const { return m_configured; }
  // The rate in force: halved by each 429, restored step by step after
  // a run of answers without one.
  double CurrentRate() const { return m_rate; }

 private:
  struct Waiter {
    std::uint64_t job;
    TimePoint deadline;
    bool first;
  };

  void Refill(TimePoint now);
  TimePoint NextTokenAt() const;
  Duration Jittered(Duration base);

  Rate m_configured;
  double m_rate;
  int m_maxConnections;
  Duration m_maxWait;
  double m_tokens;
  TimePoint m_refilledAt;
  TimePoint m_pausedUntil{};
  TimePoint m_limitedUntil{};  // the part of the pause the host asked for
  int m_inFlight = 0;
  int m_failuresInRow = 0;
  int m_limitsInRow = 0;
  int m_answersSinceLimit = 0;
  std::deque<Waiter> m_queue;
  std::mt19937_64 m_random;
};

}  // namespace kestrune::pacing
