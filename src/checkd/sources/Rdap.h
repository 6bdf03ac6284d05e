// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// RDAP: where to ask about a name (the IANA bootstrap snapshot plus our own
// additions file) and what a server's reply proves. The exchange itself is
// RdapExchange's; everything here is plain data and pure functions.

#include <chrono>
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

// One RDAP service: a base URL serving one or more TLDs.
struct RdapServer {
  std::string baseUrl;               // ends in "/"; the query is baseUrl + "domain/" + name
  std::string host;                  // the pacing key: "rdap.example" or "127.0.0.1:8080"
  bool trust404 = true;              // whether its RDAP 404 may mean "free"
  std::optional<pacing::Rate> rate;  // from the servers file; --rate wins
  std::string canaryName;            // a name known to be registered, if configured

  // A line of the additions file after its TLD list: "URL [trust404=yes|no]
  // [rate=R[/BURST]] [canary=NAME]". Null with why when it is not sound.
  static std::shared_ptr<RdapServer> FromWords(const std::vector<std::string>& words,
                                               std::string& why);
};

// Checks an endpoint URL: https://, or http:// on a loopback address only
// (the tests' fakes); no user, query or fragment. Fills host (with ":port"
// when the port is not the scheme's own). False with a reason otherwise.
bool CheckEndpointUrl(const std::string& url, std::string* host, std::string* error);

// Whether host (as CheckEndpointUrl gives it, maybe bracketed v6) is a
// literal loopback address.
bool IsLoopbackHost(std::string_view host);

// TLD → RDAP server: the IANA bootstrap registry, then the additions file
// (LoadServers: "TLD[,TLD…] URL [trust404=yes|no] [rate=R[/BURST]]
// [canary=NAME]"), whose lines replace the bootstrap's entries.
class RdapDirectory : public ServerDirectory<RdapServer> {
 public:
  // The IANA registry (dns.json). Services whose every URL is refused by
  // CheckEndpointUrl (plain http:// on the Internet) are left out; their TLDs
  // have no RDAP server here.
  bool LoadBootstrap(std::string_view json, std::string* error);
  bool LoadBootstrapFile(const std::string& path, std::string* error);
  // The bootstrap's publication date ("2026-01-30T00:00:01Z"), empty if none.
  const std::string& Publication() const { return m_publication; }

 private:
  std::string m_publication;
};

// The bundled IANA snapshot, built into the program (data/rdap/dns.json).
std::string_view BundledRdapBootstrap();
// Its publication date.
std::string BundledRdapPublication();

// One HTTP exchange as the fetcher saw it.
struct HttpReply {
  enum class Transport {
    kComplete,   // a whole reply arrived
    kTimedOut,   // connecting or the whole exchange took too long
    kConnect,    // refused, unreachable, name not resolved
    kTls,        // handshake or certificate failure
    kTruncated,  // the peer closed before the announced length
    kTooLong,    // the body passed the limit (1 MiB)
    kOther,      // any other failure
  };
  Transport transport = Transport::kComplete;
  std::string transportText;  // the library's words for a failure
  // With kConnect: the name did not resolve, or the system's error of the
  // connection (ECONNREFUSED, ENETUNREACH…), 0 when unknown.
  bool unresolved = false;
  int osError = 0;
  long status = 0;  // HTTP status, with kComplete
  std::string contentType;
  std::string retryAfter;  // the Retry-After header as sent
  std::string location;    // the Location header as sent
  std::string body;
};

// Largest RDAP body read.
constexpr std::size_t kRdapBodyLimit = 1 << 20;

// What an RDAP reply shows about a name, before the host's trust is weighed.
struct RdapVerdict {
  enum class Kind {
    kFound,      // 200 with a domain object for this very name
    kReserved,   // reserved / not-available wording
    kNotFound,   // a 404 shaped like a "not found": empty, or an error object
                 // whose errorCode (if any) is 404; its shape decides
    kBusy,       // try later: 429, 5xx, time-out, transport or parse failure
    kUnsettled,  // the reply proves nothing and asking again will not help
    kRedirect,   // 3xx to this very query (case or escaping differs): follow redirectUrl
  };
  Kind kind = Kind::kUnsettled;
  std::string reason;  // short English words, no host
  int retryAfterSeconds = 0;
  pacing::HostOutcome outcome = pacing::HostOutcome::kAnswered;
  std::optional<pacing::Duration> pause;  // the host's own wish with a 429
  std::string redirectUrl;
  // With kNotFound: the reply's shape (NotFoundShape of its media type and
  // body), what the reply was ("RDAP 404, empty body"), and whether it
  // carries reserved wording anywhere, in any of the languages we know.
  std::string shape;
  std::string described;
  bool reservedWording = false;
  // With kFound: what the domain object says of the registration.
  RegistrationDetails details;
};

// The URL of the domain query for name on the service at baseUrl.
std::string RdapQueryUrl(std::string_view baseUrl, std::string_view name);

// The reply to the domain query for name on the service at baseUrl. A
// redirect is followed only when it points at that very query; a 404 counts
// only as the reply to it.
RdapVerdict ClassifyRdapReply(const HttpReply& reply, std::string_view name,
                              std::string_view baseUrl, std::chrono::system_clock::time_point now);

// Why a connection to a registry's server failed, in a user's words: "the
// network is unreachable", "the registry's address does not resolve"…
std::string ConnectFailureWords(bool unresolved, int osError);

// Retry-After as seconds from now: delta-seconds or an HTTP date. Nothing
// when absent or unreadable; a date in the past is 0.
std::optional<long> ParseRetryAfter(std::string_view value,
                                    std::chrono::system_clock::time_point now);

// Whether text carries "reserved" / "not available for registration" wording
// (case ignored; "All rights reserved" does not count).
bool HasReservedWording(std::string_view text);
// The same, and the words registries use for it in other languages
// ("保留", "gesperrt"…). Used only where the choice is between "reserved"
// and "unknown", never to let a reply through.
bool HasReservedWordingInAnyLanguage(std::string_view text);

}  // namespace kestrune
