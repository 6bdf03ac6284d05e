// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A registry's "not found" is believed only when it is the reply the same
// server gives for a name nobody holds: each host's canary asks about a random
// 30-letter name under a TLD, and the reply, with that name taken out and the
// parts that change from one query to the next masked, is the host's template
// for the TLD. A later "not found" for a real name must have exactly that
// shape. Whatever else a registry puts in the reply — another name, a note that
// the name is reserved, a footer in another language, a duplicate JSON member —
// changes the shape and so is never read as "free", without any list of
// phrases to keep up to date.
//
// Plain data and pure functions; one owner (the remote sources' I/O thread).

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "checkd/pacing/HostPacer.h"

namespace kestrune {

// The shape of a reply about name (a lower-case A-label name): every
// occurrence of the name, in any case and in its A-label or Unicode form,
// becomes one marker; runs of hexadecimal characters that hold a digit
// (counters, dates, times, query ids) become "#"; English day and month names
// become "@"; runs of white space become one space, and the ends are trimmed.
std::string NotFoundShape(std::string_view reply, std::string_view name);

// What a host answers for names it does not hold, per TLD. A TLD's template
// is learnt from a pair of probes sent together: a name known to be
// registered under it must be found (a host answering "not found" to every
// name of a TLD, a stale or wrong endpoint, fails here), and a random name's
// reply must be a "not found", whose shape becomes the template.
class NotFoundTemplates {
 public:
  enum class Judgement {
    kMatches,  // the reply has the template's shape: evidence of "free"
    kDiffers,  // it has another shape: proves nothing
    kFailed,   // the TLD's last pair of probes failed
    kUnknown,  // no template for this TLD yet
  };
  enum class Probe { kKnown, kRandom };
  enum class Outcome { kPassed, kFailed, kInconclusive };

  // A pair of probes for tld is sent now.
  void Begin(const std::string& tld, pacing::TimePoint now);
  // Whether a pair for tld is under way.
  bool Pending(const std::string& tld) const;
  // One probe of the pair came back; shape with the random name's kPassed.
  // When both have, the TLD's template is learnt (both passed), marked
  // failed (one failed) or left as it was (one proved nothing).
  void Answered(const std::string& tld, Probe probe, Outcome outcome, std::string shape,
                pacing::TimePoint now);

  Judgement Judge(const std::string& tld, std::string_view shape) const;
  // Whether a new pair should be sent: the TLD's template is missing or older
  // than maxAge, no pair is under way, and the last began a few seconds ago
  // at least (a pair that proved nothing is not sent again with every query).
  bool Stale(const std::string& tld, pacing::TimePoint now, pacing::Duration maxAge) const;

  static constexpr pacing::Duration kRetryAfterInconclusive = std::chrono::seconds(5);

  struct Entry {
    bool known = false;  // a pair has settled: shape or failed holds
    bool failed = false;
    std::string shape;
    pacing::TimePoint learnedAt{};
    // The pair under way, or the last one.
    pacing::TimePoint begunAt{};
    bool begun = false;
    int probesLeft = 0;
    bool anyFailed = false;
    bool anyInconclusive = false;
    std::string newShape;
  };
  const std::map<std::string, Entry, std::less<>>& Entries() const { return m_byTld; }

 private:
  std::map<std::string, Entry, std::less<>> m_byTld;
};

// The marker that stands for the name asked in a shape.
inline constexpr std::string_view kShapeName = "{name}";

}  // namespace kestrune
