#include "search/ResultLists.h"

#include <algorithm>

namespace kestrune {

void ResultLists::Record(std::string_view name, std::string_view domainType, int result) {
  const ListId target = ListFor(result);
  ResultRow row{std::string(name), std::string(domainType), result};
  if (m_keepRows.load()) {
    List& list = Of(target);
    std::lock_guard lock(list.lock);
    list.rows.push_back(row);
    if (result <= 0) ++m_failed;
  } else if (result <= 0) {
    ++m_failed;
  }
  if (ResultObserver* observer = m_observer.load()) observer->RowRecorded(target, row);
}

void ResultLists::Clear() {
  std::scoped_lock lock(m_lists[0].lock, m_lists[1].lock);
  for (List& list : m_lists) std::deque<ResultRow>().swap(list.rows);
  m_failed.store(0);
  ++m_generation;
}

std::size_t ResultLists::Count(ListId list) const {
  const List& l = Of(list);
  std::lock_guard lock(l.lock);
  return l.rows.size();
}

std::uint64_t ResultLists::Read(ListId list, std::size_t from, std::size_t maxRows,
                                std::vector<ResultRow>& out) const {
  const List& l = Of(list);
  std::lock_guard lock(l.lock);
  out.clear();
  if (from < l.rows.size()) {
    const std::size_t n = std::min(maxRows, l.rows.size() - from);
    out.assign(l.rows.begin() + static_cast<std::ptrdiff_t>(from),
               l.rows.begin() + static_cast<std::ptrdiff_t>(from + n));
  }
  return m_generation.load();
}

}  // namespace kestrune
