// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two result lists: rows of free names and rows of everything else
// (registered names, unrecognised answers and failed checks).
//
// Rows are only ever appended, by worker and job threads, each list behind its
// own lock; only Start clears them. Readers (the window's model, saving, the
// command line) copy rows out under the same lock, so a row is always whole.
//
// A search can record tens of millions of rows, so a list keeps them packed:
// the names back to back in large blocks, each domain type once, and per row
// a small fixed record (where its name is, its type's number, its result,
// its evidence's number). The service's words, and an unknown row's reason,
// are kept once per distinct text, with the row's own domain taken out, so a
// search whose answers all read "NAME is available (demo data)" keeps one
// text.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune {

enum class ListId { Unregistered = 0, Registered = 1 };

struct ResultRow {
  std::string name;        // prefix + candidate + suffix, 8-bit, without "." and type
  std::string domainType;  // 8-bit, as typed
  int result = 0;          // the CheckResult that put the row here
  // The service's words after the answer code, 8-bit as received (the name
  // in code page 936): "abc.com is registered (rdap rdap.verisign.com;
  // registrar Example Inc.; created 1996-05-12)". For an unknown row (result
  // 0 or below), why it is unknown, in plain English: the service's words
  // or the check's own ("cannot connect to 127.0.0.1:8210: connection
  // refused (4 attempts); still not reached after ..."). Empty when nothing
  // was said.
  std::string evidence;
  // The length column: bytes of the 8-bit name.
  std::int64_t Length() const { return static_cast<std::int64_t>(name.size()); }
};

// Told about every row right after it was appended, on the recording thread.
// Implementations must be quick and thread-safe.
class ResultObserver {
 public:
  virtual ~ResultObserver() = default;
  virtual void RowRecorded(ListId list, const ResultRow& row) = 0;
  // Candidate `candidate` is done without a row (left out of the search), on
  // the thread that would have recorded its rows.
  virtual void CandidateWithoutRows(std::int64_t /*candidate*/) {}
};

class ResultLists {
 public:
  // Appends one row to the list the result selects: NotRegistered to the
  // unregistered list, every other value to the registered list, with its
  // evidence (an unknown row's: its reason).
  void Record(std::string_view name, std::string_view domainType, int result,
              std::string_view evidence = {});

  // Tells the observer that a candidate is done without a row.
  void CandidateWithoutRows(std::int64_t candidate);

  // Removes every row of both lists and starts a new generation.
  void Clear();

  std::size_t Count(ListId list) const;

  // Rows recorded since the last Clear whose result is 0 or below: checks
  // that failed or got no answer code. Counted also when rows are not kept.
  std::int64_t FailedCount() const { return m_failed.load(); }

  // Copies at most maxRows rows starting at row `from` into out (replacing its
  // content) and returns the generation they belong to.
  std::uint64_t Read(ListId list, std::size_t from, std::size_t maxRows,
                     std::vector<ResultRow>& out) const;

  // Copies row `index` into out if the lists are still in `generation` and
  // hold that row; false otherwise (out is left alone).
  bool ReadRow(ListId list, std::size_t index, std::uint64_t generation, ResultRow& out) const;

  // The row count of a list and the generation it belongs to, read together.
  std::size_t CountIn(ListId list, std::uint64_t& generation) const;

  // Bumped by every Clear; a reader that sees it change starts over.
  std::uint64_t Generation() const { return m_generation.load(); }

  // Set before the first search; the observer must outlive every search.
  void SetObserver(ResultObserver* observer) { m_observer.store(observer); }

  // With false, rows are only handed to the observer and not kept: for a
  // caller that prints rows and saves nothing, so that a search of billions
  // of names does not fill the memory. Set before the first search.
  void SetKeepRows(bool keep) { m_keepRows.store(keep); }

 private:
  // One row as kept: its name is `length` bytes at `offset` of block `block`.
  struct PackedRow {
    std::uint32_t block;
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t type;  // index into List::types
    std::int32_t result;
    // 0: none; else kEvidenceElided (the row's domain stands in the text
    // as kDomainMark) | 1 + index into List::evidence.
    std::uint32_t evidence;
  };
  static constexpr std::uint32_t kEvidenceElided = 0x80000000u;
  static constexpr char kDomainMark = '\x01';
  struct ViewHash {
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct TypeHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct List {
    mutable std::mutex lock;
    std::deque<PackedRow> rows;
    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t lastBlockSize = 0;  // capacity of blocks.back()
    std::size_t lastBlockUsed = 0;
    std::vector<std::string> types;
    std::unordered_map<std::string, std::uint32_t, TypeHash, std::equal_to<>> typeNumbers;
    // Distinct evidence texts; a deque, so that the map's views stay valid.
    std::deque<std::string> evidence;
    std::unordered_map<std::string_view, std::uint32_t, ViewHash> evidenceNumbers;

    void Append(std::string_view name, std::string_view domainType, int result,
                std::string_view evidenceText);
    std::uint32_t EvidenceNumber(std::string_view name, std::string_view domainType,
                                 std::string_view text);
    void CopyOut(const PackedRow& row, ResultRow& out) const;
    void Reset();
  };
  List& Of(ListId list) { return m_lists[static_cast<int>(list)]; }
  const List& Of(ListId list) const { return m_lists[static_cast<int>(list)]; }

  List m_lists[2];  // [0] unregistered, [1] registered
  std::atomic<std::uint64_t> m_generation{0};
  std::atomic<std::int64_t> m_failed{0};
  std::atomic<ResultObserver*> m_observer{nullptr};
  std::atomic<bool> m_keepRows{true};
};

// The list a result goes to.
inline ListId ListFor(int result) {
  return result == 1 ? ListId::Unregistered : ListId::Registered;
}

}  // namespace kestrune
