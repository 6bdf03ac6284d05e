#include "checkd/sources/PendingAsks.h"

namespace kestrune {

bool PendingAsks::Add(const std::string& name, AnswerCallback& done) {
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

bool PendingAsks::TakeNew(std::vector<std::string>& names) {
  std::lock_guard lock(m_lock);
  if (m_stopped) return false;
  names.swap(m_inbox);
  return true;
}

void PendingAsks::Answer(const std::string& name, SourceAnswer answer) {
  std::vector<AnswerCallback> callbacks;
  {
    std::lock_guard lock(m_lock);
    auto found = m_waiting.find(name);
    if (found == m_waiting.end()) return;
    callbacks = std::move(found->second);
    m_waiting.erase(found);
  }
  for (std::size_t i = 0; i < callbacks.size(); ++i) {
    if (i + 1 == callbacks.size()) {
      callbacks[i](std::move(answer));
    } else {
      callbacks[i](answer);
    }
  }
}

void PendingAsks::Stop() {
  std::lock_guard lock(m_lock);
  m_stopped = true;
}

void PendingAsks::AnswerEveryone(const SourceAnswer& answer) {
  std::unordered_map<std::string, std::vector<AnswerCallback>> waiting;
  {
    std::lock_guard lock(m_lock);
    waiting.swap(m_waiting);
  }
  for (auto& [name, callbacks] : waiting) {
    for (auto& done : callbacks) done(answer);
  }
}

std::uint64_t PendingAsks::Merged() const {
  std::lock_guard lock(m_lock);
  return m_merged;
}

}  // namespace kestrune
