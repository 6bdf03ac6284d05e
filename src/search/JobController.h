// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The controller that every search but the single-name one runs: it hands the
// candidate indexes from the run's start index up to the count to the run's
// worker threads, at most threadCount candidates in flight at once, shows
// progress, honours Stop, and hands Start back when the search is over.
//
// Worker threads are long-lived: a worker that has finished its candidate
// waits for the next one, and a new thread is started only when no worker of
// the run is free. Starting and ending an operating-system thread per
// candidate would cost more than a check against a nearby service. The
// workers end when their run's controller ends; those released by Stop end
// once their candidate is done.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "search/Run.h"

namespace kestrune {

// A worker: forms the candidate of one index and checks and records it.
using WorkerEntry = std::function<void(const Run& run, std::int64_t index)>;

// How long a controller waits for a worker's end or Stop before it looks
// again anyway: a safety net, since both wake it at once.
inline constexpr std::chrono::milliseconds kControllerWakeInterval{1000};

// Runs the controller on the calling (job) thread until the search ends or is
// stopped. candidateCount is the number of candidate indexes; nullopt means a
// count beyond the 64-bit range, which is refused with a message.
void RunJobController(const RunPtr& run, std::optional<std::int64_t> candidateCount,
                      const WorkerEntry& worker);

// The end of a search that ran out of candidates: Stop off, Start on, but only
// for the newest run.
void EndSearch(const Run& run);

// One handed-out candidate as the controller tracks it; the worker sets
// `ended` once the candidate is checked and recorded.
struct WorkerSlot {
  std::atomic<bool> ended{false};
};
using LivingWorkers = std::vector<std::shared_ptr<WorkerSlot>>;

// Looks at every living worker once, in start order, and drops those that
// have ended; the others keep their order.
void SweepLivingWorkers(LivingWorkers& living);

// The worker threads of one run and the candidates handed to them. The
// controller hands a candidate to a free worker, or starts a thread for it
// when none is free; Close lets every worker end once no handed-out candidate
// is left waiting.
class WorkerPool {
 public:
  struct Task {
    std::int64_t index = 0;
    std::shared_ptr<WorkerSlot> slot;
  };

  // Controller: queues task for a free worker and wakes it; false (and nothing
  // queued) when every worker is busy.
  bool HandToFreeWorker(Task task);
  // Controller: no more candidates will come.
  void Close();

  // Worker: counts the calling thread free. Called before the worker's slot
  // shows as ended, so that a controller that has seen the slot end also
  // finds the worker free instead of starting another thread.
  void MarkFree();
  // Worker, after MarkFree: waits for the next candidate; false once the pool
  // is closed and no candidate is waiting, when the thread should end.
  bool NextTask(Task& task);

  // Workers counted free now.
  std::size_t FreeWorkers() const;

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_work;
  std::deque<Task> m_waiting;
  std::size_t m_free = 0;  // free workers not yet promised a waiting task
  bool m_closed = false;
};

}  // namespace kestrune
