// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/Whois.h"
#include "checkd/CheckdMessages.h"
#include "checkd/sources/NotFoundTemplate.h"
#include "checkd/sources/Rdap.h"
#include "checkd/sources/ServerList.h"

#include <algorithm>
#include <cctype>

namespace kestrune {
namespace {

bool ContainsAny(const std::string& lowerText, const std::vector<std::string>& needles) {
  for (const std::string& needle : needles) {
    if (!needle.empty() && lowerText.find(LowerAscii(needle)) != std::string::npos) return true;
  }
  return false;
}

// Limit texts heard from many servers, checked on every reply.
const std::vector<std::string>& CommonLimitTexts() {
  static const std::vector<std::string> texts = {
      "limit exceeded",       "exceeded the maximum", "query rate",
      "connection limit",     "rate limit",           "too many",
      "maximum daily",        "try again later",      "quota exceeded",
      "access control limit", "temporarily denied",   "you have been banned",
  };
  return texts;
}

// Reserved wording in a WHOIS reply. Narrower than RDAP's: WHOIS footers
// speak of uses that are "prohibited" or "restricted" in every reply.
bool HasWhoisReservedWording(const std::string& lowerText) {
  static const std::vector<std::string> phrases = {
      "not available for registration",
      "cannot be registered",
      "can not be registered",
      "is reserved",
      "reserved name",
      "reserved domain",
      "registry reserved",
      "reserved list",
      "status: reserved",
      "this domain is unavailable",
  };
  return ContainsAny(lowerText, phrases);
}

bool ValidHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != ':') {
      return false;
    }
  }
  return true;
}

}  // namespace

const WhoisPatterns* FindWhoisPatterns(std::string_view host) {
  std::string key = LowerAscii(host);
  for (const WhoisPatterns& patterns : WhoisPatternTable()) {
    if (patterns.host == key) return &patterns;
  }
  return nullptr;
}

WhoisDirectory::WhoisDirectory() {
  for (const WhoisPatterns& patterns : WhoisPatternTable()) {
    auto server = std::make_shared<WhoisServer>();
    server->host = patterns.host;
    server->key = patterns.host;
    server->patterns = &patterns;
    for (const std::string& tld : patterns.tlds) Serve(tld, server);
  }
}

std::shared_ptr<WhoisServer> WhoisServer::FromWords(const std::vector<std::string>& words,
                                                    std::string& why) {
  auto fail = [&why](std::string reason) {
    why = std::move(reason);
    return nullptr;
  };
  if (words.size() < 2) return fail(ServiceText(CheckdMessage::WhoisServerLineForm));
  auto server = std::make_shared<WhoisServer>();
  std::string hostPort = LowerAscii(words[1]);
  if (!ValidHostName(hostPort)) return fail(ServiceText(CheckdMessage::BadHost, words[1]));
  server->host = hostPort;
  if (std::size_t colon = hostPort.rfind(':'); colon != std::string::npos) {
    std::string port = hostPort.substr(colon + 1);
    server->host = hostPort.substr(0, colon);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return fail(ServiceText(CheckdMessage::BadPort, words[1]));
    }
    server->port = std::stoi(port);
    if (server->port < 1 || server->port > 65535)
      return fail(ServiceText(CheckdMessage::BadPort, words[1]));
  }
  if (server->host.empty() || server->host.find(':') != std::string::npos) {
    return fail(ServiceText(CheckdMessage::BadHost, words[1]));
  }
  server->key =
      server->port == 43 ? server->host : server->host + ":" + std::to_string(server->port);
  std::string patternsHost = server->host;
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string& option = words[i];
    if (std::optional<bool> read = ReadSharedServerOption(option, *server, why)) {
      if (!*read) return nullptr;
    } else if (option.rfind("patterns=", 0) == 0) {
      patternsHost = LowerAscii(option.substr(9));
    } else {
      return fail(ServiceText(CheckdMessage::UnknownServerOption, option));
    }
  }
  server->patterns = FindWhoisPatterns(patternsHost);
  if (server->patterns == nullptr) {
    return fail(ServiceText(CheckdMessage::NoWhoisPatterns, patternsHost));
  }
  return server;
}

WhoisVerdict ClassifyWhoisReply(const WhoisReply& reply, const WhoisPatterns& patterns,
                                std::string_view name) {
  using Kind = WhoisVerdict::Kind;
  using pacing::HostOutcome;
  WhoisVerdict verdict;
  auto set = [&](Kind kind, std::string reason, HostOutcome outcome, int retryAfter = 0) {
    verdict.kind = kind;
    verdict.reason = std::move(reason);
    verdict.outcome = outcome;
    verdict.retryAfterSeconds = retryAfter;
    return verdict;
  };
  switch (reply.transport) {
    case WhoisReply::Transport::kComplete:
      break;
    case WhoisReply::Transport::kTimedOut:
      return set(Kind::kBusy, "the registry's WHOIS server did not answer in time",
                 HostOutcome::kFailed, 10);
    case WhoisReply::Transport::kConnect:
      return set(Kind::kBusy, ConnectFailureWords(reply.unresolved, reply.osError),
                 HostOutcome::kFailed, 10);
    case WhoisReply::Transport::kReset:
      return set(Kind::kBusy, "WHOIS connection reset", HostOutcome::kFailed, 10);
    case WhoisReply::Transport::kTooLong:
      return set(Kind::kUnsettled, "WHOIS reply too long", HostOutcome::kAnswered);
  }
  const std::string text = LowerAscii(reply.text);
  const bool found = ContainsAny(text, patterns.found);
  const bool notFound = ContainsAny(text, patterns.notFound);
  const bool reserved = HasWhoisReservedWording(text) || ContainsAny(text, patterns.reserved);
  const bool limit = ContainsAny(text, patterns.limit) || ContainsAny(text, CommonLimitTexts());
  const bool shortReply = text.size() < patterns.minReply;
  // The server's own words about the name come first: many registries put
  // words such as "too many queries" in a footer of every reply, which says
  // nothing of a limit. A real refusal that also says "not found" has
  // another shape than the server's usual reply, and is caught there.
  if (found && !notFound) {
    set(Kind::kFound, "registered", HostOutcome::kAnswered);
    verdict.details = ParseWhoisDetails(reply.text);
    return verdict;
  }
  if (found && notFound) {
    return set(Kind::kUnsettled, "WHOIS reply says both found and not found",
               HostOutcome::kAnswered);
  }
  if (notFound) {
    set(Kind::kNotFound, "not found", HostOutcome::kAnswered);
    verdict.shape = NotFoundShape(reply.text, name);
    verdict.reservedWording = reserved;
    verdict.limitWording = limit;
    verdict.shortReply = shortReply;
    return verdict;
  }
  if (reserved) return set(Kind::kReserved, "reserved", HostOutcome::kAnswered);
  if (limit) {
    return set(Kind::kBusy, "the registry limited our queries (a WHOIS limit text)",
               HostOutcome::kRateLimited, 300);
  }
  if (shortReply) {
    return set(Kind::kBusy, text.empty() ? "empty WHOIS reply" : "short WHOIS reply",
               HostOutcome::kFailed, 60);
  }
  return set(Kind::kUnsettled, "WHOIS reply not understood", HostOutcome::kAnswered);
}

}  // namespace kestrune
