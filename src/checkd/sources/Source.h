// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the sources of kestrune-checkd say about one name. Every source sees
// the name already normalised: lower case, A-labels, a valid registrable name
// ("xn--fiq228c.cn"). Sources know nothing of HTTP framing; the server knows
// nothing of RDAP.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "checkd/sources/RemoteFigures.h"

namespace kestrune {

// The answer codes of the check service.
enum AnswerCode : int {
  kAnswerFree = 210,       // free, on positive evidence
  kAnswerTaken = 211,      // registered, delegated, found or reserved
  kAnswerBusy = 212,       // unknown for now (rate limit, time-out, source failure)
  kAnswerInvalid = 213,    // not a valid domain name
  kAnswerUnsettled = 214,  // no source can settle the name
};

struct SourceAnswer {
  int code = kAnswerUnsettled;  // one of AnswerCode
  // Short English words put after the name: "is registered", "is available:
  // …", "cannot be settled now: …".
  std::string reason;
  int retryAfterSeconds = 0;  // with kAnswerBusy: when asking again may help
  std::string source;         // "registry", "zone", "reserved", "cache", "rdap", "whois"
  // The evidence group after the reason, without its parentheses: where the
  // answer comes from ("zone com", "rdap rdap.example", "cache, whois
  // whois.example"), then what a registry said of the registration
  // (RegistrationDetails.h). Empty: the source alone.
  std::string evidence;
};

// A source that answers at once from memory. Lookup runs on any event-loop
// thread at the same time as others; it returns nothing when the source
// cannot say (the next source is asked).
class LocalSource {
 public:
  virtual ~LocalSource() = default;
  virtual std::optional<SourceAnswer> Lookup(std::string_view name) const = 0;
};

// Called exactly once per Ask, on any thread (usually the source's own I/O
// thread); the receiver carries the answer back to where it is needed.
using AnswerCallback = std::function<void(SourceAnswer answer)>;

// A source that asks the registries themselves (RDAP, WHOIS), paced per
// host. Ask never blocks.
class RemoteSource {
 public:
  virtual ~RemoteSource() = default;
  virtual void Ask(const std::string& name, AnswerCallback done) = 0;
  // Its figures for the status page and /status.json. Any thread.
  virtual RemoteFigures Figures() const = 0;
};

}  // namespace kestrune
