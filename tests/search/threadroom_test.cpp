#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "search/SearchSession.h"
#include "search/ThreadRoom.h"
#include "support/FakeWindow.h"

// Each case lowers the descriptor limit in a child process (a death test that
// must exit with 0), so that the test process keeps its own limits. Under
// ThreadSanitizer a child that starts threads after fork is not supported.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "forks a child that starts threads"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

namespace kestrune {
namespace {

using test::FakeWindow;

void SetDescriptorLimit(rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::perror("setrlimit");
    std::_Exit(90);
  }
}

// Ends the child with `code` and a line on stderr when `ok` is false.
void Require(bool ok, int code, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::_Exit(code);
}

int StartsWithThreadCount(const char* threads) {
  FakeWindow window;
  ResultLists lists;
  std::atomic<int> jobs{0};
  JobTable table;
  table.sequential[0] = [&](const RunPtr&) { ++jobs; };
  SearchSession session(window, lists, CheckServiceConfig{}, table);
  window.SetField(Field::ThreadCount, threads);
  session.Start();
  Require(session.WaitIdle(std::chrono::seconds(20)), 91, "session idle");
  if (!window.Messages().empty()) std::fprintf(stderr, "%s\n", window.Messages()[0].text.c_str());
  return jobs.load();
}

TEST(ThreadRoomTest, AThreadCountBeyondTheDescriptorLimitIsRefusedBeforeTheSearch) {
  SKIP_UNDER_TSAN();
  EXPECT_EXIT(
      {
        SetDescriptorLimit(64, 64);
        const std::int64_t room = RoomForSearchThreads(1000);
        Require(room > 0 && room < 64 - kDescriptorReserve, 1, "room under the limit");
        FakeWindow window;
        ResultLists lists;
        std::atomic<int> jobs{0};
        JobTable table;
        table.sequential[0] = [&](const RunPtr&) { ++jobs; };
        SearchSession session(window, lists, CheckServiceConfig{}, table);
        window.SetField(Field::ThreadCount, std::to_string(room + 1));
        session.Start();
        Require(session.WaitIdle(std::chrono::seconds(20)), 2, "idle");
        Require(jobs.load() == 0, 3, "nothing runs");
        Require(window.Messages().size() == 1, 4, "one message");
        Require(window.Messages()[0].text == TooManyThreadsMessage(room), 5, "the message");
        Require(window.Messages()[0].text == "线程数大于" + std::to_string(room) + ",无法运行啊！",
                6, "its text");
        Require(StartsWithThreadCount(std::to_string(room).c_str()) == 1, 7, "room itself runs");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ThreadRoomTest, TheSoftDescriptorLimitIsRaisedAsFarAsTheThreadCountNeeds) {
  SKIP_UNDER_TSAN();
  EXPECT_EXIT(
      {
        SetDescriptorLimit(64, 4096);
        Require(StartsWithThreadCount("1000") == 1, 1,
                "1000 threads run under a hard limit of 4096");
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        Require(limit.rlim_cur > 1000 && limit.rlim_cur < 4096, 2, "raised, not to the hard limit");
        Require(StartsWithThreadCount("5000") == 0, 3, "5000 refused");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrune
