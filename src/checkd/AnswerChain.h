#pragma once

// The order in which kestrune-checkd settles a name, in one place. The chain
// owns the sources; the server owns the chain and knows nothing of sources.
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

  void SetRemote(std::shared_ptr<RemoteSource> remote);
  const std::shared_ptr<RemoteSource>& Remote() const { return m_remote; }

  // Demo mode: registry files and nothing else, a made-up world where
  // absence from the registry means free. Every answer the registry gives
  // then says it comes from demo data, so that nobody takes it for a real
  // registration. Fixed once the server starts.
  bool DemoMode() const;
  // Call once before serving: settles the mode-dependent parts.
  void Freeze();

  // query: the name as the client sent it, percent-decoded (code page 936).
  // Returns the answer when the local sources settle it. Otherwise the remote
  // source was asked, and later receives its answer exactly once, on any
  // thread; nothing is returned then.
  std::optional<SourceAnswer> Answer(std::string_view query, const AnswerCallback& later) const;

 private:
  Registry m_registry;
  Reserved m_reserved{false};
  // Swapped whole under the lock; a query copies the pointer and reads the set
  // it holds without the lock.
  mutable std::mutex m_zonesMutex;
  std::shared_ptr<const ZoneSet> m_zones;
  std::atomic<bool> m_zonesConfigured{false};  // a zone was given, even if swapped out later
  std::shared_ptr<RemoteSource> m_remote;
};

}  // namespace kestrune
