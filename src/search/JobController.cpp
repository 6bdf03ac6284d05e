#include "search/JobController.h"

#include <atomic>
#include <memory>
#include <vector>

#include "search/SearchSession.h"

namespace kestrune {
void SweepLivingWorkers(LivingWorkers& living) {
  std::erase_if(living, [](const std::shared_ptr<WorkerSlot>& slot) { return slot->ended.load(); });
}

void EndSearch(const Run& run) {
  if (!run.session.IsNewest(run)) return;
  MainWindow& window = run.session.Window();
  window.SetStopEnabled(false);
  window.SetStartEnabled(true);
}

void RunJobController(const RunPtr& run, std::optional<std::int64_t> candidateCount,
                      const WorkerEntry& worker) {
  SearchSession& session = run->session;
  MainWindow& window = session.Window();
  const SearchSettings& settings = run->settings;
  const std::int64_t types = settings.domainTypeCount;

  std::int64_t total = 0;
  if (!candidateCount || __builtin_mul_overflow(*candidateCount, types, &total)) {
    window.ShowMessage({kCountTooLargeMessage, MessageStyle::WindowWarning});
    return;
  }
  const std::int64_t count = *candidateCount;
  window.SetTotal(total);

  std::int64_t next = settings.startIndex;
  if (next >= count) {
    EndSearch(*run);
    return;
  }

  LivingWorkers living;
  const auto limit = static_cast<std::size_t>(settings.threadCount);
  for (;;) {
    // Read before the sweep: a worker that ends after it wakes the wait below.
    const std::uint64_t seen = run->WakeCount();

    // Fill the free slots.
    bool spawnFailed = false;
    while (next < count && living.size() < limit) {
      auto slot = std::make_shared<WorkerSlot>();
      const std::int64_t index = next;
      const bool started = session.Spawn(run, [run, slot, index, worker] {
        worker(*run, index);
        slot->ended.store(true);
        run->Wake();
      });
      if (!started) {
        spawnFailed = true;
        break;
      }
      living.push_back(std::move(slot));
      ++next;
      window.SetDone(types * next);
    }
    if (spawnFailed && living.empty()) {
      // Nothing is running that could free a thread for the next try.
      window.ShowMessage({kWorkerThreadMessage, MessageStyle::WindowWarning});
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
  EndSearch(*run);
}

}  // namespace kestrune
