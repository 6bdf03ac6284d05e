// SPDX-License-Identifier: GPL-3.0-or-later
// The search session's workers: how many run at once, how Stop ends them,
// that none outlives its run, and the priority their threads run at.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "search/SearchSession.h"
#include "search/SessionFixture.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

using test::WaitUntil;
using ::testing::ElementsAre;

// Threads of this process, as the kernel lists them.
std::size_t ProcessThreads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// A worker that counts candidates in flight and the threads they run on.
struct FlightRecorder {
  WorkerEntry Entry() {
    return [this](const kestrune::Run&, std::int64_t index) {
      const int now = ++inFlight;
      int seen = maxInFlight.load();
      while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard lock(m_lock);
        ++handedOut[index];
        threads.insert(std::this_thread::get_id());
      }
      std::this_thread::yield();
      --inFlight;
    };
  }
  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};
  std::mutex m_lock;
  std::map<std::int64_t, int> handedOut;
  std::set<std::thread::id> threads;
};

TEST_F(SessionTest, WorkersAreReusedAndNeverMoreThanTheThreadCountAreInFlight) {
  std::atomic<int> launches{0};
  m_launcher = [&](std::function<void()> body) {
    ++launches;
    return LaunchDetachedThread(std::move(body));
  };
  const std::int64_t count = 3000;
  for (const int threadCount : {1, 3, 16}) {
    FlightRecorder recorder;
    UseController(count, recorder.Entry());
    m_session.reset();
    launches = 0;
    window.SetField(Field::ThreadCount, std::to_string(threadCount));
    Session().Start();
    ASSERT_TRUE(WaitUntil([&] { return window.StartEnabled(); }));
    ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(30)));

    EXPECT_LE(recorder.maxInFlight.load(), threadCount);
    ASSERT_EQ(recorder.handedOut.size(), static_cast<std::size_t>(count)) << threadCount;
    EXPECT_EQ(recorder.handedOut.begin()->first, 0);
    EXPECT_EQ(recorder.handedOut.rbegin()->first, count - 1);
    for (const auto& [index, times] : recorder.handedOut) {
      ASSERT_EQ(times, 1) << "candidate " << index << " with " << threadCount << " threads";
    }
    // The job's thread plus at most one thread per slot, however many
    // candidates there were.
    EXPECT_LE(launches.load(), 1 + threadCount);
    EXPECT_LE(recorder.threads.size(), static_cast<std::size_t>(threadCount));
    EXPECT_EQ(window.Dones().back(), 2 * count);
  }
}

TEST_F(SessionTest, StopEndsTheFreeWorkersAtOnceAndTheBusyOnesAfterTheirCandidate) {
  // Candidate 0 holds its worker; the others go through the remaining
  // workers, which are free between candidates when Stop comes.
  std::mutex lock;
  std::condition_variable changed;
  bool zeroStarted = false;
  bool open = false;
  std::atomic<int> others{0};
  UseController(1'000'000'000, [&](const kestrune::Run&, std::int64_t index) {
    if (index != 0) {
      ++others;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      return;
    }
    std::unique_lock guard(lock);
    zeroStarted = true;
    changed.notify_all();
    changed.wait(guard, [&] { return open; });
  });
  window.SetField(Field::ThreadCount, "8");
  Session().Start();
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return zeroStarted; }));
  }
  ASSERT_TRUE(WaitUntil([&] { return others.load() > 100; }));
  Session().Stop();
  // The controller and every worker but the one holding candidate 0 end.
  EXPECT_TRUE(WaitUntil([&] { return Session().ActiveThreads() == 1; }));
  const int othersAtStop = others.load();
  {
    std::lock_guard guard(lock);
    open = true;
  }
  changed.notify_all();
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(others.load(), othersAtStop);
}

TEST_F(SessionTest, StopDuringTheDrainLetsEveryHandedOutCandidateFinish) {
  // Six candidates on four workers: 0 and 1 end early, their workers take 4
  // and 5, and 4 ends, so that during the drain one worker is free and three
  // are busy when Stop comes.
  std::mutex lock;
  std::condition_variable changed;
  std::set<std::int64_t> released = {0, 1, 4};
  std::set<std::int64_t> started;
  std::set<std::int64_t> done;
  UseController(6, [&](const kestrune::Run&, std::int64_t index) {
    std::unique_lock guard(lock);
    started.insert(index);
    changed.notify_all();
    changed.wait(guard, [&] { return released.count(index) > 0; });
    done.insert(index);
    changed.notify_all();
  });
  window.SetField(Field::ThreadCount, "4");
  Session().Start();
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20),
                                 [&] { return done.size() == 3 && started.size() == 6; }));
  }
  // Candidates 0 and 1 are done; 4 is, but 2 and 3 before it are not.
  EXPECT_EQ(window.Dones().back(), 4);
  Session().Stop();
  {
    std::lock_guard guard(lock);
    released = {0, 1, 2, 3, 4, 5};
  }
  changed.notify_all();
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(done, (std::set<std::int64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(window.Dones().back(), 12);
  // The drain ended the search itself, after the Stop.
  EXPECT_THAT(window.ButtonCalls(),
              ElementsAre("start:0", "stop:1", "stop:0", "start:1", "stop:0", "start:1"));
}

TEST_F(SessionTest, AStartRightAfterAStopKeepsEachRunsWorkersOnTheirOwnSettings) {
  // The first run's workers hold their candidates until the second run is
  // over; every row must carry the suffix and type of the run that made it.
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int heldStarted = 0;
  UseController(200, [&](const kestrune::Run& run, std::int64_t index) {
    if (run.serial == 1) {
      std::unique_lock guard(lock);
      ++heldStarted;
      changed.notify_all();
      changed.wait(guard, [&] { return open; });
    }
    run.core.Lists().Record(std::to_string(index) + run.settings.suffix,
                            run.settings.domainTypes.at(0), 1);
  });
  window.SetField(Field::ThreadCount, "3");
  window.SetField(Field::Suffix, "a");
  window.SetField(Field::DomainTypes, "com");
  Session().Start();
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return heldStarted == 3; }));
  }
  Session().Stop();
  window.SetField(Field::ThreadCount, "5");
  window.SetField(Field::Suffix, "b");
  window.SetField(Field::DomainTypes, "net");
  Session().Start();
  ASSERT_TRUE(WaitUntil([&] { return lists.Count(ListId::Unregistered) == 200; }));
  {
    std::lock_guard guard(lock);
    open = true;
  }
  changed.notify_all();
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));

  std::vector<ResultRow> rows;
  lists.Read(ListId::Unregistered, 0, 1000, rows);
  std::map<std::string, int> byRun;
  for (const ResultRow& row : rows) {
    const char suffix = row.name.back();
    EXPECT_EQ(row.domainType, suffix == 'a' ? "com" : "net") << row.name;
    ++byRun[std::string(1, suffix) + "." + row.domainType];
  }
  EXPECT_EQ(byRun, (std::map<std::string, int>{{"a.com", 3}, {"b.net", 200}}));
}

TEST_F(SessionTest, NoWorkerThreadOutlivesItsRunsLastCandidate) {
  // ThreadSanitizer starts a helper thread of its own at the first thread a
  // process makes; make one first so that helper is in the count before.
  std::thread([] {}).join();
  const std::size_t before = ProcessThreads();
  FlightRecorder recorder;
  UseController(2000, recorder.Entry());
  window.SetField(Field::ThreadCount, "16");
  Session().Start();
  ASSERT_TRUE(WaitUntil([&] { return window.StartEnabled(); }));
  // The session stops counting a thread just before it returns; the kernel
  // lists it until it is gone. Both must follow the last candidate closely.
  EXPECT_TRUE(WaitUntil([&] { return Session().ActiveThreads() == 0; }, std::chrono::seconds(10)));
  EXPECT_TRUE(WaitUntil([&] { return ProcessThreads() <= before; }, std::chrono::seconds(10)))
      << ProcessThreads() << " threads, " << before << " before the search";
}

// The nice value of a thread started by launch.
int NiceOfALaunchedThread(bool (*launch)(std::function<void()>)) {
  struct Seen {
    std::mutex lock;
    std::condition_variable done;
    std::optional<int> nice;
  };
  auto seen = std::make_shared<Seen>();
  EXPECT_TRUE(launch([seen] {
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    std::lock_guard guard(seen->lock);
    seen->nice = nice;
    seen->done.notify_all();
  }));
  std::unique_lock guard(seen->lock);
  EXPECT_TRUE(
      seen->done.wait_for(guard, std::chrono::seconds(20), [&] { return seen->nice.has_value(); }));
  return seen->nice.value_or(-100);
}

TEST(ThreadLaunchers, WindowSearchesRunBelowTheProcessAndWindowlessOnesAtItsPriority) {
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  ASSERT_EQ(errno, 0);
  EXPECT_EQ(NiceOfALaunchedThread(LaunchDetachedThreadAtProcessPriority), own);
  // Only from a priority above the lowered one (a lower nice value): from
  // below it, only a privileged process could go back up.
  if (own < 10) {
    EXPECT_EQ(NiceOfALaunchedThread(LaunchDetachedThread), 10);
  }
}

}  // namespace
}  // namespace kestrune
