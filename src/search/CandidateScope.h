// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which candidate the calling worker thread is checking.
//
// A worker records the rows of its candidate on its own thread, one domain
// type after the other, so a row's observer can learn the candidate a row
// belongs to by asking on the recording thread. The command line uses it to
// print rows in candidate order, which makes its resume count exact.

#include <cstdint>

namespace kestrune {

// Marks the calling thread as checking `index` until the scope ends; scopes
// nest (the outer index comes back).
class CandidateScope {
 public:
  explicit CandidateScope(std::int64_t index);
  ~CandidateScope();
  CandidateScope(const CandidateScope&) = delete;
  CandidateScope& operator=(const CandidateScope&) = delete;

 private:
  std::int64_t m_outer;
};

// The index of the candidate the calling thread is checking, or -1 outside
// any CandidateScope (the single-name search, tests).
std::int64_t CurrentCandidate();

}  // namespace kestrune
