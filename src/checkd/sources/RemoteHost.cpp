// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/RemoteHost.h"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

// Either protocol's verdict kind as evidence; an RDAP redirect that was not
// followed proves nothing.
template <typename Kind>
Evidence EvidenceOf(Kind kind) {
  // Works for both verdict types because their Kind enums share these enumerator names. Whatever
  // is not matched here falls through to kUnsettled, so a new kind proves nothing until it gets
  // its own line.
  if (kind == Kind::kFound) return Evidence::kFound;
  if (kind == Kind::kReserved) return Evidence::kReserved;
  if (kind == Kind::kNotFound) return Evidence::kNotFound;
  if (kind == Kind::kBusy) return Evidence::kBusy;
  return Evidence::kUnsettled;
}

// What both protocols' verdicts carry.
template <typename Verdict>
Finding CommonFinding(Verdict& verdict) {
  // Moves the reason, shape and details out of the verdict, so a caller may afterwards use only
  // the members not taken here, as the FindingOf overloads do.
  Finding finding;
  finding.evidence = EvidenceOf(verdict.kind);
  finding.why = std::move(verdict.reason);
  finding.retryAfter = verdict.retryAfterSeconds;
  finding.shape = std::move(verdict.shape);
  finding.reservedWording = verdict.reservedWording;
  finding.details = std::move(verdict.details);
  return finding;
}

}  // namespace

// Cuts after the first dot, not the last: "example.co.uk" gives "co.uk", and a name without a dot
// is returned whole.
std::string ServedTld(std::string_view name) {
  std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? std::string(name) : std::string(name.substr(dot + 1));
}

SourceAnswer RemoteAnswer(int code, std::string reason, std::string source, std::string evidence,
                          int retryAfter) {
  SourceAnswer answer;
  answer.code = code;
  answer.reason = std::move(reason);
  answer.source = std::move(source);
  answer.evidence = std::move(evidence);
  // Only a busy answer carries a retry time, and it is at least one second: busy with 0 gives 1,
  // while any other code with 30 gives 0.
  answer.retryAfterSeconds = code == kAnswerBusy ? std::max(1, retryAfter) : 0;
  return answer;
}

Finding FindingOf(RdapVerdict verdict) {
  Finding finding = CommonFinding(verdict);
  finding.described = std::move(verdict.described);
  return finding;
}

// A WHOIS verdict's own description is not consulted; the fixed text stands for it. The limit
// wording and short-reply marks are set on this path only.
Finding FindingOf(WhoisVerdict verdict) {
  Finding finding = CommonFinding(verdict);
  finding.described = "WHOIS not-found reply";
  finding.limitWording = verdict.limitWording;
  finding.shortReply = verdict.shortReply;
  return finding;
}

RemoteHost::RemoteHost(Protocol protocol, std::string key, pacing::Rate rate, int connections,
                       pacing::Duration maxWait, pacing::Duration canaryInterval,
                       pacing::TimePoint now, std::uint64_t seed)
    : protocol(protocol),
      key(std::move(key)),
      pacer(rate, connections, maxWait, now, seed),
      canary(canaryInterval) {}

std::string RemoteHost::ProtocolName() const {
  return protocol == Protocol::kRdap ? "rdap" : "whois";
}

std::string RemoteHost::Where() const {
  return ProtocolName() + " " + key;
}

SourceAnswer RemoteHost::Untrusted() const {
  return RemoteAnswer(kAnswerUnsettled,
                      "cannot be settled: " + key + " failed its check with known names",
                      ProtocolName(), Where());
}

// A reply that was cut for being too long still brought a status, so it is counted by that status
// and not as a transport failure. Statuses left over, such as 301 or 403, go to the other replies.
void RemoteHost::Count(const HttpReply& reply) {
  if (reply.transport != HttpReply::Transport::kComplete &&
      reply.transport != HttpReply::Transport::kTooLong) {
    ++m_transportFailures;
  } else if (reply.status >= 200 && reply.status < 300) {
    ++m_ok2xx;
  } else if (reply.status == 404) {
    ++m_notFound404;
  } else if (reply.status == 429) {
    ++m_limited429;
  } else if (reply.status >= 500) {
    ++m_failed5xx;
  } else {
    ++m_otherReplies;
  }
}

// WHOIS has no status codes, so the verdict picks the counter. Not-found is tested before the rate
// limit, and each complete reply that is neither lands in 2xx, even one that settled nothing.
void RemoteHost::Count(const WhoisReply& reply, const WhoisVerdict& verdict) {
  if (reply.transport != WhoisReply::Transport::kComplete) {
    ++m_transportFailures;
  } else if (verdict.kind == WhoisVerdict::Kind::kNotFound) {
    ++m_notFound404;
  } else if (verdict.outcome == pacing::HostOutcome::kRateLimited) {
    ++m_limited429;
  } else {
    ++m_ok2xx;
  }
}

void RemoteHost::NoteOutcome(pacing::HostOutcome outcome, const std::string& why,
                             pacing::TimePoint now) {
  // An answer wipes the failure text but leaves its time, which is harmless because the time is
  // read only while the text is not empty.
  if (outcome == pacing::HostOutcome::kAnswered) {
    m_lastFailure.clear();
    return;
  }
  m_lastFailure = why;
  m_lastFailureAt = now;
}

std::string RemoteHost::WhyStillWaiting(const pacing::ExpiredJob& expired, pacing::TimePoint now,
                                        pacing::Duration maxWait) const {
  const std::string when =
      "; " + key + " is asked again in about " + std::to_string(expired.retryAfterSeconds) + " s";
  // A failure explains the wait only while it is recent: with a maxWait of 10 s, one from 20 s ago
  // is still quoted, one from 21 s ago gives way to the queue text below.
  if (!m_lastFailure.empty() && now - m_lastFailureAt <= 2 * maxWait) {
    return m_lastFailure + when;
  }
  return "waiting for " + key + "'s turn: " + std::to_string(pacer.Waiting()) +
         " queries ahead at " + pacing::DescribeRate({pacer.CurrentRate(), 1}) + when;
}

int RemoteHost::SecondsUntilChecked() const {
  // The floor keeps the division below defined when the pace is zero.
  const double rate = std::max(pacer.CurrentRate(), 0.01);
  // At 1 query per second with 3 waiting and 1 in flight this is 6, so 6 s. An idle host at 0.25
  // per second gives 2 / 0.25 = 8 s. The result is held between 2 and 60 s.
  const double ahead = static_cast<double>(pacer.Waiting() + pacer.InFlight()) + 2;
  return static_cast<int>(std::clamp(std::ceil(ahead / rate), 2.0, 60.0));
}

RemoteHostFigures RemoteHost::Figures(pacing::TimePoint now, bool canaries) const {
  RemoteHostFigures figures;
  figures.host = key;
  figures.protocol = ProtocolName();
  figures.rate = pacing::DescribeRate(pacer.ConfiguredRate());
  figures.currentRate = pacer.CurrentRate();
  figures.queue = pacer.Waiting();
  // Clamped before the cast, since a negative count would turn into a huge unsigned number.
  figures.inFlight = static_cast<std::uint64_t>(std::max(pacer.InFlight(), 0));
  figures.queries = queries;
  figures.ok2xx = m_ok2xx;
  figures.notFound404 = m_notFound404;
  figures.limited429 = m_limited429;
  figures.failed5xx = m_failed5xx;
  figures.otherReplies = m_otherReplies;
  figures.transportFailures = m_transportFailures;
  // Negative once the pause is over, which is why both figures below guard against it. A remaining
  // 0.2 s is shown as 1, so 0 means no pause.
  const double pausedFor = std::chrono::duration<double>(pacer.PausedUntil() - now).count();
  figures.backOffSeconds = pausedFor > 0 ? std::ceil(pausedFor) : 0.0;
  // The pause it is in, then the queries waiting at its current pace.
  figures.waitSeconds =
      std::ceil(std::max(pausedFor, 0.0) +
                static_cast<double>(pacer.Waiting()) / std::max(pacer.CurrentRate(), 0.01));
  figures.canary = canaries ? std::string(canary.Describe()) : "off";
  for (const auto& [tld, entry] : templates.Entries()) {
    // Entries not yet known are left out altogether; a failed one is listed without a shape.
    if (!entry.known) continue;
    if (entry.failed) {
      figures.notFoundReplies[tld] = std::nullopt;
    } else {
      // 157 bytes plus the three dots make 160, and a shape of exactly 160 stays whole. The cut
      // counts bytes and may split a character; RemoteFiguresJson replaces the broken piece when
      // it writes the object.
      figures.notFoundReplies[tld] =
          entry.shape.size() > 160 ? entry.shape.substr(0, 157) + "..." : entry.shape;
    }
  }
  return figures;
}

}  // namespace kestrune
