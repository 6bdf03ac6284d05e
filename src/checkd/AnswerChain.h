// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The order in which kestrune-checkd settles a name, in one place:
//   1. not a registrable name: 213
//   2. reserved: 211
//   3. the registry files (in demo mode the whole world: absent is free)
//   4. the zones: a delegation is 211 (while the zone files are still
//      loading, after the service began to listen: 212, ask again soon)
//   4b. the live DNS (real mode with registries only), asked later: a name
//      its parent zone delegates is 211; anything else goes on
//   (with details on, the 211 of 4 and 4b waits for what the cache or the
//   registries say of the registration; without it, it stands as it is)
//   5. the answer cache: what a registry said lately
//   6. the registries (RDAP, or WHOIS for a TLD without RDAP), asked
//      later; the cache keeps what they say
//   7. nothing else can say: 214
// The chain owns the local sources; the server owns the chain and knows
// nothing of sources.
//
// Set up (registry, reserved, zones, remote) before the server starts; while
// it runs, Answer is called from every event-loop thread and the zones may be
// swapped whole (ReplaceZones) from another thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "checkd/sources/Registry.h"
#include "checkd/sources/Reserved.h"
#include "checkd/sources/Source.h"
#include "checkd/sources/Zone.h"

namespace kestrune {

class AnswerCache;
class DnsLookup;
struct DnsFigures;

class AnswerChain {
 public:
  AnswerChain();
  ~AnswerChain();

  Registry& MutableRegistry() { return m_registry; }
  const Registry& GetRegistry() const { return m_registry; }
  Reserved& MutableReserved() { return m_reserved; }
  const Reserved& GetReserved() const { return m_reserved; }

  // Zones: replaced whole; queries in flight keep the set they started with.
  void ReplaceZones(std::shared_ptr<const ZoneSet> zones);
  std::shared_ptr<const ZoneSet> Zones() const;
  // Before serving: zones are given but loaded only once the server runs.
  // Until the first ReplaceZones, a name that gets as far as the zones is
  // answered 212: neither the DNS nor the registries are asked what a zone
  // may settle at once, and nothing reads as demo mode meanwhile.
  void ExpectZones();
  bool ZonesLoading() const { return m_zonesLoading.load(); }

  // The registries, and the answer cache kept in front of them (none: no
  // cache).
  void SetRemote(std::shared_ptr<RemoteSource> registries,
                 std::shared_ptr<AnswerCache> cache = nullptr);
  const std::shared_ptr<RemoteSource>& Remote() const { return m_remote; }
  // The registries' figures with the cache's; nothing without registries.
  std::optional<RemoteFigures> RemoteStatus() const;

  // The live DNS, asked after the zones about names they do not settle. It
  // is asked only beside registries: demo mode and --offline send nothing
  // anywhere. Before serving only.
  void SetDns(std::shared_ptr<DnsLookup> dns);
  // Whether the DNS is asked: set, and beside registries.
  bool DnsInUse() const { return m_dns && m_remote; }
  // Its figures; nothing when it is not asked.
  std::optional<DnsFigures> DnsStatus() const;

  // --details: names a zone or the DNS settles as registered are asked of
  // the registries too, for the registrar, dates and status. Before serving
  // only; used beside registries alone.
  void SetDetails(bool details) { m_details = details; }
  bool DetailsInUse() const { return m_details && m_remote; }

  // Demo mode: registry files and nothing else, a made-up world where
  // absence from the registry means free. Every answer the registry gives
  // then says it comes from demo data, so that nobody takes it for a real
  // registration. Fixed once the server starts.
  bool DemoMode() const;
  // Call once before serving: settles the mode-dependent parts.
  void Freeze();

  // query: the name as the client sent it, percent-decoded (code page 936).
  // Returns the answer when a source settles it at once. Otherwise the
  // registries were asked, and later receives the answer exactly once, on
  // any thread; nothing is returned then.
  std::optional<SourceAnswer> Answer(std::string_view query, const AnswerCallback& later) const;

 private:
  // Steps 5 to 7, for a valid name no local source settled, as Answer. Any
  // thread; zones is the set the query started with.
  std::optional<SourceAnswer> AfterLocalSources(const std::string& name, const ZoneSet& zones,
                                                const AnswerCallback& later) const;
  // A 211 of the zones or the DNS with the registry's details, as Answer:
  // from the cache at once, else later; settled as it is when the registry
  // says anything but 211.
  std::optional<SourceAnswer> Detailed(const std::string& name, SourceAnswer settled,
                                       const AnswerCallback& later) const;

  Registry m_registry;
  Reserved m_reserved{false};
  // Swapped whole under the lock; a query copies the pointer and reads the set
  // it holds without the lock.
  mutable std::mutex m_zonesMutex;
  std::shared_ptr<const ZoneSet> m_zones;
  std::atomic<bool> m_zonesConfigured{false};  // a zone was given, even if swapped out later
  std::atomic<bool> m_zonesLoading{false};     // ExpectZones, until the first ReplaceZones
  bool m_details = false;
  std::shared_ptr<RemoteSource> m_remote;
  std::shared_ptr<AnswerCache> m_cache;
  // Last, so that it goes first: the names it still holds are answered while
  // the cache and the registries are still there.
  std::shared_ptr<DnsLookup> m_dns;
  std::atomic<bool> m_stopping{false};  // the chain is going: names the DNS lets go get 212
};

}  // namespace kestrune
