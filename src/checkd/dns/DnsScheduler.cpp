// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/dns/DnsScheduler.h"

#include <algorithm>

namespace kestrune::dns {

using pacing::HostOutcome;
using pacing::HostPacer;
using pacing::TimePoint;
using RealClock = std::chrono::steady_clock;

namespace {

// Exchanges in flight at once, all addresses together: bounds the sockets.
constexpr std::size_t kMostInFlight = 512;
// How long a zone whose servers could not be found is left before they are
// looked up again, and how long an old list is kept when a refresh fails.
constexpr pacing::Duration kServersRetry = std::chrono::seconds(60);
// How long the servers of a table are kept (tests: for ever, in effect).
constexpr std::chrono::seconds kTableKeep{86400};

// How an exchange ended, as far as the address's pace cares. No reply in
// time, a socket error, a reply that cannot be read and a truncated one (how
// servers that limit their rate answer those they limit) slow the address
// down, and so does a zone server's SERVFAIL. A resolver's SERVFAIL, a
// REFUSED and a lame server's referral are answers about one zone, from a
// server that is doing fine: backing its address off would only slow the
// other zones it serves.
HostOutcome PacingOutcome(const ReplySummary* reply, bool forward) {
  if (reply == nullptr || !reply->ok || reply->truncated) return HostOutcome::kFailed;
  if (reply->rcode == kRcodeServFail && !forward) return HostOutcome::kFailed;
  return HostOutcome::kAnswered;
}

std::string RandomLabel(std::mt19937_64& random) {
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string label;
  for (int i = 0; i < 30; ++i) label += static_cast<char>(letter(random));
  return label;
}

double Seconds(pacing::Duration duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace

struct DnsScheduler::Address {
  DnsAddress address;
  std::string key;
  std::unique_ptr<HostPacer> pacer;
  std::uint64_t sent = 0;
  std::uint64_t timeouts = 0;
  std::uint64_t errors = 0;
  std::uint64_t waited = 0;
  pacing::Duration waitedTotal{};
};

struct DnsScheduler::Zone {
  std::string name;
  enum class Servers { kNone, kFinding, kReady, kFailed };
  Servers servers = Servers::kNone;
  std::vector<Address*> addresses;
  TimePoint keepUntil{};       // kReady: when the list is looked up again
  bool refreshing = false;     // kReady: a new list is being found meanwhile
  RealTime searchDeadline{};   // kFinding, or refreshing
  std::string serversError;    // kFailed
  TimePoint retryServersAt{};  // kFailed

  DnsCanaryState canary = DnsCanaryState::kUnknown;
  bool canaryRan = false;
  bool canaryRunning = false;
  TimePoint canaryAt{};   // when the last round began
  std::string canaryWhy;  // kFailed: what the last round got

  // Names waiting for the servers or the first canary round.
  std::vector<std::uint64_t> held;
};

struct DnsScheduler::Job {
  std::uint64_t id = 0;
  std::string name;
  Zone* zone = nullptr;
  bool probe = false;  // the zone's canary: a random name
  int failures = 0;
  std::vector<Address*> tried;
  Address* address = nullptr;  // the one it is queued at or asked of
  TimePoint queuedAt{};
  std::unique_ptr<UdpExchange> exchange;
  RealTime deadline{};
};

DnsScheduler::DnsScheduler(const DnsLookupOptions& options, Deliver deliver)
    : m_options(options), m_deliver(std::move(deliver)), m_random(options.seed) {
  using Mode = DnsLookupOptions::Mode;
  if (m_options.mode == Mode::kForward) {
    if (auto resolver = ParseDnsAddress(m_options.resolver)) {
      m_resolver = AddressFor(*resolver);
    } else {
      m_setupError = "not a resolver address: " + m_options.resolver;
    }
  } else if (!m_options.zoneServers.empty()) {
    std::map<std::string, std::vector<DnsAddress>> table;
    for (const auto& [zone, servers] : m_options.zoneServers) {
      for (const std::string& text : servers) {
        if (auto address = ParseDnsAddress(text)) {
          table[zone].push_back(*address);
        } else {
          m_setupError = "not a server address: " + text;
        }
      }
    }
    m_finder = MakeTableFinder(std::move(table), kTableKeep);
  } else if (m_options.loopbackOnly && m_options.unboundConfig.empty()) {
    m_setupError = "loopback only, but nothing keeps the resolver off the real root";
  } else {
    m_finder = MakeUnboundFinder(m_options.unboundConfig, m_options.loopbackOnly, &m_setupError);
  }
}

DnsScheduler::~DnsScheduler() = default;

DnsScheduler::Zone& DnsScheduler::ZoneFor(const std::string& name) {
  std::unique_ptr<Zone>& zone = m_zones[name];
  if (!zone) {
    zone = std::make_unique<Zone>();
    zone->name = name;
    if (m_resolver != nullptr) {
      zone->servers = Zone::Servers::kReady;
      zone->addresses = {m_resolver};
      zone->keepUntil = TimePoint::max();
    }
  }
  return *zone;
}

DnsScheduler::Address* DnsScheduler::AddressFor(DnsAddress address) {
  std::unique_ptr<Address>& entry = m_addresses[address.Describe()];
  if (!entry) {
    entry = std::make_unique<Address>();
    entry->address = address;
    entry->key = address.Describe();
    entry->pacer = std::make_unique<HostPacer>(RateFor(*entry), m_options.inFlightPerAddress,
                                               m_options.maxWait, m_options.clock(), m_random());
  }
  return entry.get();
}

pacing::Rate DnsScheduler::RateFor(const Address& address) const {
  if (auto rate = m_options.rates.find(address.key); rate != m_options.rates.end()) {
    return rate->second;
  }
  if (auto rate = m_options.rates.find(address.address.Host()); rate != m_options.rates.end()) {
    return rate->second;
  }
  return m_options.rate;
}

// ---- zones ----

void DnsScheduler::Start(const std::string& name, TimePoint now) {
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
    ++m_failed;
    m_deliver(name, {DnsVerdict::kFailed, "not a registrable name"});
    return;
  }
  Zone& zone = ZoneFor(name.substr(dot + 1));
  auto job = std::make_unique<Job>();
  job->id = ++m_lastJob;
  job->name = name;
  job->zone = &zone;
  zone.held.push_back(job->id);
  m_jobs[job->id] = std::move(job);
  ProgressZone(zone, now);
}

void DnsScheduler::ProgressZone(Zone& zone, TimePoint now) {
  if (zone.held.empty() || !ServersUsable(zone, now)) return;
  if (m_options.canaries) {
    if (CanaryDue(zone, now)) StartCanary(zone, now);
    // The names wait for the round that decides whether answers are believed;
    // a zone that passed before goes on being believed during a new round.
    if (zone.canaryRunning && zone.canary != DnsCanaryState::kPassed) return;
    if (zone.canary != DnsCanaryState::kPassed) {
      // Not worth a question: nothing it answers would be believed.
      const DnsResult unbelieved = Unbelieved(zone);
      ReleaseHeld(zone, unbelieved.verdict, unbelieved.detail, now);
      return;
    }
  }
  std::vector<std::uint64_t> held;
  held.swap(zone.held);
  for (std::uint64_t id : held) {
    if (auto job = m_jobs.find(id); job != m_jobs.end()) Enqueue(*job->second, now, false);
  }
}

// Whether zone's servers are known; starts finding them when they are not,
// and answers the names it holds when they cannot be found.
bool DnsScheduler::ServersUsable(Zone& zone, TimePoint now) {
  using Servers = Zone::Servers;
  if (zone.servers == Servers::kReady) {
    if (now >= zone.keepUntil && !zone.refreshing && m_finder) {
      zone.refreshing = true;
      zone.searchDeadline = RealClock::now() + m_options.serversTimeout;
      m_searching.insert(&zone);
      m_finder->Find(zone.name);
    }
    return true;
  }
  if (zone.servers == Servers::kFinding) return false;
  if (zone.servers == Servers::kFailed && now < zone.retryServersAt) {
    ReleaseHeld(zone, DnsVerdict::kFailed, zone.serversError, now);
    return false;
  }
  if (!m_finder) {
    zone.servers = Servers::kFailed;
    zone.serversError = m_setupError;
    zone.retryServersAt = TimePoint::max();
    ReleaseHeld(zone, DnsVerdict::kFailed, zone.serversError, now);
    return false;
  }
  zone.servers = Servers::kFinding;
  zone.searchDeadline = RealClock::now() + m_options.serversTimeout;
  m_searching.insert(&zone);
  m_finder->Find(zone.name);
  return false;
}

void DnsScheduler::TakeFoundServers(TimePoint now) {
  if (!m_finder) return;
  for (FoundServers& found : m_finder->Collect()) {
    auto entry = m_zones.find(found.zone);
    if (entry == m_zones.end()) continue;
    Zone& zone = *entry->second;
    m_searching.erase(&zone);
    zone.refreshing = false;
    if (!found.addresses.empty()) {
      zone.addresses.clear();
      for (DnsAddress& address : found.addresses) {
        if (m_options.serverPort != 0) address.SetPort(m_options.serverPort);
        zone.addresses.push_back(AddressFor(address));
      }
      zone.servers = Zone::Servers::kReady;
      zone.keepUntil = now + found.ttl;
    } else if (zone.servers == Zone::Servers::kReady) {
      zone.keepUntil = now + kServersRetry;  // keep the old list a while
    } else {
      zone.servers = Zone::Servers::kFailed;
      zone.serversError = found.error;
      zone.retryServersAt = now + kServersRetry;
    }
    ProgressZone(zone, now);
  }
}

void DnsScheduler::EndLongSearches(TimePoint now) {
  const RealTime realNow = RealClock::now();
  std::vector<Zone*> ended;
  for (Zone* zone : m_searching) {
    if (realNow >= zone->searchDeadline) ended.push_back(zone);
  }
  for (Zone* zone : ended) {
    m_searching.erase(zone);
    if (zone->refreshing) {
      zone->refreshing = false;
      zone->keepUntil = now + kServersRetry;
      continue;
    }
    zone->servers = Zone::Servers::kFailed;
    zone->serversError = "finding the name servers of " + zone->name + " took too long";
    zone->retryServersAt = now + kServersRetry;
    ProgressZone(*zone, now);
  }
}

bool DnsScheduler::CanaryDue(const Zone& zone, TimePoint now) const {
  if (!m_options.canaries || zone.canaryRunning) return false;
  if (!zone.canaryRan) return true;
  const pacing::Duration interval =
      zone.canary == DnsCanaryState::kFailed ? m_options.canaryRetry : m_options.canaryInterval;
  return now - zone.canaryAt >= interval;
}

void DnsScheduler::StartCanary(Zone& zone, TimePoint now) {
  zone.canaryRunning = true;
  zone.canaryRan = true;
  zone.canaryAt = now;
  auto job = std::make_unique<Job>();
  job->id = ++m_lastJob;
  job->name = RandomLabel(m_random) + "." + zone.name;
  job->zone = &zone;
  job->probe = true;
  Job& queued = *job;
  m_jobs[job->id] = std::move(job);
  Enqueue(queued, now, true);
}

void DnsScheduler::CanaryEnded(Zone& zone, DnsCanaryState state, TimePoint now) {
  zone.canary = state;
  zone.canaryRunning = false;
  ProgressZone(zone, now);
}

void DnsScheduler::ReleaseHeld(Zone& zone, DnsVerdict verdict, const std::string& why,
                               TimePoint now) {
  std::vector<std::uint64_t> held;
  held.swap(zone.held);
  for (std::uint64_t id : held) Finish(id, verdict, why, now);
}

// What a name under a zone whose canary has not passed is told: a wildcard's
// answers are not believed; a canary that got no answer is the source failing.
DnsResult DnsScheduler::Unbelieved(const Zone& zone) const {
  switch (zone.canary) {
    case DnsCanaryState::kWildcard:
      return {DnsVerdict::kNotBelieved,
              "a random name under " + zone.name + " exists in DNS (a wildcard)"};
    case DnsCanaryState::kFailed:
      return {DnsVerdict::kFailed,
              "the DNS canary under " + zone.name + " got no usable answer: " + zone.canaryWhy};
    default:
      return {DnsVerdict::kFailed, "the DNS canary under " + zone.name + " has not passed"};
  }
}

// ---- questions ----

void DnsScheduler::Enqueue(Job& job, TimePoint now, bool first) {
  Address* address = PickAddress(job, now);
  job.address = address;
  job.tried.push_back(address);
  job.queuedAt = now;
  address->pacer->Enqueue(job.id, now, first);
  m_queued.insert(address);
}

// The zone's address with the least work ahead, among those the job has not
// tried yet while there are any; one in a back-off pause only when all are.
DnsScheduler::Address* DnsScheduler::PickAddress(const Job& job, TimePoint now) {
  const std::vector<Address*>& all = job.zone->addresses;
  std::vector<Address*> candidates;
  for (Address* address : all) {
    if (std::find(job.tried.begin(), job.tried.end(), address) == job.tried.end()) {
      candidates.push_back(address);
    }
  }
  if (candidates.empty()) candidates = all;
  Address* best = nullptr;
  std::size_t bestLoad = 0;
  int ties = 0;
  for (Address* address : candidates) {
    const HostPacer& pacer = *address->pacer;
    std::size_t load = pacer.Waiting() + static_cast<std::size_t>(pacer.InFlight());
    if (pacer.PausedUntil() > now) load += 1u << 20;
    if (best == nullptr || load < bestLoad) {
      best = address;
      bestLoad = load;
      ties = 1;
    } else if (load == bestLoad && m_random() % static_cast<unsigned>(++ties) == 0) {
      best = address;  // an even chance among equals
    }
  }
  return best;
}

void DnsScheduler::Progress(TimePoint now) {
  TakeFoundServers(now);
  EndLongSearches(now);
  Dispatch(now);
}

void DnsScheduler::Dispatch(TimePoint now) {
  const std::vector<Address*> queued(m_queued.begin(), m_queued.end());
  for (Address* address : queued) {
    for (const pacing::ExpiredJob& expired : address->pacer->TakeExpired(now)) {
      Finish(expired.job, DnsVerdict::kFailed, "waited too long for the turn of " + address->key,
             now);
    }
    if (m_inFlight.size() < kMostInFlight) {
      for (std::uint64_t id : address->pacer->TakeReady(now)) {
        auto job = m_jobs.find(id);
        if (job == m_jobs.end()) {
          address->pacer->Finished(now, HostOutcome::kAnswered);  // frees its slot
          continue;
        }
        StartExchange(*job->second, now);
      }
    }
    if (address->pacer->Waiting() == 0) m_queued.erase(address);
  }
}

void DnsScheduler::StartExchange(Job& job, TimePoint now) {
  Address& address = *job.address;
  ++address.sent;
  ++m_queriesSent;
  if (now > job.queuedAt) {
    ++address.waited;
    address.waitedTotal += now - job.queuedAt;
  }
  job.exchange = std::make_unique<UdpExchange>();
  std::string why;
  const bool recursion = m_options.mode == DnsLookupOptions::Mode::kForward;
  if (!job.exchange->Start(address.address, job.name, recursion, m_options.loopbackOnly, &why)) {
    job.exchange.reset();
    ++address.errors;
    address.pacer->Finished(now, HostOutcome::kFailed);
    AttemptFailed(job, why, now);
    return;
  }
  job.deadline = RealClock::now() + m_options.queryTimeout;
  m_inFlight.insert(job.id);
}

// reply: null when the exchange timed out.
void DnsScheduler::ExchangeEnded(std::uint64_t id, const ReplySummary* reply, TimePoint now) {
  m_inFlight.erase(id);
  auto found = m_jobs.find(id);
  if (found == m_jobs.end()) return;
  Job& job = *found->second;
  job.exchange.reset();
  Address& address = *job.address;
  const bool forward = m_options.mode == DnsLookupOptions::Mode::kForward;
  const JudgedReply judged =
      reply != nullptr ? JudgeReply(*reply, !forward) : JudgedReply{ReplyKind::kFailed, "time-out"};
  if (reply == nullptr) {
    ++address.timeouts;
    ++m_timeouts;
  } else if (judged.kind == ReplyKind::kFailed) {
    ++address.errors;
  }
  address.pacer->Finished(now, PacingOutcome(reply, forward));
  if (judged.kind == ReplyKind::kFailed) {
    AttemptFailed(job, judged.why + " from " + address.key, now);
  } else {
    Settle(job, judged.kind, now);
  }
}

void DnsScheduler::AttemptFailed(Job& job, const std::string& why, TimePoint now) {
  if (++job.failures < m_options.attempts && !job.zone->addresses.empty()) {
    Enqueue(job, now, true);
    return;
  }
  Finish(job.id, DnsVerdict::kFailed, why, now);
}

void DnsScheduler::Settle(Job& job, ReplyKind kind, TimePoint now) {
  const std::string from = " from " + job.address->key;
  if (job.probe) {
    Finish(job.id,
           kind == ReplyKind::kNotDelegated ? DnsVerdict::kNotDelegated : DnsVerdict::kDelegated,
           {}, now);
    return;
  }
  if (m_options.canaries && job.zone->canary != DnsCanaryState::kPassed) {
    const DnsResult unbelieved = Unbelieved(*job.zone);
    Finish(job.id, unbelieved.verdict, unbelieved.detail, now);
  } else if (kind == ReplyKind::kDelegated) {
    Finish(job.id, DnsVerdict::kDelegated, "NOERROR" + from, now);
  } else {
    Finish(job.id, DnsVerdict::kNotDelegated, "NXDOMAIN" + from, now);
  }
}

// The job's end: a probe ends its zone's canary round; a name is answered.
void DnsScheduler::Finish(std::uint64_t id, DnsVerdict verdict, const std::string& detail,
                          TimePoint now) {
  auto found = m_jobs.find(id);
  if (found == m_jobs.end()) return;
  std::unique_ptr<Job> job = std::move(found->second);
  m_jobs.erase(found);
  if (job->probe) {
    DnsCanaryState state = DnsCanaryState::kFailed;
    if (verdict == DnsVerdict::kNotDelegated) state = DnsCanaryState::kPassed;
    if (verdict == DnsVerdict::kDelegated) state = DnsCanaryState::kWildcard;
    job->zone->canaryWhy = detail;
    CanaryEnded(*job->zone, state, now);
    return;
  }
  switch (verdict) {
    case DnsVerdict::kDelegated:
      ++m_delegated;
      break;
    case DnsVerdict::kNotDelegated:
      ++m_notDelegated;
      break;
    case DnsVerdict::kFailed:
      ++m_failed;
      break;
    case DnsVerdict::kNotBelieved:
      ++m_notBelieved;
      break;
  }
  m_deliver(job->name, {verdict, detail});
}

// ---- polling ----

std::chrono::milliseconds DnsScheduler::SleepFor(TimePoint now,
                                                 std::chrono::milliseconds longest) const {
  using std::chrono::milliseconds;
  milliseconds sleep = longest;
  auto until = [&](auto at, auto from) {
    const milliseconds left = std::chrono::ceil<milliseconds>(at - from);
    sleep = std::clamp(left, milliseconds(0), sleep);
  };
  // With every socket in use, the next turn waits for an exchange to end
  // (a reply or a time-out wakes the owner), not for the pacers.
  if (m_inFlight.size() < kMostInFlight) {
    for (Address* address : m_queued) {
      if (auto wake = address->pacer->NextWake(now)) until(*wake, now);
    }
  }
  const RealTime realNow = RealClock::now();
  for (std::uint64_t id : m_inFlight) {
    if (auto job = m_jobs.find(id); job != m_jobs.end()) until(job->second->deadline, realNow);
  }
  for (const Zone* zone : m_searching) until(zone->searchDeadline, realNow);
  return sleep;
}

void DnsScheduler::PollFds(std::vector<pollfd>* fds) {
  m_pollsFinder = m_finder && m_finder->Fd() >= 0;
  if (m_pollsFinder) fds->push_back({m_finder->Fd(), POLLIN, 0});
  m_pollFirst = fds->size();
  m_polled.assign(m_inFlight.begin(), m_inFlight.end());
  for (std::uint64_t id : m_polled) fds->push_back({m_jobs.at(id)->exchange->Fd(), POLLIN, 0});
}

void DnsScheduler::AfterPoll(const std::vector<pollfd>& fds, TimePoint now) {
  for (std::size_t i = 0; i < m_polled.size(); ++i) {
    if (fds[m_pollFirst + i].revents == 0) continue;
    auto job = m_jobs.find(m_polled[i]);
    if (job == m_jobs.end() || !job->second->exchange) continue;
    if (std::optional<ReplySummary> reply = job->second->exchange->Read()) {
      ExchangeEnded(m_polled[i], &*reply, now);
    }
  }
  const RealTime realNow = RealClock::now();
  std::vector<std::uint64_t> late;
  for (std::uint64_t id : m_inFlight) {
    if (auto job = m_jobs.find(id); job != m_jobs.end() && realNow >= job->second->deadline) {
      late.push_back(id);
    }
  }
  for (std::uint64_t id : late) ExchangeEnded(id, nullptr, now);
  m_polled.clear();
}

DnsFigures DnsScheduler::Figures() const {
  DnsFigures figures;
  figures.canaries = m_options.canaries;
  figures.queriesSent = m_queriesSent;
  figures.delegated = m_delegated;
  figures.notDelegated = m_notDelegated;
  figures.failed = m_failed;
  figures.notBelieved = m_notBelieved;
  figures.timeouts = m_timeouts;
  for (const auto& [name, zone] : m_zones) {
    figures.zones.push_back({name, zone->canary, zone->addresses.size()});
  }
  const TimePoint now = m_options.clock();
  for (const auto& [key, address] : m_addresses) {
    const HostPacer& pacer = *address->pacer;
    DnsFigures::Address entry;
    entry.address = key;
    entry.rate = pacer.ConfiguredRate();
    entry.currentRate = pacer.CurrentRate();
    entry.waiting = pacer.Waiting();
    entry.inFlight = pacer.InFlight();
    entry.sent = address->sent;
    entry.timeouts = address->timeouts;
    entry.errors = address->errors;
    entry.waited = address->waited;
    entry.waitedSeconds = Seconds(address->waitedTotal);
    entry.pausedSeconds = std::max(0.0, Seconds(pacer.PausedUntil() - now));
    figures.addresses.push_back(std::move(entry));
  }
  return figures;
}

}  // namespace kestrune::dns
