// SPDX-License-Identifier: GPL-3.0-or-later
// Pacing and canaries with an injected clock: nothing here sleeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <vector>

#include "checkd/pacing/Canary.h"
#include "checkd/pacing/HostPacer.h"
#include "checkd/pacing/NetworkWatch.h"
#include "checkd/sources/Rdap.h"

namespace kestrune::pacing {
namespace {

using namespace std::chrono_literals;

const TimePoint kStart = TimePoint() + 1000h;

double Seconds(Duration duration) {
  return std::chrono::duration<double>(duration).count();
}

TEST(ParseRateTest, ReadsRateAndBurstAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    double perSecond;
    double burst;
  };
  const Case cases[] = {
      {"1", true, 1, 1},    {"0.25", true, 0.25, 1},  {"5/10", true, 5, 10}, {"", false, 0, 0},
      {"0", false, 0, 0},   {"-1", false, 0, 0},      {"1/0", false, 0, 0},  {"1/", false, 0, 0},
      {"abc", false, 0, 0}, {"1.5/2.5", false, 0, 0}, {"1e3", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Rate> rate = ParseRate(c.text);
    ASSERT_EQ(rate.has_value(), c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(rate->perSecond, c.perSecond);
      EXPECT_DOUBLE_EQ(rate->burst, c.burst);
    }
  }
}

// Drives a pacer through a busy stretch: jobs arrive at random moments,
// each exchange takes a random time, and the clock moves in small random
// steps. Returns the start times.
std::vector<TimePoint> Drive(HostPacer& pacer, int jobs, std::uint64_t seed, int* mostInFlight) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> stepMs(1, 120);
  std::uniform_int_distribution<int> exchangeMs(5, 1500);
  std::vector<TimePoint> starts;
  std::vector<TimePoint> ends;  // of the exchanges in flight
  TimePoint now = kStart;
  std::uint64_t queued = 0;
  *mostInFlight = 0;
  for (int step = 0; step < 200000 && starts.size() < static_cast<std::size_t>(jobs); ++step) {
    now += std::chrono::milliseconds(stepMs(random));
    if (queued < static_cast<std::uint64_t>(jobs) && random() % 3 == 0)
      pacer.Enqueue(++queued, now);
    std::sort(ends.begin(), ends.end());
    while (!ends.empty() && ends.front() <= now) {
      ends.erase(ends.begin());
      pacer.Finished(now, HostOutcome::kAnswered);
    }
    pacer.TakeExpired(now);
    for (std::uint64_t job : pacer.TakeReady(now)) {
      (void)job;
      starts.push_back(now);
      ends.push_back(now + std::chrono::milliseconds(exchangeMs(random)));
    }
    *mostInFlight = std::max(*mostInFlight, pacer.InFlight());
  }
  return starts;
}

TEST(HostPacerTest, NeverExceedsItsRateInAnyWindow) {
  const Rate rates[] = {{1, 1}, {5, 1}, {0.25, 1}, {2, 3}, {10, 5}};
  for (const Rate& rate : rates) {
    SCOPED_TRACE(DescribeRate(rate));
    HostPacer pacer(rate, 2, 3600s, kStart, 7);
    int mostInFlight = 0;
    std::vector<TimePoint> starts = Drive(pacer, 300, 42, &mostInFlight);
    ASSERT_GE(starts.size(), 100u);
    EXPECT_LE(mostInFlight, 2);
    // Any run of starts from i to j fits in burst + rate × (t_j − t_i).
    for (std::size_t i = 0; i < starts.size(); ++i) {
      for (std::size_t j = i; j < starts.size(); ++j) {
        double allowed = rate.burst + rate.perSecond * Seconds(starts[j] - starts[i]) + 1e-6;
        ASSERT_LE(static_cast<double>(j - i + 1), allowed) << "starts " << i << ".." << j;
      }
    }
  }
}

TEST(HostPacerTest, KeepsAtMostTwoExchangesInFlight) {
  HostPacer pacer({100, 10}, 2, 3600s, kStart);
  for (std::uint64_t job = 1; job <= 5; ++job) pacer.Enqueue(job, kStart);
  EXPECT_EQ(pacer.TakeReady(kStart).size(), 2u);
  EXPECT_TRUE(pacer.TakeReady(kStart + 1s).empty());
  pacer.Finished(kStart + 1s, HostOutcome::kAnswered);
  EXPECT_EQ(pacer.TakeReady(kStart + 1s), std::vector<std::uint64_t>{3});
}

TEST(HostPacerTest, ARateLimitPausesTheHostAsLongAsAsked) {
  struct Case {
    const char* what;
    std::optional<Duration> retryAfter;
    Duration expectedPause;
  };
  const Case cases[] = {
      {"Retry-After: 2", Duration(2s), 2s},
      {"Retry-After: 90", Duration(90s), 90s},
      {"no Retry-After", std::nullopt, 10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostPacer pacer({5, 1}, 2, 3600s, kStart);
    pacer.Enqueue(1, kStart);
    pacer.Enqueue(2, kStart);
    ASSERT_EQ(pacer.TakeReady(kStart).size(), 1u);
    const TimePoint limited = kStart + 100ms;
    pacer.Finished(limited, HostOutcome::kRateLimited, c.retryAfter);
    for (Duration at = 0s; at < c.expectedPause; at += 250ms) {
      ASSERT_TRUE(pacer.TakeReady(limited + at).empty()) << Seconds(at) << " s into the pause";
    }
    EXPECT_EQ(pacer.PausedUntil(), limited + c.expectedPause);
    // After the pause the host gets queries again, at a lower rate.
    TimePoint after = limited + c.expectedPause + 1s;
    EXPECT_EQ(pacer.TakeReady(after), std::vector<std::uint64_t>{2});
    EXPECT_DOUBLE_EQ(pacer.CurrentRate(), 2.5);
  }
}

// A host asking to be left alone for days (a Retry-After of 999999999, a
// date years ahead) is left alone for an hour at most, and a query given up
// meanwhile is told to come back within that hour.
TEST(HostPacerTest, NoSinglePauseLastsMoreThanAnHour) {
  const auto wallNow = std::chrono::system_clock::from_time_t(1772366400);  // 2026-03-01 12:00
  struct Case {
    const char* what;
    const char* retryAfter;  // an RDAP 429's header; nullptr: the wish as WHOIS passes it
    Duration expectedPause;
  };
  const Case cases[] = {
      {"Retry-After: 999999999", "999999999", 1h},
      {"Retry-After: 99999999999", "99999999999", 1h},
      {"Retry-After: 3601", "3601", 1h},
      {"Retry-After: an HTTP date in 2037", "Wed, 21 Oct 2037 07:28:00 GMT", 1h},
      {"Retry-After: 3599", "3599", 3599s},
      {"a WHOIS wish of 999999999 s", nullptr, 1h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Duration> wish = Duration(std::chrono::seconds(999999999));
    if (c.retryAfter != nullptr) {
      HttpReply reply;
      reply.status = 429;
      reply.retryAfter = c.retryAfter;
      const RdapVerdict verdict =
          ClassifyRdapReply(reply, "abc.com", "https://rdap.example/", wallNow);
      ASSERT_EQ(verdict.outcome, HostOutcome::kRateLimited);
      EXPECT_GE(verdict.retryAfterSeconds, 1);
      EXPECT_LE(verdict.retryAfterSeconds, 3600);
      wish = verdict.pause;
    }
    HostPacer pacer({1, 1}, 2, 20s, kStart);
    pacer.Enqueue(1, kStart);
    ASSERT_EQ(pacer.TakeReady(kStart).size(), 1u);
    pacer.Finished(kStart, HostOutcome::kRateLimited, wish);
    EXPECT_EQ(pacer.PausedUntil(), kStart + c.expectedPause);
    EXPECT_LE(pacer.PausedUntil() - kStart, kLongestPause);
    pacer.Enqueue(2, kStart + 1s);
    const std::vector<ExpiredJob> expired = pacer.TakeExpired(kStart + 1s);
    ASSERT_EQ(expired.size(), 1u);  // 20 s is not long enough to wait
    EXPECT_LE(expired[0].retryAfterSeconds, 3600);
    // After the hour the host is asked again.
    pacer.Enqueue(3, kStart + c.expectedPause);
    EXPECT_EQ(pacer.TakeReady(kStart + c.expectedPause), std::vector<std::uint64_t>{3});
  }
}

TEST(HostPacerTest, RepeatedFailuresBackOffExponentiallyWithJitter) {
  HostPacer pacer({100, 1}, 2, 3600s, kStart, 3);
  TimePoint now = kStart;
  // The first failure alone does not pause.
  pacer.Finished(now, HostOutcome::kFailed);
  EXPECT_LE(pacer.PausedUntil(), now);
  double expected = 2;
  for (int failure = 2; failure <= 6; ++failure) {
    pacer.Finished(now, HostOutcome::kFailed);
    double pause = Seconds(pacer.PausedUntil() - now);
    EXPECT_GE(pause, expected) << "failure " << failure;
    EXPECT_LT(pause, expected * 1.5) << "failure " << failure;
    expected *= 2;
    now = pacer.PausedUntil();
  }
  // An answer ends the run of failures: the next single failure is forgiven.
  pacer.Finished(now, HostOutcome::kAnswered);
  pacer.Finished(now, HostOutcome::kFailed);
  EXPECT_LE(pacer.PausedUntil(), now);
}

TEST(HostPacerTest, WaitersPastMaxWaitAreGivenUpWithARetryTime) {
  // 1 query a second and 20 s to wait: of 30 waiting, the first 20 or so
  // can be served in time; the rest are told at once to come back later.
  HostPacer pacer({1, 1}, 2, 20s, kStart);
  for (std::uint64_t job = 1; job <= 30; ++job) pacer.Enqueue(job, kStart);
  std::vector<ExpiredJob> expired = pacer.TakeExpired(kStart);
  EXPECT_GE(expired.size(), 9u);
  EXPECT_LE(expired.size(), 11u);
  for (const ExpiredJob& job : expired) {
    EXPECT_GT(job.job, 19u);
    EXPECT_GE(job.retryAfterSeconds, 20);
  }
  // Those kept are served in order, none after its deadline.
  std::vector<std::uint64_t> served;
  for (TimePoint now = kStart; now <= kStart + 25s; now += 100ms) {
    for (const ExpiredJob& late : pacer.TakeExpired(now)) ADD_FAILURE() << "gave up " << late.job;
    for (std::uint64_t job : pacer.TakeReady(now)) {
      served.push_back(job);
      pacer.Finished(now, HostOutcome::kAnswered);
      EXPECT_LE(now - kStart, 20s);
    }
  }
  EXPECT_EQ(served.size() + expired.size(), 30u);
  EXPECT_TRUE(std::is_sorted(served.begin(), served.end()));
}

TEST(HostPacerTest, APauseLongerThanMaxWaitGivesUpTheQueueAtOnce) {
  HostPacer pacer({1, 1}, 2, 20s, kStart);
  pacer.Enqueue(1, kStart);
  ASSERT_EQ(pacer.TakeReady(kStart).size(), 1u);
  pacer.Finished(kStart, HostOutcome::kRateLimited, Duration(300s));
  pacer.Enqueue(2, kStart + 1s);
  std::vector<ExpiredJob> expired = pacer.TakeExpired(kStart + 1s);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].retryAfterSeconds, 299);
}

TEST(HostPacerTest, FirstJobsGoAheadAndMayRunAlone) {
  HostPacer pacer({100, 10}, 2, 3600s, kStart);
  pacer.Enqueue(1, kStart);
  pacer.Enqueue(2, kStart);
  pacer.Enqueue(10, kStart, true);
  pacer.Enqueue(11, kStart, true);
  EXPECT_EQ(pacer.TakeReady(kStart, false), (std::vector<std::uint64_t>{10, 11}));
  pacer.Finished(kStart, HostOutcome::kAnswered);
  pacer.Finished(kStart, HostOutcome::kAnswered);
  EXPECT_TRUE(pacer.TakeReady(kStart, false).empty());
  EXPECT_GT(pacer.NextWake(kStart, false), kStart + 3600s);  // only the deadlines
  EXPECT_EQ(pacer.TakeReady(kStart), (std::vector<std::uint64_t>{1, 2}));
}

TEST(HostPacerTest, NextWakeIsTheNextTokenWhileWaitersQueue) {
  HostPacer pacer({0.25, 1}, 2, 3600s, kStart);
  EXPECT_FALSE(pacer.NextWake(kStart).has_value());
  pacer.Enqueue(1, kStart);
  pacer.Enqueue(2, kStart);
  ASSERT_EQ(pacer.TakeReady(kStart).size(), 1u);
  std::optional<TimePoint> wake = pacer.NextWake(kStart);
  ASSERT_TRUE(wake.has_value());
  EXPECT_NEAR(Seconds(*wake - kStart), 4.0, 0.01);
  EXPECT_TRUE(pacer.TakeReady(*wake - 10ms).empty());
  EXPECT_EQ(pacer.TakeReady(*wake).size(), 1u);
}

// While the network is down a host's back-off is cut short, so that its
// return is noticed within seconds; a pause the host asked for stands, and
// the network's return forgives the failures in a row.
TEST(HostPacerTest, TheNetworksFailuresShortenTheBackOffButNotAHostsOwnPause) {
  HostPacer pacer({100, 1}, 2, 3600s, kStart, 3);
  TimePoint now = kStart;
  for (int failure = 1; failure <= 8; ++failure) pacer.Finished(now, HostOutcome::kFailed);
  ASSERT_GT(pacer.PausedUntil(), now + 60s);
  pacer.CapBackOff(now + 10s);
  EXPECT_EQ(pacer.PausedUntil(), now + 10s);

  pacer.Finished(now, HostOutcome::kRateLimited, Duration(120s));
  pacer.CapBackOff(now + 10s);
  EXPECT_EQ(pacer.PausedUntil(), now + 120s);

  HostPacer back({100, 1}, 2, 3600s, kStart, 3);
  for (int failure = 1; failure <= 8; ++failure) back.Finished(now, HostOutcome::kFailed);
  back.ForgetFailures(now);
  EXPECT_LE(back.PausedUntil(), now);
  // The run of failures starts again: one more alone does not pause.
  back.Finished(now, HostOutcome::kFailed);
  EXPECT_LE(back.PausedUntil(), now);
}

// Whether the registries can be reached, from what each exchange showed. A
// host that answered within the grace period (2 minutes here) and has not
// failed since says the network is there, whatever else fails.
TEST(NetworkWatchTest, DownOnlyWhenNoHostWasReachedLately) {
  struct Event {
    Duration at;
    const char* host;
    bool reached;
  };
  struct Case {
    const char* what;
    std::vector<Event> events;
    Duration askedAt;
    bool down;
    bool pastGrace;
    std::vector<NetworkWatch::Change> changes;  // one per event
  };
  using enum NetworkWatch::Change;
  const Case cases[] = {
      {"nothing asked yet", {}, 0s, false, false, {}},
      {"the first host reached", {{0s, "a", true}}, 1s, false, false, {kNone}},
      {"no host reached since the start", {{0s, "a", false}}, 1s, true, true, {kLost}},
      {"one host fails while another answered lately",
       {{0s, "b", true}, {10s, "a", false}},
       11s,
       false,
       false,
       {kNone, kNone}},
      {"every host asked fails: down, within the grace after the last answer",
       {{0s, "b", true}, {10s, "a", false}, {20s, "b", false}},
       30s,
       true,
       false,
       {kNone, kNone, kLost}},
      {"the same, past the grace",
       {{0s, "b", true}, {10s, "a", false}, {20s, "b", false}},
       121s,
       true,
       true,
       {kNone, kNone, kLost}},
      {"a host that answered long ago says nothing of now",
       {{0s, "b", true}, {200s, "a", false}},
       201s,
       true,
       true,
       {kNone, kLost}},
      {"told once while it lasts, and again when it comes back",
       {{0s, "a", false}, {5s, "b", false}, {10s, "a", false}, {15s, "b", true}},
       16s,
       false,
       false,
       {kLost, kNone, kNone, kBack}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkWatch watch(120s);
    std::vector<NetworkWatch::Change> changes;
    for (const Event& event : c.events) {
      changes.push_back(event.reached ? watch.Reached(event.host, kStart + event.at)
                                      : watch.Unreachable(event.host, ConnectFailure::kUnresolved,
                                                          "does not resolve", kStart + event.at));
    }
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(watch.Down(kStart + c.askedAt), c.down);
    EXPECT_EQ(watch.PastGrace(kStart + c.askedAt), c.pastGrace);
    EXPECT_STREQ(watch.State(kStart + c.askedAt),
                 c.events.empty() ? "unknown" : (c.down ? "down" : "up"));
  }
}

// Which failures to connect are which, and each host keeps its own.
TEST(NetworkWatchTest, EachHostKeepsItsOwnFailure) {
  struct Case {
    bool unresolved;
    int osError;
    ConnectFailure failure;
  };
  const Case cases[] = {
      {true, 0, ConnectFailure::kUnresolved},
      {false, ENETUNREACH, ConnectFailure::kNetworkUnreachable},
      {false, EHOSTUNREACH, ConnectFailure::kHostUnreachable},
      {false, ECONNREFUSED, ConnectFailure::kRefused},
      {false, 0, ConnectFailure::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectFailureOf(c.unresolved, c.osError), c.failure) << c.osError;
  }

  NetworkWatch watch(120s);
  watch.Unreachable("a", ConnectFailure::kRefused, "refused", kStart);
  watch.Unreachable("b", ConnectFailure::kUnresolved, "does not resolve", kStart + 1s);
  ASSERT_NE(watch.TroubleOf("a"), nullptr);
  EXPECT_EQ(watch.TroubleOf("a")->words, "refused");
  ASSERT_NE(watch.TroubleOf("b"), nullptr);
  EXPECT_EQ(watch.TroubleOf("b")->failure, ConnectFailure::kUnresolved);
  watch.Reached("a", kStart + 2s);
  EXPECT_EQ(watch.TroubleOf("a"), nullptr);
  EXPECT_EQ(watch.TroubleOf("c"), nullptr);
}

TEST(CanaryTest, TrustFollowsTheRounds) {
  Canary canary(600s);
  EXPECT_TRUE(canary.Due(kStart));
  EXPECT_FALSE(canary.Trusted());
  canary.Started(kStart);
  EXPECT_TRUE(canary.HoldsQueries());
  EXPECT_FALSE(canary.Due(kStart));
  canary.ProbeDone(kStart + 1s, ProbeResult::kPassed);
  EXPECT_TRUE(canary.Running());
  canary.ProbeDone(kStart + 2s, ProbeResult::kPassed);
  EXPECT_TRUE(canary.Trusted());
  EXPECT_FALSE(canary.HoldsQueries());

  // Ten minutes on, a new round; while it runs the host stays trusted.
  EXPECT_FALSE(canary.Due(kStart + 599s));
  ASSERT_TRUE(canary.Due(kStart + 600s));
  canary.Started(kStart + 600s);
  EXPECT_FALSE(canary.HoldsQueries());
  EXPECT_TRUE(canary.Trusted());
  canary.ProbeDone(kStart + 601s, ProbeResult::kPassed);
  canary.ProbeDone(kStart + 602s, ProbeResult::kFailed);
  EXPECT_EQ(canary.GetState(), Canary::State::kFailed);
  EXPECT_FALSE(canary.Trusted());

  // Failed until a later round passes.
  EXPECT_FALSE(canary.Due(kStart + 1000s));
  ASSERT_TRUE(canary.Due(kStart + 1200s));
  canary.Started(kStart + 1200s);
  EXPECT_TRUE(canary.HoldsQueries());
  canary.ProbeDone(kStart + 1201s, ProbeResult::kPassed);
  canary.ProbeDone(kStart + 1201s, ProbeResult::kPassed);
  EXPECT_TRUE(canary.Trusted());
}

TEST(CanaryTest, AnInconclusiveRoundProvesNothingAndIsRunAgainSoon) {
  Canary canary(600s);
  canary.Started(kStart);
  canary.ProbeDone(kStart + 1s, ProbeResult::kPassed);
  canary.ProbeDone(kStart + 1s, ProbeResult::kInconclusive);
  EXPECT_EQ(canary.GetState(), Canary::State::kUnchecked);
  EXPECT_FALSE(canary.Trusted());
  EXPECT_FALSE(canary.Due(kStart + 2s));
  EXPECT_TRUE(canary.Due(kStart + 1s + Canary::kRetryAfterInconclusive));
}

}  // namespace
}  // namespace kestrune::pacing
