// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/CandidateScope.h"

namespace kestrune {
namespace {

thread_local std::int64_t t_candidate = -1;

}  // namespace

CandidateScope::CandidateScope(std::int64_t index) : m_outer(t_candidate) {
  t_candidate = index;
}

CandidateScope::~CandidateScope() {
  t_candidate = m_outer;
}

std::int64_t CurrentCandidate() {
  return t_candidate;
}

}  // namespace kestrune
