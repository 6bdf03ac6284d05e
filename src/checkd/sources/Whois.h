// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// WHOIS (port 43) for the TLDs that have no RDAP server: which registry
// server to ask, how to ask it, and what its reply proves. The exchange is
// WhoisExchange's; this file is data and pure functions.
//
// Only the registry's own server is asked, and only its own words count: a
// referral to a registrar's server is never followed. "Free" needs the
// server's not-found text, none of its found texts, and a reply of exactly
// the shape the server gives for a random name (see NotFoundTemplate.h): a
// limit text in a footer, another name, a reserved note all change it.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkd/pacing/HostPacer.h"
#include "checkd/sources/RegistrationDetails.h"
#include "checkd/sources/ServerDirectory.h"

namespace kestrune {

// How one registry server speaks. Texts are matched without regard to case.
struct WhoisPatterns {
  std::string host;                   // the key: the server's host name
  std::vector<std::string> tlds;      // the TLDs it serves by default
  std::string queryPrefix;            // sent before the name
  std::string querySuffix = "\r\n";   // sent after the name
  std::vector<std::string> notFound;  // the registry's own "no such name"
  std::vector<std::string> found;     // present only when the name is held
  std::vector<std::string> limit;     // this server's own limit texts
  std::size_t minReply = 16;          // shorter replies prove nothing
  std::vector<std::string> reserved;  // its own words for a name that cannot be registered
};

// Our table, keyed by host.
const std::vector<WhoisPatterns>& WhoisPatternTable();
const WhoisPatterns* FindWhoisPatterns(std::string_view host);

struct WhoisServer {
  std::string host;  // host name or literal address
  int port = 43;
  std::string key;  // the pacing key: "host" or "host:port"
  std::optional<pacing::Rate> rate;
  const WhoisPatterns* patterns = nullptr;  // never null in a directory
  std::string canaryName;                   // a name known to be registered, if configured

  // A line of the servers file after its TLD list: "HOST[:PORT]
  // [rate=R[/BURST]] [patterns=HOST] [canary=NAME]". patterns= names the
  // table entry to use for a server not in the table under its own name.
  // Null with why when it is not sound.
  static std::shared_ptr<WhoisServer> FromWords(const std::vector<std::string>& words,
                                                std::string& why);
};

// TLD → WHOIS server: the table's servers, then the servers files
// (LoadServers), whose lines replace the built-in entries.
class WhoisDirectory : public ServerDirectory<WhoisServer> {
 public:
  WhoisDirectory();
};

// A WHOIS exchange as the I/O loop saw it.
struct WhoisReply {
  enum class Transport { kComplete, kTimedOut, kConnect, kReset, kTooLong };
  Transport transport = Transport::kComplete;
  std::string text;
  // With kConnect: the host name did not resolve, or the system's error of
  // the last address tried (0 when unknown).
  bool unresolved = false;
  int osError = 0;
};

constexpr std::size_t kWhoisReplyLimit = 256 * 1024;

struct WhoisVerdict {
  enum class Kind {
    kFound,      // the server's found texts, none of its not-found texts
    kReserved,   // reserved wording and no not-found text
    kNotFound,   // the server's not-found text and none of its found texts; its shape decides
    kBusy,       // a limit text, an empty or short reply, a transport failure
    kUnsettled,  // anything else
  };
  Kind kind = Kind::kUnsettled;
  std::string reason;
  int retryAfterSeconds = 0;
  pacing::HostOutcome outcome = pacing::HostOutcome::kAnswered;
  // With kNotFound: the reply's shape (NotFoundShape) and what else it
  // carries, for when it differs from the server's usual reply.
  std::string shape;
  bool reservedWording = false;
  bool limitWording = false;
  bool shortReply = false;
  // With kFound: what the reply says of the registration.
  RegistrationDetails details;
};

// A reply to the query for name (lower-case A-labels).
WhoisVerdict ClassifyWhoisReply(const WhoisReply& reply, const WhoisPatterns& patterns,
                                std::string_view name);

}  // namespace kestrune
