// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/JobController.h"

#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/CoreMessages.h"
#include "search/CandidateScope.h"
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

// The body of one worker thread: its first unit, then every unit the pool
// hands it, until the pool closes.
std::function<void()> WorkerThread(RunPtr run, std::shared_ptr<WorkerPool> pool, WorkerEntry worker,
                                   WorkerPool::Task first) {
  return [run = std::move(run), pool = std::move(pool), worker = std::move(worker),
          task = std::move(first)]() mutable {
    for (;;) {
      // The last net: a unit that throws must still end, or the controller
      // would wait for it for ever.
      try {
        worker(*run, task.index);
      } catch (...) {
        run->core.ReportCheckFailure(CheckAborted, "a search thread failed");
      }
      pool->MarkFree();
      task.slot->ended.store(true);
      task.slot.reset();
      run->Wake();
      if (!pool->NextTask(task)) return;
    }
  };
}

// Closes the pool however the controller leaves: free workers end at once,
// busy ones after their unit.
struct PoolCloser {
  std::shared_ptr<WorkerPool>& pool;
  ~PoolCloser() { pool->Close(); }
};

}  // namespace

namespace {

// The exact done figure of a search and the count of answered checks, for
// the window. A candidate counts once its rows are recorded; the figure is
// the first candidate from the start index on that does not, times the
// domain types, and only ever moves forward. Any worker thread.
class CandidateProgress {
 public:
  CandidateProgress(MainWindow& window, std::int64_t first, std::int64_t types)
      : m_window(window), m_firstOpen(first), m_types(types) {}

  void Completed(std::int64_t candidate) {
    std::lock_guard lock(m_lock);
    if (candidate != m_firstOpen) {
      AddAhead(candidate);
      return;
    }
    ++m_firstOpen;
    if (auto first = m_ahead.begin(); first != m_ahead.end() && first->first == m_firstOpen) {
      m_firstOpen = first->second;
      m_ahead.erase(first);
    }
    // Under the lock: two workers never show their figures in the wrong
    // order.
    m_window.SetDone(m_firstOpen * m_types);
  }

  void Answered() { m_window.SetAnswered(++m_answered); }

 private:
  // Adds candidate to the runs of recorded candidates past the first open
  // one, joining it to the runs it touches; m_lock held.
  void AddAhead(std::int64_t candidate) {
    auto next = m_ahead.lower_bound(candidate + 1);
    std::int64_t begin = candidate;
    std::int64_t end = candidate + 1;
    if (next != m_ahead.end() && next->first == end) {
      end = next->second;
      next = m_ahead.erase(next);
    }
    if (next != m_ahead.begin()) {
      if (auto before = std::prev(next); before->second == begin) {
        begin = before->first;
        m_ahead.erase(before);
      }
    }
    m_ahead.emplace(begin, end);
  }

  MainWindow& m_window;
  std::mutex m_lock;
  std::int64_t m_firstOpen;  // the first candidate not recorded yet
  const std::int64_t m_types;
  // Recorded candidates past m_firstOpen, as runs [first, end): a name that
  // waits minutes while thousands after it are answered costs one run.
  std::map<std::int64_t, std::int64_t> m_ahead;
  std::atomic<std::int64_t> m_answered{0};
};

// The answers of the candidates whose checks are in flight. The last check
// of a candidate to end records all of its rows, in type order, when every
// one of them was answered; a check that Stop ended (or that failed inside
// this program) leaves the candidate without rows. Any worker thread.
class CandidateAnswers {
 public:
  explicit CandidateAnswers(int types) : m_types(types) {}

  struct Answer {
    CheckTarget target;
    int result = 0;
    std::string reason;
    std::string evidence;
  };

  // Keeps the answer of check `type` of `candidate`; returns the candidate's
  // answers in type order when this was its last check and all were
  // answered, else nothing.
  std::optional<std::vector<Answer>> Answered(std::int64_t candidate, int type, Answer answer) {
    std::lock_guard lock(m_lock);
    Open& open = Find(candidate);
    open.answers[static_cast<std::size_t>(type)] = std::move(answer);
    return Settle(candidate, open);
  }
  // Check `type` of `candidate` got no answer.
  void Unanswered(std::int64_t candidate) {
    std::lock_guard lock(m_lock);
    Open& open = Find(candidate);
    open.complete = false;
    Settle(candidate, open);
  }

 private:
  struct Open {
    std::vector<Answer> answers;
    int settled = 0;
    bool complete = true;
  };
  Open& Find(std::int64_t candidate) {
    Open& open = m_open[candidate];
    if (open.answers.empty()) open.answers.resize(static_cast<std::size_t>(m_types));
    return open;
  }
  std::optional<std::vector<Answer>> Settle(std::int64_t candidate, Open& open) {
    if (++open.settled < m_types) return std::nullopt;
    std::optional<std::vector<Answer>> whole;
    if (open.complete) whole = std::move(open.answers);
    m_open.erase(candidate);
    return whole;
  }

  const int m_types;
  std::mutex m_lock;
  std::unordered_map<std::int64_t, Open> m_open;
};

// Check `type` of `candidate`: asks the service (unless Stop came first)
// and, when it was the candidate's last check to end and all were answered,
// records the candidate's rows in type order. Worker's thread.
void CheckUnit(const Run& r, std::int64_t candidate, int type, const CheckTargetOf& targetOf,
               CandidateAnswers& answers, CandidateProgress& progress) {
  CandidateAnswers::Answer answer;
  answer.target = targetOf(r, candidate, type);
  if (answer.target.skip) {
    // Left out: done without a question and without a row.
    if (answers.Answered(candidate, type, std::move(answer))) {
      r.core.Lists().CandidateWithoutRows(candidate);
      progress.Completed(candidate);
    }
    return;
  }
  answer.result = CheckForRun(r, answer.target.qualified, answer.reason, &answer.evidence);
  // Stop came before the service said anything about the name.
  if (NothingToRecord(answer.result)) {
    answers.Unanswered(candidate);
    return;
  }
  progress.Answered();
  auto whole = answers.Answered(candidate, type, std::move(answer));
  if (!whole) return;
  // The recording thread says which candidate its rows belong to (the
  // command line prints in candidate order).
  const CandidateScope scope(candidate);
  for (const CandidateAnswers::Answer& row : *whole) {
    if (row.result <= 0) r.core.ReportCheckFailure(row.result, row.reason);
    // An unknown row keeps why: the service's words are in its reason.
    r.core.Lists().Record(row.target.name, row.target.domainType, row.result,
                          row.result > 0 ? row.evidence : row.reason);
  }
  progress.Completed(candidate);
}

// Hands the units of work [first, end) (checks, or whole candidates) to the
// run's workers, at most threadCount at once, until all have ended or Stop.
// Ends the search (Stop off, Start on) when it ran out of units, or when no
// worker thread could be made.
void HandOutUnits(const RunPtr& run, std::int64_t first, std::int64_t end,
                  const WorkerEntry& unit) {
  SessionCore& core = run->core;
  MainWindow& window = core.Window();
  auto pool = std::make_shared<WorkerPool>();
  const PoolCloser closer{pool};
  LivingWorkers living;
  const auto limit = static_cast<std::size_t>(run->settings.threadCount);
  std::int64_t next = first;
  for (;;) {
    // Read before the sweep: a worker that ends after it wakes the wait below.
    const std::uint64_t seen = run->WakeCount();

    // Fill the free slots: a free worker takes the unit, else a new thread
    // is started for it. Nothing new is handed out once Stop is pressed.
    bool spawnFailed = false;
    while (next < end && living.size() < limit && !run->stopRequested.load()) {
      WorkerPool::Task task{next, std::make_shared<WorkerSlot>()};
      std::shared_ptr<WorkerSlot> slot = task.slot;
      if (!pool->HandToFreeWorker(task) &&
          !core.Spawn(run, WorkerThread(run, pool, unit, std::move(task)))) {
        spawnFailed = true;
        break;
      }
      living.push_back(std::move(slot));
      ++next;
    }
    if (spawnFailed && living.empty()) {
      // Nothing is running that could free a thread for the next try.
      window.ShowMessage({Text(CoreMessage::WorkerThread), MessageStyle::WindowWarning});
      EndSearch(*run);
      return;
    }

    SweepLivingWorkers(living);
    // Everything handed out: the drain ends the search, Stop or not.
    if (next >= end) break;

    if (run->stopRequested.load()) {
      // The remaining workers are released: they end once the exchange they
      // have on the wire is over, and ask nothing more.
      SweepLivingWorkers(living);
      return;
    }

    if (living.size() >= limit || spawnFailed) run->WaitForWake(seen, kControllerWakeInterval);
  }

  // Drain: every handed-out unit ends; after a Stop its checks ask nothing
  // new, so this is short.
  while (!living.empty()) {
    const std::uint64_t seen = run->WakeCount();
    SweepLivingWorkers(living);
    if (living.empty()) break;
    run->WaitForWake(seen, kControllerWakeInterval);
  }
  pool->Close();
  EndSearch(*run);
}

// The search's candidates and their total in checks; false (after a message
// or the search's end) when there is nothing to hand out. The total bounds
// every unit of work too: there are as many checks, or fewer candidates.
bool BeginCandidates(const RunPtr& run, std::optional<std::int64_t> candidateCount,
                     std::int64_t* count) {
  MainWindow& window = run->core.Window();
  const std::int64_t types = run->settings.domainTypeCount;
  std::int64_t total = 0;
  if (!candidateCount || __builtin_mul_overflow(*candidateCount, types, &total)) {
    window.ShowMessage({Text(CoreMessage::CountTooLarge), MessageStyle::WindowWarning});
    return false;
  }
  *count = *candidateCount;
  window.SetTotal(total);
  const std::int64_t first = run->settings.startIndex;
  if (first >= *count) {
    EndSearch(*run);
    return false;
  }
  // The figure to resume from, before anything is answered: where this
  // search starts.
  window.SetDone(first * types);
  return true;
}

}  // namespace

CheckTarget TypedCheck(const Run& run, std::string name, int type) {
  CheckTarget check;
  check.domainType = run.settings.domainTypes[static_cast<std::size_t>(type)];
  check.qualified.reserve(name.size() + 1 + check.domainType.size());
  check.qualified.append(name).append(".").append(check.domainType);
  check.name = std::move(name);
  return check;
}

void RunJobController(const RunPtr& run, std::optional<std::int64_t> candidateCount,
                      const WorkerEntry& worker) {
  std::int64_t count = 0;
  if (!BeginCandidates(run, candidateCount, &count)) return;
  const std::int64_t first = run->settings.startIndex;
  auto progress =
      std::make_shared<CandidateProgress>(run->core.Window(), first, run->settings.domainTypeCount);
  HandOutUnits(run, first, count, [worker, progress](const Run& r, std::int64_t index) {
    worker(r, index);
    progress->Completed(index);
  });
}

void RunCheckController(const RunPtr& run, std::optional<std::int64_t> candidateCount,
                        CheckTargetOf target) {
  const int types = run->settings.domainTypeCount;
  std::int64_t count = 0;
  if (!BeginCandidates(run, candidateCount, &count)) return;
  const std::int64_t first = run->settings.startIndex;
  auto progress = std::make_shared<CandidateProgress>(run->core.Window(), first, types);
  auto answers = std::make_shared<CandidateAnswers>(types);
  // Workers may outlive this job thread after a Stop: what they use is
  // shared with them.
  auto targetOf = std::make_shared<const CheckTargetOf>(std::move(target));
  HandOutUnits(run, first * types, count * types,
               [types, progress, answers, targetOf](const Run& r, std::int64_t unit) {
                 const std::int64_t candidate = unit / types;
                 const int type = static_cast<int>(unit % types);
                 // A failure inside this program (a name that cannot be made,
                 // an observer that throws) is reported, and the candidate
                 // stays for the resume figure.
                 try {
                   CheckUnit(r, candidate, type, *targetOf, *answers, *progress);
                 } catch (const std::exception& e) {
                   r.core.ReportCheckFailure(
                       CheckAborted,
                       "candidate " + std::to_string(candidate) + " failed: " + e.what());
                   answers->Unanswered(candidate);
                 } catch (...) {
                   r.core.ReportCheckFailure(CheckAborted,
                                             "candidate " + std::to_string(candidate) + " failed");
                   answers->Unanswered(candidate);
                 }
               });
}

}  // namespace kestrune
