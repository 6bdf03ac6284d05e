// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the RDAP and WHOIS fuzzers hold a registered reply's details to.

#include <chrono>
#include <string>

#include "checkd/sources/RegistrationDetails.h"

namespace kestrune::fuzz {

// The evidence group a registered answer would carry: nothing in it can end
// the group or the answer, and no value passes its length.
inline bool CleanEvidence(const RegistrationDetails& found) {
  RegistrationDetails details = found;
  MarkDropping(details, "test",
               std::chrono::system_clock::time_point(std::chrono::seconds(1765800000)));
  const std::string text = EvidenceText("src", details);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '(' || c == ')' || c == '<' || c == '>') return false;
  }
  for (const std::string& status : details.status) {
    if (status.size() > kLongestEvidenceValue) return false;
  }
  return details.registrar.size() <= kLongestEvidenceValue;
}

}  // namespace kestrune::fuzz
