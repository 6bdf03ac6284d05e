// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/CoreMessages.h"
#include "search/JobController.h"
#include "search/SearchSession.h"
#include "search/SessionFixture.h"
#include "support/FakeWindow.h"
#include "support/Wait.h"

namespace kestrune {
namespace {

using test::WaitUntil;
using ::testing::ElementsAre;

// Workers that report in and then wait until the test opens the gate.
class GatedWorkers {
 public:
  WorkerEntry Entry() {
    return [this](const kestrune::Run&, std::int64_t index) {
      std::unique_lock lock(m_lock);
      m_started.push_back(index);
      ++m_alive;
      m_maxAlive = std::max(m_maxAlive, m_alive);
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return m_open; });
      --m_alive;
    };
  }
  void Open() {
    std::lock_guard lock(m_lock);
    m_open = true;
    m_changed.notify_all();
  }
  bool WaitStarted(std::size_t n) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(20),
                              [&] { return m_started.size() >= n; });
  }
  std::vector<std::int64_t> Started() {
    std::lock_guard lock(m_lock);
    return m_started;
  }
  int MaxAlive() {
    std::lock_guard lock(m_lock);
    return m_maxAlive;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::int64_t> m_started;
  int m_alive = 0;
  int m_maxAlive = 0;
  bool m_open = false;
};

TEST(SweepTest, EveryWorkerIsLookedAtOnceEvenWhenNeighboursEnd) {
  // Ended workers side by side, at the front and at the back: removing one
  // must not skip the one behind it.
  const std::vector<bool> ended = {true, true, false, true, true, false, false, true};
  LivingWorkers living;
  for (bool e : ended) {
    living.push_back(std::make_shared<WorkerSlot>());
    living.back()->ended = e;
  }
  const LivingWorkers before = living;
  SweepLivingWorkers(living);
  ASSERT_EQ(living.size(), 3u);
  EXPECT_EQ(living[0], before[2]);
  EXPECT_EQ(living[1], before[5]);
  EXPECT_EQ(living[2], before[6]);
}

TEST_F(SessionTest, ThreadCountOfZeroIsRefusedAndLeavesTheButtonsToStop) {
  std::atomic<int> jobsRun{0};
  m_jobs.sequential[0] = [&](const RunPtr&) { ++jobsRun; };
  lists.Record("old", "com", 1);
  window.SetField(Field::ThreadCount, "");
  Session().Start();

  ASSERT_EQ(window.Messages().size(), 1u);
  EXPECT_EQ(window.Messages()[0].text, "线程数小于等于0,无法运行啊！");
  EXPECT_EQ(window.Messages()[0].style, MessageStyle::WindowWarning);
  EXPECT_EQ(lists.Count(ListId::Unregistered), 0u);
  EXPECT_FALSE(window.StartEnabled());
  EXPECT_TRUE(window.StopEnabled());
  EXPECT_EQ(Session().State(), Running);
  EXPECT_EQ(jobsRun.load(), 0);

  Session().Stop();
  EXPECT_TRUE(window.StartEnabled());
  EXPECT_FALSE(window.StopEnabled());
  EXPECT_EQ(Session().State(), StopRequested);
  EXPECT_THAT(window.ButtonCalls(), ElementsAre("start:0", "stop:1", "stop:0", "start:1"));
}

TEST_F(SessionTest, DispatchPicksTheJobByModeAndCharacterType) {
  std::mutex lock;
  std::vector<std::string> ran;
  auto job = [&](std::string name) {
    return [&, name](const RunPtr&) {
      std::lock_guard guard(lock);
      ran.push_back(name);
    };
  };
  for (int i = 0; i < 4; ++i) m_jobs.sequential[i] = job("seq" + std::to_string(i));
  m_jobs.wordList = job("words");
  m_jobs.singleName = job("single");
  m_jobs.pinyin = job("pinyin");

  const struct {
    int mode, type;
    const char* expected;
  } cases[] = {{0, 0, "seq0"},  {0, 1, "seq1"},   {0, 2, "seq2"},    {0, 3, "seq3"},
               {1, 9, "words"}, {2, 7, "single"}, {3, -1, "pinyin"}, {0, 4, nullptr},
               {4, 0, nullptr}, {-1, 0, nullptr}};
  for (const auto& c : cases) {
    window.SetSelection(Choice::SearchMode, c.mode);
    window.SetSelection(Choice::CharacterType, c.type);
    {
      std::lock_guard guard(lock);
      ran.clear();
    }
    Session().Start();
    ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
    std::lock_guard guard(lock);
    if (c.expected) {
      EXPECT_THAT(ran, ElementsAre(c.expected)) << c.mode << "/" << c.type;
    } else {
      EXPECT_TRUE(ran.empty()) << c.mode << "/" << c.type;
    }
  }
}

TEST_F(SessionTest, StartCapturesSettingsIntoTheRun) {
  std::mutex lock;
  SearchSettings seen;
  m_jobs.sequential[0] = [&](const RunPtr& run) {
    std::lock_guard guard(lock);
    seen = run->settings;
  };
  const struct {
    const char* types;
    const char* resume;
    std::int64_t startIndex;
  } cases[] = {{"com,cn", "5", 2}, {"com,cn", "-3", 0}, {"com", "7", 7}, {"a|b|c", "8", 2}};
  for (const auto& c : cases) {
    window.SetField(Field::DomainTypes, c.types);
    window.SetField(Field::ResumeCount, c.resume);
    window.SetField(Field::Prefix, "我的");
    window.SetField(Field::Suffix, "x");
    window.SetField(Field::NameLength, " 3");
    window.SetField(Field::RepeatCount, "1");
    window.SetField(Field::ThreadCount, "12");
    Session().Start();
    ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
    std::lock_guard guard(lock);
    EXPECT_EQ(seen.startIndex, c.startIndex) << c.types << " " << c.resume;
    EXPECT_EQ(seen.domainTypeCount, static_cast<int>(seen.domainTypes.size()));
    EXPECT_EQ(seen.prefix, "\xCE\xD2\xB5\xC4");  // 我的 in code page 936
    EXPECT_EQ(seen.suffix, "x");
    EXPECT_EQ(seen.nameLength, 3);
    EXPECT_EQ(seen.repeatCount, 1);
    EXPECT_EQ(seen.threadCount, 12);
  }
}

TEST_F(SessionTest, RepeatCountOfEightIsRefusedOnlyWhereNamesAreDoubled) {
  std::atomic<int> jobsRun{0};
  m_jobs.sequential[0] = [&](const RunPtr&) { ++jobsRun; };
  m_jobs.singleName = [&](const RunPtr&) { ++jobsRun; };
  window.SetField(Field::RepeatCount, "8");

  Session().Start();  // sequential: refused
  ASSERT_EQ(window.Messages().size(), 1u);
  EXPECT_EQ(window.Messages()[0].text, Text(CoreMessage::RepeatCountTooLarge));
  EXPECT_EQ(jobsRun.load(), 0);

  window.SetSelection(Choice::SearchMode, 2);  // single name: the repeat count plays no part
  Session().Start();
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(jobsRun.load(), 1);
  EXPECT_EQ(window.Messages().size(), 1u);
}

// The done figure is the one to resume from: it starts where the search
// starts and moves only as candidates end, never with the hand-out.
TEST_F(SessionTest, FirstFillNeverExceedsTheThreadCountAndTheDoneFigureWaitsForTheCandidates) {
  GatedWorkers workers;
  UseController(676, workers.Entry());  // letters of length 2
  Session().Start();
  ASSERT_TRUE(workers.WaitStarted(5));
  EXPECT_THAT(window.Totals(), ElementsAre(1352));
  EXPECT_THAT(window.Dones(), ElementsAre(0));
  workers.Open();
  ASSERT_TRUE(WaitUntil([&] { return window.StartEnabled(); }));
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(30)));

  const auto started = workers.Started();
  EXPECT_EQ(std::set<std::int64_t>(started.begin(), started.end()).size(), 676u);
  EXPECT_EQ(started.size(), 676u);
  EXPECT_LE(workers.MaxAlive(), 5);
  const auto dones = window.Dones();
  EXPECT_TRUE(std::is_sorted(dones.begin(), dones.end()));
  EXPECT_EQ(dones.back(), 1352);
  EXPECT_FALSE(window.StopEnabled());
  EXPECT_EQ(Session().State(), Running);  // an ended search leaves the word alone
}

TEST_F(SessionTest, ResumeCountSetsTheFirstIndexAndTheFirstDoneFigure) {
  GatedWorkers workers;
  UseController(26, workers.Entry());
  window.SetField(Field::ResumeCount, "7");  // two domain types: index 3
  Session().Start();
  ASSERT_TRUE(workers.WaitStarted(5));
  EXPECT_THAT(window.Dones(), ElementsAre(6));
  const auto started = workers.Started();
  EXPECT_EQ(*std::min_element(started.begin(), started.end()), 3);
  workers.Open();
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
}

TEST_F(SessionTest, StartIndexAtOrPastTheCountEndsAtOnce) {
  for (const char* resume : {"8", "100"}) {  // 4 candidates, 2 types: index 4 and 50
    GatedWorkers workers;
    UseController(4, workers.Entry());
    window.SetField(Field::ResumeCount, resume);
    const std::size_t donesBefore = window.Dones().size();
    Session().Start();
    ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
    EXPECT_TRUE(workers.Started().empty());
    EXPECT_EQ(window.Totals().back(), 8);
    EXPECT_EQ(window.Dones().size(), donesBefore);
    EXPECT_TRUE(window.StartEnabled());
    EXPECT_FALSE(window.StopEnabled());
  }
}

TEST_F(SessionTest, SixtyFourBitCountsRunTheirLastCandidates) {
  GatedWorkers workers;
  const std::int64_t count = 8031810176;  // 26^7
  UseController(count, workers.Entry());
  window.SetField(Field::ResumeCount, std::to_string(2 * (count - 3)));
  Session().Start();
  workers.Open();
  ASSERT_TRUE(WaitUntil([&] { return window.StartEnabled(); }));
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
  auto started = workers.Started();
  std::sort(started.begin(), started.end());
  EXPECT_THAT(started, ElementsAre(count - 3, count - 2, count - 1));
  EXPECT_THAT(window.Totals(), ElementsAre(2 * count));
  EXPECT_EQ(window.Dones().back(), 2 * count);
}

TEST_F(SessionTest, CountBeyondSixtyFourBitsIsRefusedWithAMessage) {
  UseController(std::nullopt, [](const kestrune::Run&, std::int64_t) {});
  Session().Start();
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
  ASSERT_EQ(window.Messages().size(), 1u);
  EXPECT_EQ(window.Messages()[0].text, Text(CoreMessage::CountTooLarge));
  EXPECT_TRUE(window.Totals().empty());

  // The product with the domain types can overflow too.
  UseController(std::numeric_limits<std::int64_t>::max() / 2 + 1,
                [](const kestrune::Run&, std::int64_t) {});
  m_session.reset();
  Session().Start();
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(window.Messages().size(), 2u);
}

TEST_F(SessionTest, StopWhileAllSlotsAreBusyReleasesTheWorkersWhoStillFinish) {
  GatedWorkers workers;
  std::atomic<int> finished{0};
  UseController(100, [&](const kestrune::Run& run, std::int64_t index) {
    workers.Entry()(run, index);
    ++finished;
  });
  window.SetField(Field::ThreadCount, "3");
  Session().Start();
  ASSERT_TRUE(workers.WaitStarted(3));
  Session().Stop();
  // The controller ends without waiting for its workers.
  ASSERT_TRUE(WaitUntil([&] { return Session().ActiveThreads() == 3; }));
  workers.Open();
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(workers.Started().size(), 3u);
  EXPECT_EQ(finished.load(), 3);
  EXPECT_TRUE(window.StartEnabled());
  EXPECT_FALSE(window.StopEnabled());
  // The stopped controller touched no button after Stop.
  EXPECT_THAT(window.ButtonCalls(), ElementsAre("start:0", "stop:1", "stop:0", "start:1"));
}

TEST_F(SessionTest, StopDuringTheDrainStillEndsTheSearch) {
  GatedWorkers workers;
  UseController(3, workers.Entry());
  Session().Start();
  ASSERT_TRUE(workers.WaitStarted(3));
  Session().Stop();
  workers.Open();
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
  EXPECT_THAT(window.ButtonCalls(),
              ElementsAre("start:0", "stop:1", "stop:0", "start:1", "stop:0", "start:1"));
}

TEST_F(SessionTest, AnOlderRunEndingLeavesTheNewerRunsButtonsAlone) {
  GatedWorkers oldWorkers;
  UseController(2, oldWorkers.Entry());
  Session().Start();
  ASSERT_TRUE(oldWorkers.WaitStarted(2));
  Session().Stop();  // the old controller may be draining or stopped
  window.SetField(Field::ThreadCount, "0");
  Session().Start();  // refused: the newest Start owns the buttons now
  oldWorkers.Open();
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
  EXPECT_FALSE(window.StartEnabled());
  EXPECT_TRUE(window.StopEnabled());
}

// The old run's controller has seen that it is the newest and is about to
// hand the buttons back when a new Start comes. The controller is held right
// there while the Start runs on another thread: the Start must not get in
// between, and the new run must end with Start off and Stop on.
TEST_F(SessionTest, AStartWhileAnEndingRunHandsBackTheButtonsKeepsTheNewRunsButtons) {
  std::mutex lock;
  std::condition_variable changed;
  bool newStartReturned = false;
  std::atomic<bool> paused{false};
  std::thread windowThread;

  std::atomic<int> jobsRun{0};
  m_jobs.sequential[0] = [&](const RunPtr& run) {
    if (++jobsRun == 1) EndSearch(*run);  // the old run ends by itself at once
  };
  const std::thread::id testThread = std::this_thread::get_id();
  window.SetButtonHook([&](const std::string& call) {
    // Only the ending controller's first call, on its own thread.
    if (call != "stop:0" || std::this_thread::get_id() == testThread || paused.exchange(true)) {
      return;
    }
    windowThread = std::thread([&] {
      Session().Start();
      std::lock_guard guard(lock);
      newStartReturned = true;
      changed.notify_all();
    });
    // Give the new Start every chance to run to its end now. It must wait
    // for this call instead; the bound only keeps a wrong build from
    // hanging here.
    std::unique_lock guard(lock);
    changed.wait_for(guard, std::chrono::milliseconds(500), [&] { return newStartReturned; });
  });

  Session().Start();
  ASSERT_TRUE(WaitUntil([&] { return paused.load(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard guard(lock);
        return newStartReturned;
      },
      std::chrono::seconds(20)));
  windowThread.join();
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(jobsRun.load(), 2);
  EXPECT_FALSE(window.StartEnabled());
  EXPECT_TRUE(window.StopEnabled());
  EXPECT_THAT(window.ButtonCalls(),
              ElementsAre("start:0", "stop:1", "stop:0", "start:1", "start:0", "stop:1"));
}

TEST_F(SessionTest, WorkerThreadThatCannotBeMadeIsRetriedOrEndsTheSearch) {
  std::atomic<int> calls{0};
  std::atomic<int> failAt{3};  // launch 1 is the job, 2 the first worker
  m_launcher = [&](std::function<void()> body) {
    if (++calls == failAt.load()) return false;
    return LaunchDetachedThread(std::move(body));
  };
  GatedWorkers workers;
  UseController(3, workers.Entry());
  Session().Start();
  // The failed launch is not counted; the controller waits for the living
  // worker to end and then tries again.
  ASSERT_TRUE(WaitUntil([&] { return calls.load() >= 3; }));
  workers.Open();
  ASSERT_TRUE(WaitUntil([&] { return window.StartEnabled(); }));
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(workers.Started().size(), 3u);
  EXPECT_TRUE(window.Messages().empty());

  // With nothing living, a failed launch ends the search with a message.
  failAt = calls.load() + 2;
  Session().Start();
  ASSERT_TRUE(WaitUntil([&] { return window.StartEnabled(); }));
  ASSERT_TRUE(Session().WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(workers.Started().size(), 3u);
  ASSERT_EQ(window.Messages().size(), 1u);
  EXPECT_EQ(window.Messages()[0].text, Text(CoreMessage::WorkerThread));
}

}  // namespace
}  // namespace kestrune
