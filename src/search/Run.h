// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One search from one Start: its own copy of the settings, its own
// per-mode tables and its own stop request. Every job and worker thread holds
// the run alive until it ends, so a newer Start never changes what an older
// worker reads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "check/CheckDomain.h"
#include "search/SearchSettings.h"

namespace kestrune {

class SessionCore;

struct Run {
  Run(std::shared_ptr<SessionCore> owner, std::uint64_t serialNumber, SearchSettings runSettings)
      : core(*owner),
        serial(serialNumber),
        settings(std::move(runSettings)),
        serviceWatch(
            [this](bool reachable, ConnectCause cause) { TellServiceState(reachable, cause); }),
        m_coreOwner(std::move(owner)) {}

  SessionCore& core;           // kept alive by m_coreOwner
  const std::uint64_t serial;  // 1 for the first Start of a session, then counting up
  SearchSettings settings;     // written by Start; the pinyin job sets nameLength before workers
  std::atomic<bool> stopRequested{false};
  // Whether the service can be reached, as this run's checks find it; each
  // run tells its own window anew.
  mutable ServiceWatch serviceWatch;
  // Whether the window was told of a busy answer (once a run).
  mutable std::atomic<bool> busyTold{false};

  // Wakes this run's controller: a worker ended, or Stop was pressed.
  void Wake();
  std::uint64_t WakeCount() const { return m_wakeCount.load(); }
  // Returns once Wake was called after `seen` was read from WakeCount, or
  // after the timeout; uses no processor time while waiting.
  void WaitForWake(std::uint64_t seen, std::chrono::milliseconds timeout) const;
  // A worker's wait between busy answers: returns true after duration, or
  // false at once when Stop is requested (also before or during the wait).
  bool PauseUnlessStopped(std::chrono::milliseconds duration) const;

  // Per-mode tables, filled by the job before its first worker starts and only
  // read after that.
  std::string customSymbols;           // 8-bit, lower-cased; one byte is one symbol
  std::vector<std::string> wordList;   // 8-bit entries
  std::vector<std::string> syllables;  // 8-bit entries

 private:
  // The service watch's changes, for the window: only while this run is the
  // newest and not stopped, when its workers really wait.
  void TellServiceState(bool reachable, ConnectCause cause) const noexcept;

  mutable std::mutex m_wakeLock;
  std::shared_ptr<SessionCore> m_coreOwner;
  mutable std::condition_variable m_wake;
  std::atomic<std::uint64_t> m_wakeCount{0};
};

using RunPtr = std::shared_ptr<Run>;

// One check of a run: waits on busy answers, for a service it cannot reach
// and for a free descriptor until Stop; tells the run's service watch what it
// finds; never throws. After Stop it sends nothing more and answers
// CheckStopped, unless an exchange already on the wire brings the answer. answerText, when given,
// gets the service's words after the answer code (see CheckDomain).
int CheckForRun(const Run& run, std::string_view qualifiedName, std::string& failureReason,
                std::string* answerText = nullptr);

}  // namespace kestrune
