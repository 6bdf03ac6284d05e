// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The remote source of kestrune-checkd: asks the registries' RDAP servers,
// or their WHOIS servers for TLDs without RDAP, about names no local source
// settles. It routes each name to its host, paces each host, runs each
// host's canary, merges identical queries in flight and concludes what each
// reply proves; the exchanges themselves are RdapExchange's and
// WhoisExchange's, all run by one I/O thread.
//
// Threads: Ask and Figures may be called from any thread. Answers are
// delivered on the I/O thread (or, for a query refused at once, on the
// caller's). The destructor stops the thread and answers every query still
// waiting with 212.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "checkd/pacing/HostPacer.h"
#include "checkd/sources/Rdap.h"
#include "checkd/sources/Source.h"
#include "checkd/sources/Whois.h"

namespace kestrune {

struct RemoteLookupOptions {
  bool rdap = false;   // ask RDAP servers
  bool whois = false;  // ask WHOIS servers for TLDs without an RDAP server
  // Where to ask. The RDAP directory is consulted even without rdap: a TLD
  // with an RDAP server is never asked over WHOIS.
  std::shared_ptr<const RdapDirectory> rdapServers;
  std::shared_ptr<const WhoisDirectory> whoisServers;

  // --rate HOST=R[/BURST], keyed like the directories' hosts; wins over a
  // rate from a servers file, which wins over the defaults.
  std::map<std::string, pacing::Rate, std::less<>> rates;
  pacing::Rate rdapRate{1.0, 1.0};
  pacing::Rate whoisRate{0.25, 1.0};
  int connectionsPerHost = 2;
  pacing::Duration maxWait = std::chrono::seconds(20);  // --max-wait

  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds exchangeTimeout{20000};  // one RDAP or WHOIS exchange

  // How long after the last registry was reached a query still waits for
  // the network to come back (answered 212): past it, while no registry can
  // be reached, queries are answered 214 at once with the reason.
  pacing::Duration networkGrace = std::chrono::minutes(2);
  // Where the network's going and coming back is told (the service's log).
  // Called on the I/O thread; may be empty.
  std::function<void(const std::string& message)> report;

  bool canaries = true;
  pacing::Duration canaryInterval = std::chrono::minutes(10);
  // A name known to be registered under a TLD (from a loaded zone), if any.
  // Called on the I/O thread.
  std::function<std::optional<std::string>(std::string_view tld)> knownRegistered;

  // Tests only: a certificate authority file to trust for https.
  std::string caFile;
  // Tests only: the clock of pacing and canaries, and the wall clock that
  // HTTP dates are read against.
  std::function<pacing::TimePoint()> clock;
  std::function<std::chrono::system_clock::time_point()> wallClock;
  std::uint64_t seed = 0;  // back-off jitter and canary names; 0 picks one
};

class RemoteLookup : public RemoteSource {
 public:
  explicit RemoteLookup(RemoteLookupOptions options);
  ~RemoteLookup() override;
  RemoteLookup(const RemoteLookup&) = delete;
  RemoteLookup& operator=(const RemoteLookup&) = delete;

  void Ask(const std::string& name, AnswerCallback done) override;
  // As of the I/O thread's last turn (it takes one at least every second).
  RemoteFigures Figures() const override;

  // Tests: an injected clock moved; look at the queues again now.
  void Wake();
  // Remote exchanges started so far (canary probes included).
  std::uint64_t RequestsSent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kestrune
