// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The names an asynchronous source was asked about and has not answered
// yet, each with every callback waiting for it: a second ask for a name
// already waiting joins it, and one answer goes to all. New names wait in an
// inbox for the source's I/O thread to take them. Result is what the source
// answers (SourceAnswer for the registries).
//
// Threads: any. Callbacks are called without the lock held, on the thread
// that answers (or, once stopped, on the asking one).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrune {

template <typename Result>
class PendingAsks {
 public:
  using Callback = std::function<void(Result result)>;

  // Keeps done until the name is answered; true when it was kept. Once
  // stopped nothing is kept and done is left with the caller.
  bool Add(const std::string& name, Callback& done) {
    std::lock_guard lock(m_lock);
    if (m_stopped) return false;
    auto [entry, fresh] = m_waiting.try_emplace(name);
    entry->second.push_back(std::move(done));
    if (fresh) {
      m_inbox.push_back(name);
    } else {
      ++m_merged;
    }
    return true;
  }

  // The names added since the last call that nobody waited for before; false
  // once stopped.
  bool TakeNew(std::vector<std::string>& names) {
    std::lock_guard lock(m_lock);
    if (m_stopped) return false;
    names.swap(m_inbox);
    return true;
  }

  // Calls every callback waiting for name (none when nobody waits).
  void Answer(const std::string& name, Result result) {
    std::vector<Callback> callbacks;
    {
      std::lock_guard lock(m_lock);
      auto found = m_waiting.find(name);
      if (found == m_waiting.end()) return;
      callbacks = std::move(found->second);
      m_waiting.erase(found);
    }
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
      if (i + 1 == callbacks.size()) {
        callbacks[i](std::move(result));
      } else {
        callbacks[i](result);
      }
    }
  }

  // From now on nothing is kept and TakeNew is false.
  void Stop() {
    std::lock_guard lock(m_lock);
    m_stopped = true;
  }

  // Every callback still waiting gets result.
  void AnswerEveryone(const Result& result) {
    std::unordered_map<std::string, std::vector<Callback>> waiting;
    {
      std::lock_guard lock(m_lock);
      waiting.swap(m_waiting);
      m_inbox.clear();
    }
    for (auto& [name, callbacks] : waiting) {
      for (Callback& done : callbacks) done(result);
    }
  }

  // Asks that joined one already waiting for the same name.
  std::uint64_t Merged() const {
    std::lock_guard lock(m_lock);
    return m_merged;
  }

 private:
  mutable std::mutex m_lock;
  bool m_stopped = false;
  std::vector<std::string> m_inbox;
  std::unordered_map<std::string, std::vector<Callback>> m_waiting;
  std::uint64_t m_merged = 0;
};

}  // namespace kestrune
