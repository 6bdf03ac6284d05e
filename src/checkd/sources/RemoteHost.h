// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the remote source keeps about each registry host (its pace, its
// canary, how it says "not found" per TLD, the replies that wait for those,
// the counts of its replies for the status figures) and about each query or
// probe sent to one. Plain records; what the replies mean is decided in
// RemoteLookup.
//
// Threads: one owner (the remote source's I/O thread).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkd/pacing/Canary.h"
#include "checkd/pacing/HostPacer.h"
#include "checkd/sources/NotFoundTemplate.h"
#include "checkd/sources/Rdap.h"
#include "checkd/sources/RdapExchange.h"
#include "checkd/sources/RemoteFigures.h"
#include "checkd/sources/Source.h"
#include "checkd/sources/Whois.h"
#include "checkd/sources/WhoisExchange.h"

namespace kestrune {

enum class Protocol { kRdap, kWhois };

// The TLD part a server is chosen by: everything after the first label.
std::string ServedTld(std::string_view name);

// An answer of the remote source; a 212 always says when to ask again.
// evidence: the group's text, the host's ("rdap rdap.example") or the
// service's own ("service") when no host was asked.
SourceAnswer RemoteAnswer(int code, std::string reason, std::string source, std::string evidence,
                          int retryAfter = 0);

// What an exchange shows, whichever protocol carried it.
enum class Evidence { kFound, kReserved, kNotFound, kBusy, kUnsettled };

struct Finding {
  Evidence evidence = Evidence::kUnsettled;
  std::string why;
  int retryAfter = 0;
  // With kNotFound: the reply's shape, what it was, and what it carries.
  std::string shape;
  std::string described;
  bool reservedWording = false;
  bool limitWording = false;
  bool shortReply = false;
  // With kFound: what the reply says of the registration.
  RegistrationDetails details;
};

// What each protocol's verdict shows.
Finding FindingOf(RdapVerdict verdict);
Finding FindingOf(WhoisVerdict verdict);

// The servers a query or probe is asked of. One host may serve several,
// under other paths (RDAP) or with other TLDs; each query keeps its own.
struct Servers {
  std::shared_ptr<const RdapServer> rdap;
  std::shared_ptr<const WhoisServer> whois;
};

// A "not found" reply that waits for its host's template or canary round
// before it can be judged.
struct ParkedNotFound {
  std::string name;
  Servers servers;
  Finding finding;
};

struct RemoteHost {
  RemoteHost(Protocol protocol, std::string key, pacing::Rate rate, int connections,
             pacing::Duration maxWait, pacing::Duration canaryInterval, pacing::TimePoint now,
             std::uint64_t seed);

  // "rdap" or "whois": the source named in answers.
  std::string ProtocolName() const;
  // "rdap rdap.example": the evidence group's source item of its answers.
  std::string Where() const;
  // The answer for a name while the host fails its canary.
  SourceAnswer Untrusted() const;

  // A reply of either protocol, counted by its kind.
  void Count(const HttpReply& reply);
  void Count(const WhoisReply& reply, const WhoisVerdict& verdict);
  // The last exchange ended so, and why in a user's words.
  void NoteOutcome(pacing::HostOutcome outcome, const std::string& why, pacing::TimePoint now);

  // Why a query left the queue unasked, in a user's words: the failure that
  // holds the host back when there is a recent one (within twice maxWait),
  // else how long its turn is still away.
  std::string WhyStillWaiting(const pacing::ExpiredJob& expired, pacing::TimePoint now,
                              pacing::Duration maxWait) const;
  // A fair guess at when the host's probes will have been answered: the
  // queries ahead of them at the host's current pace, and a little more.
  int SecondsUntilChecked() const;

  // canaries: whether canaries run at all.
  RemoteHostFigures Figures(pacing::TimePoint now, bool canaries) const;

  Protocol protocol;
  std::string key;  // the pacing key: "rdap.example", "whois.nic.io:4343"
  pacing::HostPacer pacer;
  pacing::Canary canary;
  NotFoundTemplates templates;
  std::vector<ParkedNotFound> parked;
  std::uint64_t queries = 0;  // ordinary queries routed here

 private:
  std::uint64_t m_ok2xx = 0;
  std::uint64_t m_notFound404 = 0;
  std::uint64_t m_limited429 = 0;
  std::uint64_t m_failed5xx = 0;
  std::uint64_t m_otherReplies = 0;
  std::uint64_t m_transportFailures = 0;
  // The last time the host could not be reached or failed, and why: a query
  // that then waits past --max-wait is told that, not merely that its turn
  // did not come.
  std::string m_lastFailure;
  pacing::TimePoint m_lastFailureAt{};
};

// A probe asks about a name known to be registered or a random one, in pairs
// under one TLD: the pair of a canary round, or one sent only to learn the
// TLD's "not found" (NotFoundTemplates).
enum class Probe { kNone, kRegistered, kRandom };

// A query or a probe, from the moment it is routed to a host until it is
// concluded.
struct Job {
  std::uint64_t id = 0;
  std::string name;
  RemoteHost* host = nullptr;
  Servers servers;
  Probe probe = Probe::kNone;
  bool round = false;          // a probe of the host's canary round
  bool feedsTemplate = false;  // a probe of the pair that learns checkTld's template
  std::string checkTld;        // the TLD a probe checks
  int redirects = 0;           // RDAP redirects followed to this very query
  // The exchange under way, of the host's protocol; none while queued.
  std::unique_ptr<RdapExchange> rdap;
  std::unique_ptr<WhoisExchange> whois;

  bool Started() const { return rdap || whois; }
};

}  // namespace kestrune
