// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "generators/Jobs.h"
#include "platform/CoreMessages.h"
#include "search/SearchSession.h"
#include "search/ThreadRoom.h"
#include "support/DemoService.h"
#include "support/FakeWindow.h"

// Each case lowers the descriptor limit in a child process (a death test that
// must exit with 0), so that the test process keeps its own limits. Under
// ThreadSanitizer a child that starts threads after fork is not supported.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "forks a child that starts threads"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif
// The sanitizers' own checks need descriptors too (the vptr check opens a
// pipe to probe memory), so a process with none free is no place for them;
// the shortage is tested under them with an injected socket maker instead.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizer runtime needs free descriptors"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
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
        Require(window.Messages()[0].text == Text(CoreMessage::TooManyThreads, room), 5,
                "the message");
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

// In a child process: a word-list search against host whose job, before its
// first worker starts, takes every free descriptor but `leave`, under a low
// limit (so that taking them all is quick); and the failures it reports.
struct DescriptorStarvedSearch {
  DescriptorStarvedSearch(const std::string& host, int leave,
                          std::chrono::milliseconds connectTimeout = std::chrono::seconds(10)) {
    SetDescriptorLimit(256, 256);
    CheckServiceConfig config;
    config.host = host;
    config.exchange.connectTimeout = connectTimeout;
    JobTable jobs = DefaultJobTable();
    jobs.wordList = [this, leave, wordList = jobs.wordList](const RunPtr& run) {
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
      Require(errno == EMFILE && taken.size() > static_cast<std::size_t>(leave), 10,
              "every descriptor taken");
      for (int i = 0; i < leave; ++i) {
        ::close(taken.back());
        taken.pop_back();
      }
      wordList(run);
    };
    session = std::make_unique<SearchSession>(window, lists, config, jobs);
    session->SetCheckFailureHandler([this](int result, const std::string& reason) {
      std::lock_guard guard(lock);
      failures.emplace_back(result, reason);
    });
    window.SetSelection(Choice::SearchMode, 1);
  }

  // Once the search is idle: gives the descriptors back, returns every row.
  std::vector<ResultRow> EndAndRead() {
    for (const int fd : taken) ::close(fd);
    taken.clear();
    std::vector<ResultRow> rows;
    lists.Read(ListId::Unregistered, 0, lists.Count(ListId::Unregistered), rows);
    std::vector<ResultRow> registered;
    lists.Read(ListId::Registered, 0, lists.Count(ListId::Registered), registered);
    rows.insert(rows.end(), registered.begin(), registered.end());
    return rows;
  }

  FakeWindow window;
  ResultLists lists;
  std::vector<int> taken;
  std::mutex lock;
  std::vector<std::pair<int, std::string>> failures;
  std::unique_ptr<SearchSession> session;
};

// The real shortage: a search whose four workers share the one descriptor
// left. Each name gets the service's answer, none is recorded as failed.
TEST(ThreadRoomTest, FewerFreeDescriptorsThanWorkersFailNoName) {
  SKIP_UNDER_SANITIZERS();
  // Serves from this process; the child only connects to it.
  test::DemoService service;
  const std::string host = service.HostPort();
  constexpr int kWords = 40;
  std::string words;
  for (int i = 0; i < kWords; ++i) words += (i > 0 ? "\r\nw" : "w") + std::to_string(i);
  EXPECT_EXIT(
      {
        DescriptorStarvedSearch search(host, 1);
        search.window.SetField(Field::WordList, words);
        search.window.SetField(Field::DomainTypes, "com");
        search.window.SetField(Field::ThreadCount, "4");
        search.session->Start();
        Require(search.session->WaitIdle(std::chrono::seconds(60)), 1, "idle");
        const std::vector<ResultRow> rows = search.EndAndRead();
        Require(search.window.Messages().empty(), 2, "no message");
        if (!search.failures.empty())
          std::fprintf(stderr, "%s\n", search.failures[0].second.c_str());
        Require(search.failures.empty(), 3, "no failed check");
        Require(rows.size() == kWords, 4, "one row per name");
        for (const ResultRow& row : rows) Require(row.result > 0, 5, "an answer in every row");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Stop while the workers wait for a descriptor that never comes free: the
// waits end at once, the waiting names were never asked, so they get no row
// and count as no failure, and the done figure stays at the search's start:
// a resume from it asks them again. Runs in the child; ends it with 0 when
// all holds.
[[noreturn]] void StopWhileShortOfDescriptors(const std::string& host) {
  // Nothing of this process holds a connection that could free one: only
  // Stop ends the wait.
  DescriptorStarvedSearch search(host, 0, std::chrono::hours(1));
  FakeWindow& window = search.window;
  window.SetField(Field::WordList, "aa\r\nbb\r\ncc\r\ndd\r\nee");
  window.SetField(Field::DomainTypes, "com,cn");
  window.SetField(Field::ThreadCount, "2");
  search.session->Start();
  // The job's thread and the two workers, each with a check waiting.
  for (int i = 0; i < 6000 && search.session->ActiveThreads() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Require(search.session->ActiveThreads() == 3, 1, "two checks handed out");
  search.session->Stop();
  Require(search.session->WaitIdle(std::chrono::seconds(60)), 2, "Stop ends the waits");
  const std::vector<ResultRow> rows = search.EndAndRead();
  Require(!window.Dones().empty() && window.Dones().back() == 0, 3, "the figure at the start");
  Require(rows.empty(), 4, "no row for a name never asked");
  Require(search.failures.empty(), 5, "no failure reported");
  std::_Exit(0);
}

TEST(ThreadRoomTest, StopWhileWaitingForADescriptorLeavesTheNamesForTheResume) {
  SKIP_UNDER_SANITIZERS();
  test::DemoService service;
  EXPECT_EXIT(StopWhileShortOfDescriptors(service.HostPort()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrune
