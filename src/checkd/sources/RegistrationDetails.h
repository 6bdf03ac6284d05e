// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a registry's reply says about a registered name beyond "it is held":
// the registrar, the creation and expiry dates, the status values, and
// whether the name is dropping (on its way to being released). And the
// evidence group every answer of kestrune-checkd ends in:
//   "rdap rdap.example; registrar Example Inc.; created 1996-05-12;
//    expires 2027-05-11; status clientTransferProhibited"
// Items are separated by "; ", the first is the source, the others follow in
// that order when known. Values are cleaned for it: no ";", "(", ")", "<",
// ">" or control byte (each run of them and of spaces becomes one space), at
// most kLongestEvidenceValue bytes.
//
// Pure functions and plain data; the parsers never trust what they read.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

inline constexpr std::size_t kLongestEvidenceValue = 80;
// The status item stops taking values past this many bytes, so that the
// whole answer stays well inside what a client keeps of it.
inline constexpr std::size_t kLongestStatusItem = 240;

using WallTime = std::chrono::system_clock::time_point;

struct RegistrationDetails {
  std::string registrar;            // cleaned, empty when unknown
  std::string created;              // "YYYY-MM-DD" as the registry dates it, or empty
  std::string expires;              // the same
  std::vector<std::string> status;  // EPP names where the value is one ("redemptionPeriod")
  // When the record last changed, and a deletion the registry dated, each
  // read as the latest moment the registry's words allow (a time without a
  // zone may be as far behind UTC as UTC-12, a bare date lasts all day).
  std::optional<WallTime> lastChanged;
  std::optional<WallTime> deletion;
  // Set by MarkDropping: empty (not dropping), "unknown" or "YYYY-MM-DD".
  std::string dropping;

  bool Empty() const {
    return registrar.empty() && created.empty() && expires.empty() && status.empty();
  }
};

// A value as the evidence group may carry it (see above); longest bytes at
// most, cut at a character boundary.
std::string CleanEvidenceValue(std::string_view value, std::size_t longest = kLongestEvidenceValue);

// A status value in EPP's spelling where it is one of EPP's statuses in any
// case or spacing ("redemption period", "REDEMPTIONPERIOD" → "redemptionPeriod";
// RDAP's "active" is EPP's "ok"); any other value cleaned as it is, with a
// link after it ("… https://icann.org/epp#…") left out. Empty when nothing
// is left.
std::string NormaliseStatus(std::string_view value);
// Adds a status once, in the order met.
void AddStatus(RegistrationDetails& details, std::string_view value);

// A date as registries write them: "2027-05-11", "2027-05-11T04:00:00Z",
// "2003-03-12 10:00:00", "2001. 05. 10.", "03-Jan-2005 10:00:00",
// "Mon Mar 2 2015", "10.02.2025". Nothing when it is none of those.
struct RegistryDate {
  std::string day;  // "YYYY-MM-DD" as written
  WallTime latest;  // the latest moment it can mean (see lastChanged above)
};
std::optional<RegistryDate> ParseRegistryDate(std::string_view text);

// The fields of a WHOIS reply about a registered name: "Registrar:",
// "Sponsoring Registrar:", "Creation Date:", "Registration Time:",
// "Registry Expiry Date:", "Domain Status:", "Updated Date:" and their
// registries' other spellings, "Registrar" sections with a "Name:" or
// "Organization:" line, a "Flags" section of statuses.
RegistrationDetails ParseWhoisDetails(std::string_view text);

// Sets details.dropping when a status says the name is on its way out:
// pending delete (released five days after it began), redemption (thirty
// days under a generic TLD, then the five of pending delete; another
// registry's length is its own: unknown), quarantine (unknown). It began
// when the record last changed; a deletion the registry dates in the future
// is when the name goes, at the earliest. A date that cannot be right (the
// name should already be free, or the change lies ahead) is unknown. tld:
// the name's last label.
void MarkDropping(RegistrationDetails& details, std::string_view tld, WallTime now);

// The evidence group's text without its parentheses: source, then the
// details' items in their order.
std::string EvidenceText(std::string_view source, const RegistrationDetails& details);

}  // namespace kestrune
