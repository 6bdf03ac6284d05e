// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/ResultLists.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

namespace {

// Names are short; a block holds tens of thousands of them. A name longer
// than a block gets a block of its own size.
constexpr std::size_t kNameBlockBytes = 256 * 1024;

}  // namespace

std::uint32_t ResultLists::List::EvidenceNumber(std::string_view name, std::string_view domainType,
                                                std::string_view text) {
  if (text.empty()) return 0;
  // "abc.com is registered (...)", "127.0.0.1:8210 cannot settle abc.xyz
  // (...)": the domain is the row's own, and the rest is what many rows
  // share. It is kept as one marker byte, which no reason text holds.
  std::uint32_t elided = 0;
  // Declared outside the if because text may view it until the end of the function.
  std::string shared;
  const std::string domain = std::string(name) + "." + std::string(domainType);
  // Only the first occurrence is replaced. A text that already holds the marker byte is kept
  // whole, since CopyOut would take that byte for the domain.
  if (const std::size_t at = text.find(domain);
      at != std::string_view::npos && text.find(kDomainMark) == std::string_view::npos) {
    shared.reserve(text.size() - domain.size() + 1);
    shared.append(text.substr(0, at)).push_back(kDomainMark);
    shared.append(text.substr(at + domain.size()));
    text = shared;
    elided = kEvidenceElided;
  }
  if (const auto it = evidenceNumbers.find(text); it != evidenceNumbers.end()) {
    return elided | (it->second + 1);
  }
  // Numbers below the elision bit only; past that (two billion distinct
  // texts) a row keeps none.
  if (evidence.size() >= kEvidenceElided - 1) return 0;
  const auto number = static_cast<std::uint32_t>(evidence.size());
  evidence.emplace_back(text);
  // The key must view the stored string, not text, which may point into the local shared.
  evidenceNumbers.emplace(evidence.back(), number);
  return elided | (number + 1);
}

// The caller holds the list's lock.
void ResultLists::List::Append(std::string_view name, std::string_view domainType, int result,
                               std::string_view evidenceText) {
  // A name never spans two blocks: with 4 bytes left, a 10-byte name opens a new block and the 4
  // stay unused.
  if (blocks.empty() || lastBlockSize - lastBlockUsed < name.size()) {
    lastBlockSize = std::max(kNameBlockBytes, name.size());
    blocks.push_back(std::make_unique_for_overwrite<char[]>(lastBlockSize));
    lastBlockUsed = 0;
  }
  std::uint32_t type = 0;
  if (const auto it = typeNumbers.find(domainType); it != typeNumbers.end()) {
    type = it->second;
  } else {
    type = static_cast<std::uint32_t>(types.size());
    types.emplace_back(domainType);
    // This map owns copies of its keys, so types may reallocate as it grows.
    typeNumbers.emplace(types.back(), type);
  }
  const std::uint32_t evidenceNumber = EvidenceNumber(name, domainType, evidenceText);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!name.empty()) std::memcpy(blocks.back().get() + lastBlockUsed, name.data(), name.size());
  rows.push_back({static_cast<std::uint32_t>(blocks.size() - 1),
                  static_cast<std::uint32_t>(lastBlockUsed),
                  static_cast<std::uint32_t>(name.size()), type, result, evidenceNumber});
  // Advanced only once the row exists; if an earlier step throws, the next name overwrites these
  // bytes.
  lastBlockUsed += name.size();
}

// Reverses Append; the caller holds the list's lock.
void ResultLists::List::CopyOut(const PackedRow& row, ResultRow& out) const {
  out.name.assign(blocks[row.block].get() + row.offset, row.length);
  out.domainType = types[row.type];
  out.result = row.result;
  out.evidence.clear();
  if (row.evidence == 0) return;
  // 0x80000001 loses its top bit and then 1, giving index 0.
  const std::string& text = evidence[(row.evidence & ~kEvidenceElided) - 1];
  const std::size_t mark = row.evidence & kEvidenceElided ? text.find(kDomainMark) : text.npos;
  if (mark == std::string::npos) {
    out.evidence = text;
    return;
  }
  // Rebuilt from out.name and out.domainType, so both must be filled in before this.
  out.evidence.append(text, 0, mark).append(out.name).append(".").append(out.domainType);
  out.evidence.append(text, mark + 1);
}

// Swapping with empty containers gives the memory back, where clear() would keep a vector's
// capacity.
void ResultLists::List::Reset() {
  std::deque<PackedRow>().swap(rows);
  std::vector<std::unique_ptr<char[]>>().swap(blocks);
  lastBlockSize = lastBlockUsed = 0;
  std::vector<std::string>().swap(types);
  typeNumbers.clear();
  evidenceNumbers.clear();
  std::deque<std::string>().swap(evidence);
}

void ResultLists::Record(std::string_view name, std::string_view domainType, int result,
                         std::string_view evidence) {
  const ListId target = ListFor(result);
  if (m_keepRows.load()) {
    List& list = Of(target);
    std::lock_guard lock(list.lock);
    list.Append(name, domainType, result, evidence);
    // Counted under the list's lock, so Clear cannot fall between a kept row and its count.
    if (result <= 0) ++m_failed;
  } else if (result <= 0) {
    ++m_failed;
  }
  // The list's lock is already released here, so an observer may read the lists from its callback
  // without deadlocking.
  if (ResultObserver* observer = m_observer.load()) {
    observer->RowRecorded(target, ResultRow{std::string(name), std::string(domainType), result,
                                            std::string(evidence)});
  }
}

void ResultLists::CandidateWithoutRows(std::int64_t candidate) {
  if (ResultObserver* observer = m_observer.load()) observer->CandidateWithoutRows(candidate);
}

void ResultLists::Clear() {
  // Holding both locks makes the change whole for readers: neither list can be seen emptied under
  // the old generation.
  std::scoped_lock lock(m_lists[0].lock, m_lists[1].lock);
  for (List& list : m_lists) list.Reset();
  m_failed.store(0);
  ++m_generation;
}

std::size_t ResultLists::Count(ListId list) const {
  const List& l = Of(list);
  std::lock_guard lock(l.lock);
  return l.rows.size();
}

std::size_t ResultLists::CountIn(ListId list, std::uint64_t& generation) const {
  const List& l = Of(list);
  std::lock_guard lock(l.lock);
  // Clear bumps the generation while it holds both locks, so the two agree.
  generation = m_generation.load();
  return l.rows.size();
}

std::uint64_t ResultLists::Read(ListId list, std::size_t from, std::size_t maxRows,
                                std::vector<ResultRow>& out) const {
  const List& l = Of(list);
  std::lock_guard lock(l.lock);
  out.clear();
  if (from < l.rows.size()) {
    // With 10 rows, from 8 and maxRows 5, this copies 2; a start at or past the end leaves out
    // empty.
    const std::size_t n = std::min(maxRows, l.rows.size() - from);
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) l.CopyOut(l.rows[from + i], out[i]);
  }
  return m_generation.load();
}

bool ResultLists::ReadRow(ListId list, std::size_t index, std::uint64_t generation,
                          ResultRow& out) const {
  const List& l = Of(list);
  std::lock_guard lock(l.lock);
  // Compared under the lock, so an index taken before a Clear cannot fetch a row of the next
  // search.
  if (m_generation.load() != generation || index >= l.rows.size()) return false;
  l.CopyOut(l.rows[index], out);
  return true;
}

}  // namespace kestrune
