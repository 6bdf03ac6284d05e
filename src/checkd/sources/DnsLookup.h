// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The live DNS source of kestrune-checkd: asks the servers of a name's parent
// zone (the TLD's, or a second-level suffix's) for the name's DS records. An
// authoritative NOERROR means the name is in the zone, so registered; nothing
// else settles anything (NXDOMAIN is no proof of "free": names on hold or
// without name servers are absent too), and the name goes on to the next
// source. Each zone's answers are believed only while a random 30-letter name
// under it is NXDOMAIN (a zone with a wildcard says every name exists).
//
// One I/O thread sends every question over UDP, paced per server address
// with the remote sources' pacer, and finds each zone's servers from the
// root with libunbound (or sends everything to one resolver).
//
// Threads: Ask, Figures and Wake may be called from any thread. Every
// callback runs on the I/O thread, exactly once. The destructor stops the
// thread and answers every name still waiting with kFailed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkd/pacing/HostPacer.h"
#include "checkd/sources/Source.h"

namespace kestrune {

struct DnsLookupOptions {
  enum class Mode {
    kRoot,     // each zone's own servers, found from the root; only AA answers count
    kForward,  // every question to one resolver (RD set); its answers count as they are
  };
  Mode mode = Mode::kRoot;
  std::string resolver;  // kForward: "ADDR[:PORT]"

  // Pace per server address: --rate ADDR=R[/BURST], keyed "192.0.2.1" (port
  // 53) or "192.0.2.1:5353" as the figures show them; a key without a port
  // also matches the address on any port. rate serves every other address.
  std::map<std::string, pacing::Rate, std::less<>> rates;
  pacing::Rate rate{50.0, 5.0};
  int inFlightPerAddress = 16;
  // The longest a question waits for its address's turn; then the name goes on.
  pacing::Duration maxWait = std::chrono::seconds(10);
  std::chrono::milliseconds queryTimeout{2000};  // one UDP exchange
  int attempts = 3;  // exchanges per name, each on an address not tried yet while there is one
  std::chrono::seconds serversTimeout{15};  // finding one zone's servers

  bool canaries = true;
  pacing::Duration canaryInterval = std::chrono::minutes(10);
  // After a round that got no usable answer (every name went on meanwhile).
  pacing::Duration canaryRetry = std::chrono::seconds(30);

  // Tests only. zoneServers: zone → "ADDR[:PORT]" list; root mode then asks
  // these servers and never the root. unboundConfig: an unbound configuration
  // file for root mode (a stub zone for the root on loopback). serverPort:
  // the port of every server address found from the root (glue has no
  // ports). loopbackOnly: refuse every server outside 127.0.0.0/8 and send
  // only from 127.0.0.1, libunbound's queries included.
  std::map<std::string, std::vector<std::string>> zoneServers;
  std::string unboundConfig;
  std::uint16_t serverPort = 0;
  bool loopbackOnly = false;
  // Tests only: the clock of pacing and canaries; seeds the canary names and
  // the back-off jitter (0 picks one).
  std::function<pacing::TimePoint()> clock;
  std::uint64_t seed = 0;
};

enum class DnsVerdict {
  kDelegated,     // in its parent's zone: registered
  kNotDelegated,  // NXDOMAIN: goes on (absent from the zone is not "free")
  kFailed,        // no usable answer (time-out, SERVFAIL, REFUSED, lame, busy, stopping,
                  // the zone's canary unanswered): goes on
  kNotBelieved,   // a random name under the zone exists (a wildcard): goes on
};

struct DnsResult {
  DnsVerdict verdict = DnsVerdict::kFailed;
  std::string detail;  // plain English: "NXDOMAIN from 192.0.2.1", "time-out from 192.0.2.1"
};

using DnsCallback = std::function<void(DnsResult result)>;

// The service's answer for a delegated name (211 "is registered", source
// and evidence "dns"); nothing for every other verdict: the name goes on.
std::optional<SourceAnswer> DnsAnswer(const DnsResult& result);

enum class DnsCanaryState {
  kUnknown,   // no round has ended yet
  kPassed,    // a random name was NXDOMAIN: answers are believed
  kWildcard,  // a random name exists: no answer is believed until a later round passes
  kFailed,    // the last round got no usable answer: none is believed until one does
};
std::string_view DescribeCanary(DnsCanaryState state);

// For the status page. Counts are since the start; names are counted once
// however many asks were merged into them.
struct DnsFigures {
  bool canaries = true;
  std::string setupError;  // empty when the source can work
  std::uint64_t asked = 0;
  std::uint64_t merged = 0;       // asks for a name already waiting
  std::uint64_t queriesSent = 0;  // UDP questions, canaries and retries included
  std::uint64_t delegated = 0;
  std::uint64_t notDelegated = 0;
  std::uint64_t failed = 0;
  std::uint64_t notBelieved = 0;
  std::uint64_t timeouts = 0;  // exchanges that got no reply in time

  struct Zone {
    std::string zone;  // "com", "com.cn"
    DnsCanaryState canary = DnsCanaryState::kUnknown;
    std::size_t addresses = 0;
  };
  struct Address {
    std::string address;  // as the rates are keyed
    pacing::Rate rate;
    double currentRate = 0;
    std::size_t waiting = 0;
    int inFlight = 0;
    std::uint64_t sent = 0;
    std::uint64_t timeouts = 0;
    std::uint64_t errors = 0;  // replies that were no answer, and send failures
    std::uint64_t waited = 0;  // questions that waited for the address's turn
    double waitedSeconds = 0;  // their waits added up
    double pausedSeconds = 0;  // back-off left after failures
  };
  std::vector<Zone> zones;
  std::vector<Address> addresses;
};

class DnsLookup {
 public:
  explicit DnsLookup(DnsLookupOptions options);
  ~DnsLookup();
  DnsLookup(const DnsLookup&) = delete;
  DnsLookup& operator=(const DnsLookup&) = delete;

  // name: normalised and registrable ("abc.com", "xn--fiq228c.cn"). Asks for
  // a name already waiting share its answer.
  void Ask(const std::string& name, DnsCallback done);

  // Empty when the source can work; else why not (every name then fails).
  const std::string& SetupError() const;

  // A snapshot taken by the I/O thread (waits for it a second at most).
  DnsFigures Figures() const;

  // Tests: an injected clock moved; look at the queues again now.
  void Wake();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kestrune
