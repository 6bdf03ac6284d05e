// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/server/ServerState.h"

#include <memory>
#include <utility>

#include "checkd/sources/Source.h"

namespace kestrune {

std::size_t SourceSlot(std::string_view source) {
  for (std::size_t i = 0; i + 1 < kSourceCount; ++i) {
    if (source == kSourceNames[i]) return i;
  }
  return kSourceCount - 1;
}

StatusNumbers CurrentNumbers(const ServerState& state) {
  StatusNumbers numbers;
  const AnswerChain& chain = state.chain;
  numbers.mode = chain.DemoMode() ? "demo" : "real";
  numbers.registryNames = chain.GetRegistry().Size();
  numbers.reservedEntries = chain.GetReserved().Size();
  numbers.queries = state.queries.load(std::memory_order_relaxed);
  for (int i = 0; i < 5; ++i) numbers.byCode[i] = state.byCode[i].load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < kSourceCount; ++i) {
    numbers.bySource.emplace_back(kSourceNames[i],
                                  state.bySource[i].load(std::memory_order_relaxed));
  }
  numbers.asking = state.asking.load(std::memory_order_relaxed);
  numbers.uptimeSeconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(ServerClock::now() - state.started).count());
  numbers.zoneReloads = state.zoneReloads.load(std::memory_order_relaxed);
  numbers.zonesLoading = chain.ZonesLoading();
  const std::shared_ptr<const ZoneSet> zones = chain.Zones();
  for (const auto& zone : zones->Zones()) {
    ZoneFigures figures;
    figures.origin = zone->origin;
    figures.path = zone->path;
    figures.serial = zone->serial;
    figures.modified = zone->modified;
    figures.names = zone->index->Size();
    figures.indexBytes = zone->index->Bytes();
    figures.fromSavedIndex = zone->fromSavedIndex;
    numbers.zones.push_back(std::move(figures));
  }
  numbers.remote = chain.RemoteStatus();
  numbers.dns = chain.DnsStatus();
  return numbers;
}

}  // namespace kestrune
