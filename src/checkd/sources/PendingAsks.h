#pragma once

// The names the remote source was asked about and has not answered yet, each
// with every callback waiting for it: a second ask for a name already
// waiting joins it, and one answer goes to all. New names wait in an inbox
// for the I/O thread to route them.
//
// Threads: any. Callbacks are called without the lock held, on the thread
// that answers (or, once stopped, on the asking one).

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "checkd/sources/Source.h"

namespace kestrune {

class PendingAsks {
 public:
  // Keeps done until the name is answered; true when it was kept. Once
  // stopped nothing is kept and done is left with the caller.
  bool Add(const std::string& name, AnswerCallback& done);
  // The names added since the last call that nobody waited for before; false
  // once stopped.
  bool TakeNew(std::vector<std::string>& names);
  // Calls every callback waiting for name (none when nobody waits).
  void Answer(const std::string& name, SourceAnswer answer);
  // From now on nothing is kept and TakeNew is false.
  void Stop();
  // Every callback still waiting gets answer.
  void AnswerEveryone(const SourceAnswer& answer);
  // Asks that joined one already waiting for the same name.
  std::uint64_t Merged() const;

 private:
  mutable std::mutex m_lock;
  bool m_stopped = false;
  std::vector<std::string> m_inbox;
  std::unordered_map<std::string, std::vector<AnswerCallback>> m_waiting;
  std::uint64_t m_merged = 0;
};

}  // namespace kestrune
