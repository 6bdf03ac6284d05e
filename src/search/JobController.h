#pragma once

// The controller that every search but the single-name one runs: it hands the
// candidate indexes from the run's start index up to the count to worker
// threads, one thread per candidate, at most threadCount alive at once, shows
// progress, honours Stop, and hands Start back when the search is over.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "search/Run.h"

namespace kestrune {

// A worker: forms the candidate of one index and checks and records it.
using WorkerEntry = std::function<void(const Run& run, std::int64_t index)>;

inline constexpr const char* kCountTooLargeMessage = "候选域名数量超出范围,无法运行啊！";
inline constexpr const char* kWorkerThreadMessage = "无法创建线程,搜索已结束！";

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

// One started worker as the controller tracks it; the worker's thread sets
// `ended` as its last act.
struct WorkerSlot {
  std::atomic<bool> ended{false};
};
using LivingWorkers = std::vector<std::shared_ptr<WorkerSlot>>;

// Looks at every living worker once, in start order, and drops those that
// have ended; the others keep their order.
void SweepLivingWorkers(LivingWorkers& living);

}  // namespace kestrune
