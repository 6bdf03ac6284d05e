// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/JobController.h"

#include <atomic>
#include <memory>
#include <vector>

#include "platform/CoreMessages.h"
#include "search/SearchSession.h"

namespace kestrune {

void SweepLivingWorkers(LivingWorkers& living) {
  std::erase_if(living, [](const std::shared_ptr<WorkerSlot>& slot) { return slot->ended.load(); });
}

bool WorkerPool::HandToFreeWorker(Task task) {
  {
    std::lock_guard lock(m_lock);
    if (m_free == 0) return false;
    --m_free;
    m_waiting.push_back(std::move(task));
  }
  m_work.notify_one();
  return true;
}

void WorkerPool::Close() {
  {
    std::lock_guard lock(m_lock);
    m_closed = true;
  }
  m_work.notify_all();
}

void WorkerPool::MarkFree() {
  std::lock_guard lock(m_lock);
  ++m_free;
}

bool WorkerPool::NextTask(Task& task) {
  std::unique_lock lock(m_lock);
  m_work.wait(lock, [&] { return !m_waiting.empty() || m_closed; });
  if (m_waiting.empty()) {
    --m_free;  // closed: this worker ends
    return false;
  }
  // Whichever free worker takes it: the count of free workers already went
  // down when the task was queued.
  task = std::move(m_waiting.front());
  m_waiting.pop_front();
  return true;
}

std::size_t WorkerPool::FreeWorkers() const {
  std::lock_guard lock(m_lock);
  return m_free;
}

void EndSearch(const Run& run) {
  run.core.EndRun(run);
}

namespace {

// The body of one worker thread: its first candidate, then every candidate
// the pool hands it, until the pool closes.
std::function<void()> WorkerThread(RunPtr run, std::shared_ptr<WorkerPool> pool, WorkerEntry worker,
                                   WorkerPool::Task first) {
  return [run = std::move(run), pool = std::move(pool), worker = std::move(worker),
          task = std::move(first)]() mutable {
    for (;;) {
      worker(*run, task.index);
      pool->MarkFree();
      task.slot->ended.store(true);
      task.slot.reset();
      run->Wake();
      if (!pool->NextTask(task)) return;
    }
  };
}

// Closes the pool however the controller leaves: free workers end at once,
// busy ones after their candidate.
struct PoolCloser {
  std::shared_ptr<WorkerPool>& pool;
  ~PoolCloser() { pool->Close(); }
};

}  // namespace

void RunJobController(const RunPtr& run, std::optional<std::int64_t> candidateCount,
                      const WorkerEntry& worker) {
  SessionCore& core = run->core;
  MainWindow& window = core.Window();
  const SearchSettings& settings = run->settings;
  const std::int64_t types = settings.domainTypeCount;

  std::int64_t total = 0;
  if (!candidateCount || __builtin_mul_overflow(*candidateCount, types, &total)) {
    window.ShowMessage({Text(CoreMessage::CountTooLarge), MessageStyle::WindowWarning});
    return;
  }
  const std::int64_t count = *candidateCount;
  window.SetTotal(total);

  std::int64_t next = settings.startIndex;
  if (next >= count) {
    EndSearch(*run);
    return;
  }

  auto pool = std::make_shared<WorkerPool>();
  const PoolCloser closer{pool};
  LivingWorkers living;
  const auto limit = static_cast<std::size_t>(settings.threadCount);
  for (;;) {
    // Read before the sweep: a worker that ends after it wakes the wait below.
    const std::uint64_t seen = run->WakeCount();

    // Fill the free slots: a free worker takes the candidate, else a new
    // thread is started for it.
    bool spawnFailed = false;
    while (next < count && living.size() < limit) {
      WorkerPool::Task task{next, std::make_shared<WorkerSlot>()};
      std::shared_ptr<WorkerSlot> slot = task.slot;
      if (!pool->HandToFreeWorker(task) &&
          !core.Spawn(run, WorkerThread(run, pool, worker, std::move(task)))) {
        spawnFailed = true;
        break;
      }
      living.push_back(std::move(slot));
      ++next;
      window.SetDone(types * next);
    }
    if (spawnFailed && living.empty()) {
      // Nothing is running that could free a thread for the next try.
      window.ShowMessage({Text(CoreMessage::WorkerThread), MessageStyle::WindowWarning});
      EndSearch(*run);
      return;
    }

    SweepLivingWorkers(living);

    if (run->stopRequested.load()) {
      // One more look, then the remaining workers are released: they finish
      // their candidate and record their rows on their own.
      SweepLivingWorkers(living);
      return;
    }

    if (next >= count) break;
    if (living.size() >= limit || spawnFailed) run->WaitForWake(seen, kControllerWakeInterval);
  }

  // Drain: Stop no longer matters, every handed-out candidate finishes.
  while (!living.empty()) {
    const std::uint64_t seen = run->WakeCount();
    SweepLivingWorkers(living);
    if (living.empty()) break;
    run->WaitForWake(seen, kControllerWakeInterval);
  }
  pool->Close();
  EndSearch(*run);
}

}  // namespace kestrune
