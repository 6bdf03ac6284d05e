#pragma once

// The search control of one program instance: Start, Stop, the run state, the
// dispatch from search mode to job, and the bookkeeping of every job and
// worker thread so that a caller can wait for all of them.
//
// Start and Stop run on the window's thread. Jobs and workers run on threads
// of their own made through Spawn; they reach the window only through
// MainWindow and record through ResultLists. The session, the window and the
// lists must outlive every thread: call WaitIdle before destroying them, or
// end the process.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "check/CheckDomain.h"
#include "search/MainWindow.h"
#include "search/ResultLists.h"
#include "search/Run.h"

namespace kestrune {

// A job: the whole search of one Start, on its own thread.
using JobEntry = std::function<void(const RunPtr& run)>;

// Which job each search mode starts. An empty entry starts nothing.
struct JobTable {
  JobEntry sequential[4];  // by character type: letters, digits, letters+digits, custom
  JobEntry wordList;
  JobEntry singleName;
  JobEntry pinyin;
  JobEntry pattern;  // search mode 4, the command line's pattern search
};

// Starts body on a new thread; false when no thread could be made.
using ThreadLauncher = std::function<bool(std::function<void()> body)>;
bool LaunchDetachedThread(std::function<void()> body);

inline constexpr const char* kThreadCountMessage = "线程数小于等于0,无法运行啊！";
inline constexpr const char* kRepeatCountMessage = "重复次数大于等于8,无法运行啊！";
inline constexpr const char* kNoThreadMessage = "无法创建线程,无法运行啊！";
inline constexpr const char* kTextConversionMessage = "文字无法转换为代码页936,无法运行啊！";
inline constexpr const char* kSearchFailedMessage = "搜索出错,已结束: ";
inline constexpr std::int64_t kMaxRepeatCount = 7;

// Told about every check whose result is 0 or below, on the worker's thread,
// with the result and a reason in plain English ("cannot connect to
// 127.0.0.1:8210: connection refused").
using CheckFailureHandler = std::function<void(int result, const std::string& reason)>;

class SearchSession {
 public:
  SearchSession(MainWindow& window, ResultLists& lists, CheckServiceConfig checkConfig,
                JobTable jobs, ThreadLauncher launcher = LaunchDetachedThread);
  SearchSession(const SearchSession&) = delete;
  SearchSession& operator=(const SearchSession&) = delete;

  // Window's thread. Returns once the job thread was started (or refused).
  void Start();
  void Stop();

  RunState State() const { return static_cast<RunState>(m_runState.load()); }

  // Waits until no job or worker thread of any run is left; false on time-out.
  bool WaitIdle(std::chrono::milliseconds timeout);
  std::size_t ActiveThreads() const;

  // Runs body on a new tracked thread that keeps run alive. False when the
  // thread could not be made (nothing is counted then).
  bool Spawn(const RunPtr& run, std::function<void()> body);

  // True while run is the one the latest Start made: only that run may touch
  // the Start and Stop buttons when it ends by itself.
  bool IsNewest(const Run& run) const { return m_newestSerial.load() == run.serial; }

  MainWindow& Window() { return m_window; }
  ResultLists& Lists() { return m_lists; }
  const CheckServiceConfig& CheckConfig() const { return m_checkConfig; }

  // Set before the first Start; read by workers.
  void SetCheckFailureHandler(CheckFailureHandler handler) { m_onFailure = std::move(handler); }
  const CheckFailureHandler& OnCheckFailure() const { return m_onFailure; }
  // Worker's thread: hands a failed check to the handler, if any. Never
  // throws: an exception from the handler is dropped.
  void ReportCheckFailure(int result, const std::string& reason) const noexcept;

 private:
  MainWindow& m_window;
  ResultLists& m_lists;
  CheckServiceConfig m_checkConfig;
  JobTable m_jobs;
  ThreadLauncher m_launcher;
  CheckFailureHandler m_onFailure;

  std::atomic<int> m_runState{Idle};
  std::atomic<std::uint64_t> m_newestSerial{0};
  std::weak_ptr<Run> m_newest;    // window's thread only
  SearchSettings m_lastSettings;  // the fields a refused Start keeps from the previous one

  mutable std::mutex m_threadsLock;
  std::condition_variable m_threadsIdle;
  std::size_t m_activeThreads = 0;
};

}  // namespace kestrune
