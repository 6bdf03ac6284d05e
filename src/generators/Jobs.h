// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The jobs of the candidate-generating search modes. Each runs on the job
// thread Start made: it reads what only it needs from the window (the live
// editor text), fills its run's table, and hands over to the controller.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "generators/NamePattern.h"
#include "generators/SequentialName.h"
#include "search/Run.h"
#include "search/SearchSession.h"

namespace kestrune {

void SequentialJob(SequentialKind kind, const RunPtr& run);
void CustomCharsetJob(const RunPtr& run);
void WordListJob(const RunPtr& run);
void PinyinJob(const RunPtr& run);
// The pinyin search without repeats: a name two runs of syllables spell
// ("xi an" and "xian") is checked once, at its first spelling; the others
// are done without a question or a row.
void UniquePinyinJob(const RunPtr& run);
// The pattern search of the command line: the pattern comes with the job, not
// from the window.
JobEntry PatternJob(NamePattern pattern);

// One fully qualified name of the command line's list, checked as it is. The
// name and type are what its row shows; each name brings its own type, so
// the run's domain types are not used. 8-bit (code page 936) text.
struct FullDomainName {
  std::string query;  // sent to the service as it is
  std::string name;   // the row's name: the query up to its public suffix
  std::string type;   // the row's type: the public suffix
};
using FullNameList = std::vector<FullDomainName>;

// The command line's check of a list of full names (search mode 5): one
// candidate and one row per name, in list order. The list comes with the job.
JobEntry FullNamesJob(FullNameList names);

// The number of checks a Start with the window's present fields would make
// (candidates from the resume count on, times the domain types), worked out
// as the jobs do but without starting anything or asking the service. When
// Start or the job would refuse, `checks` is empty and `refusal` holds the
// message it would show. `pattern` serves the pattern search (mode 4),
// `fullNames` the list of full names (mode 5).
struct CheckCount {
  std::optional<std::int64_t> checks;
  std::string refusal;
};
CheckCount CountChecks(MainWindow& window, const NamePattern* pattern,
                       const FullNameList* fullNames = nullptr);

// Every search mode's job, for the window and the command line.
JobTable DefaultJobTable();

// The names of the window's search mode before any prefix or suffix (its
// cores), made from its present fields as its job makes them: how many
// (nullopt when too many to count) and the name of each index. The single
// search has one core, the typed name; the full-names mode has none here,
// as its names take no prefix, suffix or type. `pattern` serves the pattern
// search.
struct CoreNames {
  std::optional<std::int64_t> count;
  std::function<std::string(std::int64_t index)> name;
};
CoreNames WindowCoreNames(MainWindow& window, const NamePattern* pattern);

// A search with several prefixes and suffixes checks each name of its mode
// (its core) with every prefix and, for each prefix, every suffix, each of
// them with every domain type. Candidate `index` is core
// index / (prefixes x suffixes), then the prefix, then the suffix, in list
// order; with one prefix and one suffix a candidate is its core.
struct AffixedIndex {
  std::int64_t core = 0;
  std::size_t prefix = 0;
  std::size_t suffix = 0;
};
AffixedIndex SplitCandidateIndex(std::int64_t index, std::int64_t prefixes, std::int64_t suffixes);
// The candidates of `cores` names with that many prefixes and suffixes (at
// least one each); nullopt when cores is, or when the count passes the
// 64-bit range.
std::optional<std::int64_t> AffixedCount(std::optional<std::int64_t> cores, std::int64_t prefixes,
                                         std::int64_t suffixes);

}  // namespace kestrune
