// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The search control of one program instance: Start, Stop, the run state, the
// dispatch from search mode to job, and the bookkeeping of every job and
// worker thread so that a caller can wait for all of them.
//
// Start and Stop run on the window's thread. Jobs and workers run on threads
// of their own made through Spawn; they reach the window only through
// MainWindow and record through ResultLists, both held by the SessionCore
// that every run shares.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
  JobEntry pattern;    // search mode 4, the command line's pattern search
  JobEntry fullNames;  // search mode 5, the command line's list of full names
};

// Starts body on a new thread; false when no thread could be made.
using ThreadLauncher = std::function<bool(std::function<void()> body)>;
// A detached thread at a lower priority than the process's own (nice 10), so
// that a window's thread keeps the processor while rows pour in.
bool LaunchDetachedThread(std::function<void()> body);
// A detached thread at the process's own priority, for a program without a
// window: a search that shares the processor with other programs (the check
// service on the same machine) is then not preempted by each of them as soon
// as it wakes, and the user's own nice value holds for every thread.
bool LaunchDetachedThreadAtProcessPriority(std::function<void()> body);

inline constexpr std::int64_t kMaxRepeatCount = 7;

// The first candidate a search checks when it skips its first resumeCount
// checks, each candidate making domainTypeCount of them (one per domain
// type). A negative count starts with the first candidate.
std::int64_t ResumeStartIndex(std::int64_t resumeCount, std::int64_t domainTypeCount);

// Told about every check whose result is 0 or below, on the worker's thread,
// with the result and a reason in plain English ("cannot connect to
// 127.0.0.1:8210: connection refused").
using CheckFailureHandler = std::function<void(int result, const std::string& reason)>;

// What every job and worker thread of a session reaches: the window, the
// result lists, the check settings, the newest run and the count of living
// threads. Shared: each run holds it, so it lives until the last thread of
// the session has ended, whenever the SearchSession that made it goes.
class SessionCore : public std::enable_shared_from_this<SessionCore> {
 public:
  SessionCore(std::shared_ptr<MainWindow> window, std::shared_ptr<ResultLists> lists,
              CheckServiceConfig checkConfig, ThreadLauncher launcher);
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;

  MainWindow& Window() { return *m_window; }
  ResultLists& Lists() { return *m_lists; }
  const CheckServiceConfig& CheckConfig() const { return m_checkConfig; }

  // Runs body on a new tracked thread that keeps run (and so this core)
  // alive. False when the thread could not be made (nothing is counted then).
  bool Spawn(const RunPtr& run, std::function<void()> body);
  bool WaitIdle(std::chrono::milliseconds timeout);
  std::size_t ActiveThreads() const;

  // True while run is the one the latest Start made.
  bool IsNewest(const Run& run) const { return m_newestSerial.load() == run.serial; }
  // Start: makes the next serial the newest and turns Start off and Stop on,
  // in one step with any ending run's check. Returns the new serial.
  std::uint64_t BeginRun();
  // A run that ends by itself: Stop off and Start on, only if run is still
  // the newest. The check and the button calls happen under the lock that
  // BeginRun takes, so a Start can never fall between them.
  void EndRun(const Run& run);
  // Stop: Stop off and Start on, in order with the calls above.
  void StopButtons();

  RunState State() const { return static_cast<RunState>(m_runState.load()); }
  void SetState(RunState state) { m_runState.store(state); }

  void SetCheckFailureHandler(CheckFailureHandler handler) { m_onFailure = std::move(handler); }
  // Worker's thread: hands a failed check to the handler, if any. Never
  // throws: an exception from the handler is dropped.
  void ReportCheckFailure(int result, const std::string& reason) const noexcept;

 private:
  std::shared_ptr<MainWindow> m_window;
  std::shared_ptr<ResultLists> m_lists;
  CheckServiceConfig m_checkConfig;
  ThreadLauncher m_launcher;
  CheckFailureHandler m_onFailure;

  std::atomic<int> m_runState{Idle};
  std::mutex m_buttonsLock;  // the newest serial's changes and the button calls
  std::atomic<std::uint64_t> m_newestSerial{0};

  mutable std::mutex m_threadsLock;
  std::condition_variable m_threadsIdle;
  std::size_t m_activeThreads = 0;
};

class SearchSession {
 public:
  // The session shares window and lists with its threads: they stay alive
  // until the last job or worker has ended, also when this object and the
  // window that made it are gone.
  SearchSession(std::shared_ptr<MainWindow> window, std::shared_ptr<ResultLists> lists,
                CheckServiceConfig checkConfig, JobTable jobs,
                ThreadLauncher launcher = LaunchDetachedThread);
  // Borrows window and lists: the caller keeps them alive until WaitIdle has
  // returned true, or ends the process.
  SearchSession(MainWindow& window, ResultLists& lists, CheckServiceConfig checkConfig,
                JobTable jobs, ThreadLauncher launcher = LaunchDetachedThread);
  SearchSession(const SearchSession&) = delete;
  SearchSession& operator=(const SearchSession&) = delete;
  // Asks the newest run to stop (nobody else can now) and returns at once;
  // running threads end on their own.
  ~SearchSession();

  // Window's thread. Returns once the job thread was started (or refused).
  void Start();
  void Stop();

  RunState State() const { return m_core->State(); }

  // Waits until no job or worker thread of any run is left; false on time-out.
  bool WaitIdle(std::chrono::milliseconds timeout) { return m_core->WaitIdle(timeout); }
  std::size_t ActiveThreads() const { return m_core->ActiveThreads(); }

  // Set before the first Start; read by workers.
  void SetCheckFailureHandler(CheckFailureHandler handler) {
    m_core->SetCheckFailureHandler(std::move(handler));
  }

  // What the session's threads share; a caller watches it to see them all
  // end. The jobs and workers reach it through their run.
  std::weak_ptr<SessionCore> Core() const { return m_core; }

 private:
  // The job that search mode `mode` starts; null or empty when none.
  const JobEntry* JobFor(int mode, MainWindow& window) const;

  std::shared_ptr<SessionCore> m_core;
  JobTable m_jobs;
  std::weak_ptr<Run> m_newest;    // window's thread only
  SearchSettings m_lastSettings;  // the fields a refused Start keeps from the previous one
};

}  // namespace kestrune
