// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The bookkeeping of the live DNS source's I/O thread: the zones with their
// servers and canaries, the server addresses with their pacing, and the
// questions held, queued and in flight. It never sleeps and never reads a
// clock for pacing: its owner polls the descriptors it lists and passes the
// time in (time-outs of exchanges run on the real steady clock).
//
// One owner: the DNS source's I/O thread (it is built before that thread
// starts).

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "checkd/dns/DnsAddress.h"
#include "checkd/dns/DnsMessage.h"
#include "checkd/dns/ServerFinder.h"
#include "checkd/dns/UdpExchange.h"
#include "checkd/pacing/HostPacer.h"
#include "checkd/sources/DnsLookup.h"

namespace kestrune::dns {

class DnsScheduler {
 public:
  // Called for every name asked, once, when its result is known.
  using Deliver = std::function<void(const std::string& name, DnsResult result)>;

  DnsScheduler(const DnsLookupOptions& options, Deliver deliver);
  ~DnsScheduler();
  DnsScheduler(const DnsScheduler&) = delete;
  DnsScheduler& operator=(const DnsScheduler&) = delete;

  // Empty when the source can work.
  const std::string& SetupError() const { return m_setupError; }

  // A name to settle (normalised, registrable).
  void Start(const std::string& name, pacing::TimePoint now);
  // Takes the zones' servers found, ends searches that took too long, and
  // starts the questions whose turn has come.
  void Progress(pacing::TimePoint now);
  // How long the owner may sleep before something is due here.
  std::chrono::milliseconds SleepFor(pacing::TimePoint now,
                                     std::chrono::milliseconds longest) const;
  // Appends the descriptors to wait on; AfterPoll reads the same ones back.
  void PollFds(std::vector<pollfd>* fds);
  // Reads the replies that came and ends the exchanges that timed out.
  void AfterPoll(const std::vector<pollfd>& fds, pacing::TimePoint now);

  // Everything but the asks (the owner counts those).
  DnsFigures Figures() const;

 private:
  using RealTime = std::chrono::steady_clock::time_point;
  struct Address;
  struct Zone;
  struct Job;

  Zone& ZoneFor(const std::string& name);
  Address* AddressFor(DnsAddress address);
  pacing::Rate RateFor(const Address& address) const;

  // Zones: servers, canary, the names they hold.
  void ProgressZone(Zone& zone, pacing::TimePoint now);
  bool ServersUsable(Zone& zone, pacing::TimePoint now);
  void TakeFoundServers(pacing::TimePoint now);
  void EndLongSearches(pacing::TimePoint now);
  bool CanaryDue(const Zone& zone, pacing::TimePoint now) const;
  void StartCanary(Zone& zone, pacing::TimePoint now);
  void CanaryEnded(Zone& zone, DnsCanaryState state, pacing::TimePoint now);
  void ReleaseHeld(Zone& zone, DnsVerdict verdict, const std::string& why, pacing::TimePoint now);

  // Questions: queue, exchange, outcome.
  void Enqueue(Job& job, pacing::TimePoint now, bool first);
  Address* PickAddress(const Job& job, pacing::TimePoint now);
  void Dispatch(pacing::TimePoint now);
  void StartExchange(Job& job, pacing::TimePoint now);
  void ExchangeEnded(std::uint64_t id, const ReplySummary* reply, pacing::TimePoint now);
  void AttemptFailed(Job& job, const std::string& why, pacing::TimePoint now);
  void Settle(Job& job, ReplyKind kind, pacing::TimePoint now);
  void Finish(std::uint64_t id, DnsVerdict verdict, const std::string& detail,
              pacing::TimePoint now);
  DnsResult Unbelieved(const Zone& zone) const;

  const DnsLookupOptions& m_options;
  Deliver m_deliver;
  std::mt19937_64 m_random;
  std::string m_setupError;
  std::unique_ptr<ServerFinder> m_finder;
  Address* m_resolver = nullptr;  // forward mode

  std::map<std::string, std::unique_ptr<Zone>> m_zones;
  std::map<std::string, std::unique_ptr<Address>> m_addresses;
  std::unordered_map<std::uint64_t, std::unique_ptr<Job>> m_jobs;
  std::uint64_t m_lastJob = 0;
  std::set<Address*> m_queued;          // addresses with questions waiting for their turn
  std::set<std::uint64_t> m_inFlight;   // jobs with an exchange under way
  std::set<Zone*> m_searching;          // zones whose servers are being found
  std::vector<std::uint64_t> m_polled;  // the jobs of PollFds' descriptors, in order
  std::size_t m_pollFirst = 0;          // the index of the first of them
  bool m_pollsFinder = false;

  std::uint64_t m_queriesSent = 0;
  std::uint64_t m_delegated = 0;
  std::uint64_t m_notDelegated = 0;
  std::uint64_t m_failed = 0;
  std::uint64_t m_notBelieved = 0;
  std::uint64_t m_timeouts = 0;
};

}  // namespace kestrune::dns
