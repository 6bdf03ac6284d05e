// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/AnswerChain.h"

#include "checkd/cache/AnswerCache.h"
#include "checkd/names/NameRules.h"
#include "checkd/names/PublicSuffix.h"
#include "checkd/sources/DnsLookup.h"

namespace kestrune {
namespace {

// The evidence of every answer of demo mode's registry: the text a user
// reads in a tooltip or a log tells at once that no registry was asked.
constexpr const char* kDemoData = "demo data";
// The evidence of answers the service gives of itself, no source asked.
constexpr const char* kService = "service";
// When a name that waited for the zone files to load is asked again.
constexpr int kZonesLoadingRetrySeconds = 5;

SourceAnswer Make(int code, std::string source, std::string reason, std::string evidence) {
  SourceAnswer answer;
  answer.code = code;
  answer.source = std::move(source);
  answer.reason = std::move(reason);
  answer.evidence = std::move(evidence);
  return answer;
}

// A 211 that a zone or the DNS settled, with what a registry says of the
// registration: "zone com, rdap rdap.example; registrar …".
SourceAnswer WithDetails(SourceAnswer settled, const SourceAnswer& registry) {
  settled.evidence += ", " + registry.evidence;
  return settled;
}

}  // namespace

AnswerChain::AnswerChain()
    : m_zones(std::make_shared<const ZoneSet>(std::vector<std::unique_ptr<Zone>>{})) {}

AnswerChain::~AnswerChain() {
  // The DNS answers every name it still holds as it stops; nobody waits for
  // those answers any more, so they go no further than a 212.
  m_stopping = true;
  m_dns.reset();
}

void AnswerChain::ReplaceZones(std::shared_ptr<const ZoneSet> zones) {
  if (!zones) zones = std::make_shared<const ZoneSet>(std::vector<std::unique_ptr<Zone>>{});
  if (!zones->Empty()) m_zonesConfigured = true;
  {
    std::lock_guard lock(m_zonesMutex);
    m_zones.swap(zones);  // the old set goes when its last reader lets go
  }
  m_zonesLoading = false;
}

void AnswerChain::ExpectZones() {
  m_zonesConfigured = true;
  m_zonesLoading = true;
}

std::shared_ptr<const ZoneSet> AnswerChain::Zones() const {
  std::lock_guard lock(m_zonesMutex);
  return m_zones;
}

void AnswerChain::SetRemote(std::shared_ptr<RemoteSource> registries,
                            std::shared_ptr<AnswerCache> cache) {
  m_remote = std::move(registries);
  m_cache = std::move(cache);
}

std::optional<RemoteFigures> AnswerChain::RemoteStatus() const {
  if (!m_remote) return std::nullopt;
  RemoteFigures figures = m_remote->Figures();
  if (m_cache) figures.cache = m_cache->GetFigures();
  return figures;
}

void AnswerChain::SetDns(std::shared_ptr<DnsLookup> dns) {
  m_dns = std::move(dns);
}

std::optional<DnsFigures> AnswerChain::DnsStatus() const {
  if (!DnsInUse()) return std::nullopt;
  return m_dns->Figures();
}

bool AnswerChain::DemoMode() const {
  return !m_zonesConfigured && !m_remote;
}

void AnswerChain::Freeze() {
  m_reserved.SetHeldBackLabels(!DemoMode());
}

std::optional<SourceAnswer> AnswerChain::Answer(std::string_view query,
                                                const AnswerCallback& later) const {
  // 1. Not a registrable name: 213 with the rule it broke.
  const NameCheck check = NormaliseQueryName(query);
  if (!check.valid) {
    return Make(kAnswerInvalid, "names", "is not a valid domain name: " + check.rule, "rules");
  }
  const std::string& name = check.name;
  // A name below the registrable part, a public suffix and anything under
  // .arpa are no registry's to hand out: a registry that knows no such domain
  // object says nothing about whether the name is free, and in demo mode
  // absence would read as free.
  if (const RegistrableCheck registrable = CheckRegistrable(name); !registrable.registrable) {
    return Make(kAnswerInvalid, "names", "is not a registrable name: " + registrable.rule, "rules");
  }

  // 2. Reserved: never free.
  if (auto answer = m_reserved.Lookup(name)) return answer;

  // 3. Registry files. In demo mode (registry files and nothing else) they
  //    are the whole world, so absence from them is free; both answers are
  //    made up and say so.
  if (auto answer = m_registry.Lookup(name)) {
    if (DemoMode()) answer->evidence = kDemoData;
    return answer;
  }
  if (DemoMode()) return Make(kAnswerFree, "registry", "is available", kDemoData);

  // 4. Zones: a delegation proves registration. With details, the registry
  //    is asked what it says of the registration. Until they are loaded,
  //    the name waits: the client asks again.
  if (m_zonesLoading) {
    SourceAnswer loading = Make(
        kAnswerBusy, "zone", "cannot be settled now: the zone files are still loading", kService);
    loading.retryAfterSeconds = kZonesLoadingRetrySeconds;
    return loading;
  }
  const std::shared_ptr<const ZoneSet> zones = Zones();
  if (auto answer = zones->Lookup(name)) {
    if (!DetailsInUse()) return answer;
    return Detailed(name, std::move(*answer), later);
  }

  // 4b. The live DNS: a delegation in the parent zone proves registration,
  //     its absence proves nothing, so every other verdict goes on to the
  //     cache and the registries, from the DNS's own thread. A delegated name
  //     is not kept in the cache: the DNS is asked again next time.
  if (DnsInUse()) {
    m_dns->Ask(name, [this, name, zones, later](DnsResult result) {
      if (std::optional<SourceAnswer> answer = DnsAnswer(result)) {
        if (!DetailsInUse() || m_stopping) {
          later(std::move(*answer));
        } else if (std::optional<SourceAnswer> detailed =
                       Detailed(name, std::move(*answer), later)) {
          later(std::move(*detailed));
        }
        return;
      }
      if (m_stopping) {
        SourceAnswer busy =
            Make(kAnswerBusy, "dns", "cannot be settled now: the service is stopping", kService);
        busy.retryAfterSeconds = 5;
        later(std::move(busy));
        return;
      }
      if (std::optional<SourceAnswer> answer = AfterLocalSources(name, *zones, later)) {
        later(std::move(*answer));
      }
    });
    return std::nullopt;
  }
  return AfterLocalSources(name, *zones, later);
}

std::optional<SourceAnswer> AnswerChain::AfterLocalSources(const std::string& name,
                                                           const ZoneSet& zones,
                                                           const AnswerCallback& later) const {
  // 5. The answer cache.
  if (m_cache) {
    if (std::optional<SourceAnswer> kept = m_cache->Get(name)) return kept;
  }

  // 6. The registries settle it later. Every answer they give is offered to
  //    the cache on its way back (it keeps the 210s and 211s).
  if (m_remote) {
    m_remote->Ask(name, [cache = m_cache, name, later](SourceAnswer answer) {
      if (cache) cache->Put(name, answer);
      later(std::move(answer));
    });
    return std::nullopt;
  }

  // 7. Only local sources, which cannot prove a name free.
  if (const Zone* zone = zones.ZoneFor(name)) {
    return Make(kAnswerUnsettled, "zone",
                "cannot be settled: absent from the zone " + zone->origin +
                    ", which cannot prove a name free",
                "zone " + zone->origin);
  }
  return Make(kAnswerUnsettled, "none",
              "cannot be settled: no source covers ." + std::string(TldOf(name)), kService);
}

std::optional<SourceAnswer> AnswerChain::Detailed(const std::string& name, SourceAnswer settled,
                                                  const AnswerCallback& later) const {
  if (m_cache) {
    if (std::optional<SourceAnswer> kept = m_cache->Get(name); kept && kept->code == kAnswerTaken) {
      return WithDetails(std::move(settled), *kept);
    }
  }
  // Whatever else the registry answers (busy, free, unknown), the name stays
  // registered on the zone's or the DNS's word, and only a 211 is kept.
  m_remote->Ask(name, [cache = m_cache, name, settled, later](SourceAnswer answer) {
    if (answer.code != kAnswerTaken) {
      later(settled);
      return;
    }
    if (cache) cache->Put(name, answer);
    later(WithDetails(settled, answer));
  });
  return std::nullopt;
}

}  // namespace kestrune
