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

// What a host answers for names it does not hold, per TLD.
class NotFoundTemplates {
 public:
  enum class Judgement {
    kMatches,  // the reply has the template's shape: evidence of "free"
    kDiffers,  // it has another shape: proves nothing
    kFailed,   // the last random name under this TLD did not get a "not found"
    kUnknown,  // no template for this TLD yet
  };

  // The random name's reply was a "not found" with this shape.
  void Learn(const std::string& tld, std::string shape, pacing::TimePoint now);
  // The random name's reply was not a "not found" (a domain object, a
  // reserved note, a reply not understood).
  void Fail(const std::string& tld, pacing::TimePoint now);

  Judgement Judge(const std::string& tld, std::string_view shape) const;
  // Whether the TLD's template is missing or older than maxAge.
  bool Stale(const std::string& tld, pacing::TimePoint now, pacing::Duration maxAge) const;

  struct Entry {
    bool failed = false;
    std::string shape;
    pacing::TimePoint learnedAt{};
  };
  const std::map<std::string, Entry, std::less<>>& Entries() const { return m_byTld; }

 private:
  std::map<std::string, Entry, std::less<>> m_byTld;
};

// The marker that stands for the name asked in a shape.
inline constexpr std::string_view kShapeName = "{name}";

}  // namespace kestrune
