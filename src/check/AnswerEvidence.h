// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the check service's answer text says about a name, read from the
// parenthesised group that ends it:
//   abc.com is registered (rdap rdap.verisign.com; registrar Example Inc.;
//     created 1996-05-12; expires 2027-05-11; status clientTransferProhibited,
//     serverDeleteProhibited; dropping 2027-01-09)
// The group's items are separated by "; ": the source first, then each field
// the service knows, named by its first word. Pure functions, any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

struct AnswerEvidence {
  std::string source;  // "rdap rdap.verisign.com", "demo data"; empty without a group
  std::optional<std::string> registrar;
  std::optional<std::string> created;  // YYYY-MM-DD
  std::optional<std::string> expires;  // YYYY-MM-DD
  std::vector<std::string> status;     // EPP's words: "redemptionPeriod", …
  // The earliest date the name can become free (YYYY-MM-DD), or "unknown"
  // when it is being deleted but the date cannot be told; empty when the
  // name is not being deleted.
  std::optional<std::string> dropping;
};

// Reads the last "(...)" group of text (8-bit bytes as the service sent them;
// the values come back as the same bytes). A text without a group (an older
// service's) gives every field absent. A field whose value is not of its
// form (a date that is no date, a "dropping" that is neither a date nor
// "unknown") is left absent, and so is a field named twice after the first;
// fields of names this program does not know are skipped.
AnswerEvidence ParseAnswerEvidence(std::string_view text);

// True for "YYYY-MM-DD" with a month of 01–12 and a day of 01–31.
bool IsEvidenceDate(std::string_view text);

}  // namespace kestrune
