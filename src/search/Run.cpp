// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/Run.h"

#include "check/CheckDomain.h"
#include "search/SearchSession.h"

namespace kestrune {

void Run::Wake() {
  {
    std::lock_guard lock(m_wakeLock);
    ++m_wakeCount;
  }
  m_wake.notify_all();
}

void Run::WaitForWake(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_wakeLock);
  m_wake.wait_for(lock, timeout, [&] { return m_wakeCount.load() != seen; });
}

bool Run::PauseUnlessStopped(std::chrono::milliseconds duration) const {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  std::unique_lock lock(m_wakeLock);
  // Stop sets the flag before it wakes the run, under this lock: the flag is
  // seen either here or after the wake. Other wakes (workers ending) only
  // make the wait look again.
  return !m_wake.wait_until(lock, deadline, [this] { return stopRequested.load(); });
}

void Run::TellServiceState(bool reachable, ConnectCause cause) const noexcept {
  if (stopRequested.load() || !core.IsNewest(*this)) return;
  try {
    core.Window().ShowServiceState({core.CheckConfig().host, reachable, cause});
  } catch (...) {
    // A notice that cannot be shown must not fail the check that found it.
  }
}

int CheckForRun(const Run& run, std::string_view qualifiedName, std::string& failureReason,
                std::string* answerText) {
  BusyWait wait;
  wait.pause = [&run](std::chrono::milliseconds duration) {
    return run.PauseUnlessStopped(duration);
  };
  wait.stopped = [&run] { return run.stopRequested.load(); };
  wait.watch = &run.serviceWatch;
  wait.busy = [&run](const std::string& said) {
    if (run.stopRequested.load() || run.busyTold.exchange(true)) return;
    try {
      run.core.Window().ShowServiceBusy(said);
    } catch (...) {
      // A notice that cannot be shown must not fail the check.
    }
  };
  try {
    return CheckDomain(qualifiedName, run.core.CheckConfig(), &failureReason, wait, answerText);
  } catch (const std::exception& e) {
    failureReason = std::string("the check failed inside this program: ") + e.what();
  } catch (...) {
    failureReason = "the check failed inside this program";
  }
  return CheckAborted;
}

}  // namespace kestrune
