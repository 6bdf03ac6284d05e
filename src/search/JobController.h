// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The controller that every search runs: it hands the checks of the
// candidates from the run's start index up to the count to the run's worker
// threads, at most threadCount checks in flight at once, shows progress,
// honours Stop, and hands Start back when the search is over.
//
// Worker threads are long-lived: a worker that has finished its check waits
// for the next one, and a new thread is started only when no worker of the
// run is free. Starting and ending an operating-system thread per check
// would cost more than a check against a nearby service. The workers end
// when their run's controller ends; those released by Stop end once the
// exchange they have on the wire is over: after Stop no check asks anything.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "search/Run.h"

namespace kestrune {

// A worker: forms the candidate of one index and checks and records it.
using WorkerEntry = std::function<void(const Run& run, std::int64_t index)>;

// What one check of a candidate asks and how its row reads: the name
// (prefix + candidate + suffix), the domain type, and the fully qualified
// name sent to the service. 8-bit text.
struct CheckTarget {
  std::string name;
  std::string domainType;
  std::string qualified;
  // The candidate is left out (a name another candidate spells already):
  // nothing is asked, it gets no row and still counts as done.
  bool skip = false;
};
// The check of candidate `index` with its domain type number `type` (0 to
// domainTypeCount - 1). Called on a worker's thread; may throw, which fails
// the candidate (it gets no row and stays for the resume figure).
using CheckTargetOf = std::function<CheckTarget(const Run& run, std::int64_t index, int type)>;

// The check of `name` with the run's domain type number `type`:
// name + "." + type.
CheckTarget TypedCheck(const Run& run, std::string name, int type);

// How long a controller waits for a worker's end or Stop before it looks
// again anyway: a safety net, since both wake it at once.
inline constexpr std::chrono::milliseconds kControllerWakeInterval{1000};

// Runs the controller on the calling (job) thread until the search ends or is
// stopped. candidateCount is the number of candidate indexes; nullopt means a
// count beyond the 64-bit range, which is refused with a message.
//
// Every check of a candidate (one per domain type) is handed to a worker of
// its own, at most threadCount checks at once, so a candidate's types are
// asked side by side. A candidate's rows are recorded together, in type
// order, once all of its checks are answered; a candidate that Stop cut short
// records none. The done figure is exact: the first candidate (from the
// start index on) whose checks are not all answered and recorded, times the
// domain types. Resuming from it repeats no recorded candidate before it and
// skips no name.
void RunCheckController(const RunPtr& run, std::optional<std::int64_t> candidateCount,
                        CheckTargetOf target);

// The same controller for a worker that does a whole candidate itself: one
// worker per candidate, done when the worker returns. For tests of the
// controller's hand-out.
void RunJobController(const RunPtr& run, std::optional<std::int64_t> candidateCount,
                      const WorkerEntry& worker);

// The end of a search that ran out of candidates: Stop off, Start on, but only
// for the newest run.
void EndSearch(const Run& run);

// One handed-out unit of work (a check, or a whole candidate) as the
// controller tracks it; the worker sets `ended` once it is done.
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
