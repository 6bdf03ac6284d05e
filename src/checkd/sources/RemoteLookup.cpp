// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/RemoteLookup.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "checkd/CheckdMessages.h"
#include "checkd/names/NameRules.h"
#include "checkd/pacing/NetworkWatch.h"
#include "checkd/sources/PendingAsks.h"
#include "checkd/sources/RdapExchange.h"
#include "checkd/sources/RemoteHost.h"
#include "checkd/sources/WhoisExchange.h"

namespace kestrune {
namespace {

using pacing::Canary;
using pacing::ConnectFailure;
using pacing::ConnectFailureOf;
using pacing::HostOutcome;
using pacing::NetworkWatch;
using pacing::ProbeResult;
using pacing::TimePoint;

// The service's own words, when no host was asked.
constexpr const char* kService = "service";

// While the network is down, a host that fails is tried again this soon at
// the latest, however many times it failed: its failures are the network's.
constexpr pacing::Duration kNetworkRecheck = std::chrono::seconds(10);

SourceAnswer Stopping() {
  return RemoteAnswer(kAnswerBusy, "cannot be settled now: the service is stopping", "remote",
                      kService, 5);
}

// The log's words for a failure to connect, in the service's language.
std::string FailureText(ConnectFailure failure) {
  switch (failure) {
    case ConnectFailure::kUnresolved:
      return ServiceText(CheckdMessage::ConnectUnresolved);
    case ConnectFailure::kNetworkUnreachable:
      return ServiceText(CheckdMessage::ConnectNetworkUnreachable);
    case ConnectFailure::kHostUnreachable:
      return ServiceText(CheckdMessage::ConnectHostUnreachable);
    case ConnectFailure::kRefused:
      return ServiceText(CheckdMessage::ConnectRefused);
    case ConnectFailure::kTimedOut:
      return ServiceText(CheckdMessage::ConnectTimedOut);
    case ConnectFailure::kBlocked:
      return ServiceText(CheckdMessage::ConnectBlocked);
    case ConnectFailure::kOther:
      break;
  }
  return ServiceText(CheckdMessage::ConnectOther);
}

}  // namespace

struct RemoteLookup::Impl {
  explicit Impl(RemoteLookupOptions options)
      : m_options(WithDefaults(std::move(options))),
        m_exchange{m_options.connectTimeout, m_options.exchangeTimeout, m_options.caFile},
        m_random(m_options.seed),
        m_watch(m_options.networkGrace),
        m_rdap(m_options.connectionsPerHost) {
    Publish();
    m_thread = std::thread([this] { Run(); });
  }

  ~Impl() {
    m_asks.Stop();
    m_rdap.Wakeup();
    if (m_thread.joinable()) m_thread.join();
    m_jobs.clear();  // their exchanges go before the multi they run on
    // Whoever still waits is told the service is going.
    m_asks.AnswerEveryone(Stopping());
  }

  static RemoteLookupOptions WithDefaults(RemoteLookupOptions options) {
    if (!options.clock) options.clock = [] { return pacing::Clock::now(); };
    if (!options.wallClock) options.wallClock = [] { return std::chrono::system_clock::now(); };
    if (options.seed == 0) options.seed = std::random_device{}() | 1;
    if (!options.rdapServers) options.rdapServers = std::make_shared<RdapDirectory>();
    if (!options.whoisServers) options.whoisServers = std::make_shared<WhoisDirectory>();
    return options;
  }

  // ---- any thread ----

  // Queries for a name already waiting join it: one exchange answers all.
  void Ask(const std::string& name, AnswerCallback done) {
    if (!m_asks.Add(name, done)) {
      done(Stopping());
      return;
    }
    m_rdap.Wakeup();
  }

  RemoteFigures Figures() const {
    std::lock_guard lock(m_figuresLock);
    return m_figures;
  }

  // ---- the I/O thread ----

  void Run() {
    // A peer that closes while TLS writes to it raises SIGPIPE on this
    // thread; libcurl leaves it alone under CURLOPT_NOSIGNAL, so block it
    // here and take the write error instead, whoever hosts this thread.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::vector<std::string> arrived;
    while (m_asks.TakeNew(arrived)) {
      TimePoint now = m_options.clock();
      for (const std::string& name : arrived) Route(name, now);
      Dispatch(m_options.clock());
      PollAndProgress();
      Publish();
      arrived.clear();
    }
  }

  // ---- routing ----

  void Route(const std::string& name, TimePoint now) {
    std::shared_ptr<const RdapServer> rdap = m_options.rdapServers->Find(name);
    std::string tld = ServedTld(name);
    if (rdap) {
      if (!m_options.rdap) {
        Deliver(name,
                RemoteAnswer(kAnswerUnsettled,
                             "cannot be settled: ." + tld + " is served over RDAP, which is off",
                             "rdap", kService));
        return;
      }
      RemoteHost& host = HostFor(rdap->host, Protocol::kRdap, rdap->rate);
      Queue(host, {rdap, nullptr}, name, Probe::kNone, now);
      return;
    }
    std::shared_ptr<const WhoisServer> whois = m_options.whoisServers->Find(name);
    if (whois && m_options.whois) {
      RemoteHost& host = HostFor(whois->key, Protocol::kWhois, whois->rate);
      Queue(host, {nullptr, whois}, name, Probe::kNone, now);
      return;
    }
    std::string why = whois ? "no RDAP server for ." + tld + " and WHOIS is off"
                            : "no RDAP or WHOIS server for ." + tld;
    Deliver(name, RemoteAnswer(kAnswerUnsettled, "cannot be settled: " + why, "remote", kService));
  }

  // The host's record, made on first use. serverRate is the rate a servers
  // file gave; --rate wins over it, and it over the protocol's default.
  RemoteHost& HostFor(const std::string& key, Protocol protocol,
                      std::optional<pacing::Rate> serverRate) {
    auto& slot = m_hosts[key];
    if (!slot) {
      pacing::Rate rate = protocol == Protocol::kRdap ? m_options.rdapRate : m_options.whoisRate;
      if (auto configured = m_options.rates.find(key); configured != m_options.rates.end()) {
        rate = configured->second;
      } else if (serverRate) {
        rate = *serverRate;
      }
      slot = std::make_unique<RemoteHost>(protocol, key, rate, m_options.connectionsPerHost,
                                          m_options.maxWait, m_options.canaryInterval,
                                          m_options.clock(), m_random());
    }
    return *slot;
  }

  // Queues a query, or a probe of a pair (round: of the canary round;
  // checkTld: the TLD it checks, empty when it feeds no template).
  void Queue(RemoteHost& host, const Servers& servers, const std::string& name, Probe probe,
             TimePoint now, bool round = false, const std::string& checkTld = {}) {
    if (probe == Probe::kNone) {
      ++host.queries;
      if (m_options.canaries && host.canary.Due(now)) {
        StartCanary(host, servers, ServedTld(name), now);
      }
      if (m_options.canaries && host.canary.GetState() == Canary::State::kFailed &&
          !host.canary.Running()) {
        Deliver(name, host.Untrusted());
        return;
      }
      // Learn (or refresh) how the host says "not found" under this TLD
      // before the query's own reply comes back.
      const std::string tld = ServedTld(name);
      if (m_options.canaries && host.templates.Stale(tld, now, m_options.canaryInterval)) {
        CheckTld(host, servers, tld, false, now);
      }
      // No registry can be reached: what the host's next exchange learns
      // is told at once, and the query does not queue for it.
      if (Offline(host, now) && Probing(host, now)) {
        Deliver(name, OfflineAnswer(host));
        return;
      }
    }
    auto job = std::make_unique<Job>();
    job->id = ++m_lastJob;
    job->name = name;
    job->host = &host;
    job->servers = servers;
    job->probe = probe;
    job->round = round;
    job->feedsTemplate = !checkTld.empty();
    job->checkTld = checkTld;
    host.pacer.Enqueue(job->id, now, probe != Probe::kNone);
    m_jobs.emplace(job->id, std::move(job));
  }

  // ---- canaries ----

  void StartCanary(RemoteHost& host, const Servers& servers, const std::string& tld,
                   TimePoint now) {
    host.canary.Started(now);
    CheckTld(host, servers, tld, true, now);
  }

  // Sends a pair of probes under tld: a name known to be registered, and a
  // random one. With round, they are the host's canary round; they also
  // teach the TLD's template unless a pair for it is already under way.
  void CheckTld(RemoteHost& host, const Servers& servers, const std::string& tld, bool round,
                TimePoint now) {
    const bool feeds = !host.templates.Pending(tld);
    if (!feeds && !round) return;
    if (feeds) host.templates.Begin(tld, now);
    // The known name: the server's configured one when it is under tld, a
    // name of tld's zone, else nic.<TLD>, which every gTLD registry keeps
    // for itself (under a second-level suffix such as "com.cn", the TLD's
    // own is the one sure to exist). A canary round falls back on the
    // configured name under another TLD before that.
    const std::string configured =
        servers.rdap ? servers.rdap->canaryName
                     : (servers.whois ? servers.whois->canaryName : std::string());
    std::string known;
    if (!configured.empty() && ServedTld(configured) == tld) {
      known = configured;
    } else if (auto fromZone =
                   m_options.knownRegistered ? m_options.knownRegistered(tld) : std::nullopt) {
      known = *fromZone;
    } else if (round && !configured.empty()) {
      known = configured;
    } else {
      known = "nic." + tld.substr(tld.rfind('.') + 1);
    }
    const std::string checks = feeds ? tld : std::string();
    Queue(host, servers, known, Probe::kRegistered, now, round, checks);
    Queue(host, servers, RandomName(tld), Probe::kRandom, now, round, checks);
  }

  // Thirty random letters under tld: a name nobody holds.
  std::string RandomName(const std::string& tld) {
    std::string random;
    std::uniform_int_distribution<int> letter('a', 'z');
    for (int i = 0; i < 30; ++i) random += static_cast<char>(letter(m_random));
    return random + "." + tld;
  }

  // ---- pacing ----

  void Dispatch(TimePoint now) {
    // Looked at once a turn: it weighs every host.
    const bool pastGrace = m_watch.PastGrace(now);
    for (auto& [key, host] : m_hosts) {
      const bool offline = pastGrace && m_watch.TroubleOf(host->key) != nullptr;
      // Queries waiting on a host whose last round proved nothing start the
      // next one.
      if (m_options.canaries && host->pacer.Waiting() > 0 && host->canary.Due(now)) {
        if (const Job* waiting = FirstWaiting(*host)) {
          StartCanary(*host, waiting->servers, ServedTld(waiting->name), now);
        }
      }
      if (offline && Probing(*host, now)) {
        for (std::uint64_t id : host->pacer.TakeAllWaiting(true)) {
          if (std::unique_ptr<Job> waiting = TakeJob(id)) {
            Deliver(waiting->name, OfflineAnswer(*host));
          }
        }
      }
      for (const pacing::ExpiredJob& expired : host->pacer.TakeExpired(now)) {
        std::unique_ptr<Job> job = TakeJob(expired.job);
        if (!job) continue;
        if (job->probe != Probe::kNone) {
          ProbeAnswered(*host, *job, ProbeResult::kInconclusive, {}, now);
          continue;
        }
        if (offline) {
          Deliver(job->name, OfflineAnswer(*host));
          continue;
        }
        Deliver(job->name,
                RemoteAnswer(kAnswerBusy,
                             "cannot be settled now: " +
                                 host->WhyStillWaiting(expired, now, m_options.maxWait),
                             host->ProtocolName(), host->Where(), expired.retryAfterSeconds));
      }
      const bool ordinaryToo = !m_options.canaries || !host->canary.HoldsQueries();
      for (std::uint64_t id : host->pacer.TakeReady(now, ordinaryToo)) {
        auto found = m_jobs.find(id);
        if (found == m_jobs.end()) continue;
        ++m_requestsSent;
        StartExchange(*found->second);
      }
    }
  }

  // Some query of the host still in its queue, for the TLD of its next
  // canary round.
  const Job* FirstWaiting(const RemoteHost& host) const {
    for (const auto& [id, job] : m_jobs) {
      if (job->host == &host && job->probe == Probe::kNone && !job->Started()) return job.get();
    }
    return nullptr;
  }

  std::unique_ptr<Job> TakeJob(std::uint64_t id) {
    auto found = m_jobs.find(id);
    if (found == m_jobs.end()) return nullptr;
    std::unique_ptr<Job> job = std::move(found->second);
    m_jobs.erase(found);
    return job;
  }

  // ---- the exchanges ----

  void StartExchange(Job& job) {
    if (job.host->protocol == Protocol::kRdap) {
      job.rdap = std::make_unique<RdapExchange>(
          m_rdap, job.id, RdapQueryUrl(job.servers.rdap->baseUrl, job.name), m_exchange);
      return;
    }
    const WhoisServer& server = *job.servers.whois;
    job.whois = std::make_unique<WhoisExchange>(
        server.host, server.port,
        server.patterns->queryPrefix + job.name + server.patterns->querySuffix,
        m_options.exchangeTimeout);
    if (job.whois->Done()) FinishWhois(job);
  }

  // Waits for the next thing to do: a socket ready, a wake-up from Ask, the
  // next pacing event, a WHOIS deadline, or a second at most (an injected
  // clock is looked at again by then); then moves every exchange on.
  void PollAndProgress() {
    TimePoint now = m_options.clock();
    auto wait = std::chrono::milliseconds(1000);
    for (auto& [key, host] : m_hosts) {
      const bool ordinaryToo = !m_options.canaries || !host->canary.HoldsQueries();
      if (auto wake = host->pacer.NextWake(now, ordinaryToo)) {
        auto until = std::chrono::ceil<std::chrono::milliseconds>(*wake - now);
        wait = std::min(wait, std::max(until, std::chrono::milliseconds(0)));
      }
    }
    // The WHOIS sockets; the lookups still resolving are looked at every
    // time, and soon.
    std::vector<pollfd> fds;
    std::vector<std::pair<std::uint64_t, short>> whois;
    std::vector<std::uint64_t> resolving;
    for (auto& [id, job] : m_jobs) {
      if (!job->whois) continue;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(job->whois->Deadline() -
                                                               WhoisExchange::Clock::now());
      wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
      if (std::optional<WhoisExchange::Wanted> wanted = job->whois->Descriptor()) {
        fds.push_back({wanted->fd, wanted->events, 0});
        whois.emplace_back(id, 0);
      } else {
        resolving.push_back(id);
      }
    }
    if (!resolving.empty()) wait = std::min(wait, std::chrono::milliseconds(10));
    m_rdap.Poll(fds, wait);
    const std::vector<std::uint64_t> rdapDone = m_rdap.Perform();
    for (std::size_t i = 0; i < fds.size(); ++i) whois[i].second = fds[i].revents;
    for (std::uint64_t id : resolving) whois.emplace_back(id, 0);
    for (auto [id, revents] : whois) {
      auto found = m_jobs.find(id);
      if (found == m_jobs.end() || !found->second->whois) continue;
      Job& job = *found->second;
      job.whois->Progress(revents);
      if (job.whois->Done()) FinishWhois(job);
    }
    for (std::uint64_t id : rdapDone) {
      auto found = m_jobs.find(id);
      if (found != m_jobs.end() && found->second->rdap) FinishRdap(*found->second);
    }
  }

  void FinishRdap(Job& job) {
    RemoteHost& host = *job.host;
    const HttpReply reply = job.rdap->TakeReply();
    job.rdap.reset();
    host.Count(reply);
    RdapVerdict verdict =
        ClassifyRdapReply(reply, job.name, job.servers.rdap->baseUrl, m_options.wallClock());
    if (verdict.kind == RdapVerdict::Kind::kRedirect && job.redirects < 3) {
      // Same host: follow at once on the connection already granted.
      ++job.redirects;
      job.rdap = std::make_unique<RdapExchange>(m_rdap, job.id, verdict.redirectUrl, m_exchange);
      return;
    }
    TimePoint now = m_options.clock();
    host.pacer.Finished(now, verdict.outcome, verdict.pause);
    host.NoteOutcome(verdict.outcome, verdict.reason, now);
    switch (reply.transport) {
      case HttpReply::Transport::kConnect:
        NetworkUnreachable(host, ConnectFailureOf(reply.unresolved, reply.osError), verdict.reason,
                           now);
        break;
      case HttpReply::Transport::kTimedOut:  // connecting, or a slow host: no sign either way
      case HttpReply::Transport::kOther:
        break;
      default:
        NetworkReached(host, now);
        break;
    }
    Conclude(job, FindingOf(std::move(verdict)), now);
  }

  void FinishWhois(Job& job) {
    RemoteHost& host = *job.host;
    const WhoisReply reply = job.whois->TakeReply();
    job.whois.reset();
    WhoisVerdict verdict = ClassifyWhoisReply(reply, *job.servers.whois->patterns, job.name);
    host.Count(reply, verdict);
    TimePoint now = m_options.clock();
    std::optional<pacing::Duration> pause;
    if (verdict.outcome == HostOutcome::kRateLimited && job.probe != Probe::kNone) {
      // A probe's reply with limit words and neither the server's found nor
      // its not-found words is not understood: the round proves nothing and
      // is run again, but the host is not paused on the strength of it (its
      // ordinary queries' replies show a real limit soon enough).
      verdict.outcome = HostOutcome::kAnswered;
    } else if (verdict.outcome == HostOutcome::kRateLimited) {
      pause = std::chrono::seconds(verdict.retryAfterSeconds);
    }
    host.pacer.Finished(now, verdict.outcome, pause);
    host.NoteOutcome(verdict.outcome, verdict.reason, now);
    if (reply.transport == WhoisReply::Transport::kConnect) {
      NetworkUnreachable(host, ConnectFailureOf(reply.unresolved, reply.osError), verdict.reason,
                         now);
    } else if (reply.transport != WhoisReply::Transport::kTimedOut) {
      NetworkReached(host, now);
    }
    Conclude(job, FindingOf(std::move(verdict)), now);
  }

  // ---- the network ----

  // An exchange with host got as far as a connection: when the network was
  // down, it is back, and every host's failures in a row were its doing.
  void NetworkReached(RemoteHost& host, TimePoint now) {
    if (m_watch.Reached(host.key, now) != NetworkWatch::Change::kBack) return;
    for (auto& [key, other] : m_hosts) other->pacer.ForgetFailures(now);
    Report(ServiceText(CheckdMessage::NetworkBack, host.Where()));
  }

  // An exchange with host could not connect (words: the answers' reason).
  void NetworkUnreachable(RemoteHost& host, ConnectFailure failure, const std::string& words,
                          TimePoint now) {
    const NetworkWatch::Change change = m_watch.Unreachable(host.key, failure, words, now);
    if (m_watch.Down(now)) host.pacer.CapBackOff(now + kNetworkRecheck);
    if (change == NetworkWatch::Change::kLost) {
      Report(ServiceText(CheckdMessage::NetworkLost, FailureText(failure), host.Where()));
    }
  }

  // Whether an exchange of host is under way or due soon (in flight, a
  // pause, a probe waiting): it will tell whether the network is back, and
  // the queries behind it need not wait for that.
  bool Probing(const RemoteHost& host, TimePoint now) const {
    if (host.pacer.InFlight() > 0 || host.pacer.PausedUntil() > now) return true;
    for (const auto& [id, job] : m_jobs) {
      if (job->host == &host && job->probe != Probe::kNone && !job->Started()) return true;
    }
    return false;
  }

  // Whether host's queries are answered at once, 214 with the reason: no
  // registry has been reached within the grace period (or ever), and this
  // host could not be reached either when last asked. A host not asked yet
  // is asked first: another host's failure may be its own.
  bool Offline(const RemoteHost& host, TimePoint now) const {
    return m_watch.PastGrace(now) && m_watch.TroubleOf(host.key) != nullptr;
  }

  // A query's answer while Offline(host).
  SourceAnswer OfflineAnswer(const RemoteHost& host) const {
    const NetworkWatch::Trouble* trouble = m_watch.TroubleOf(host.key);
    return RemoteAnswer(kAnswerUnsettled,
                        "cannot be settled: no registry can be reached; " + host.key + ": " +
                            (trouble ? trouble->words : std::string("unreachable")),
                        host.ProtocolName(), host.Where());
  }

  void Report(const std::string& message) const {
    if (m_options.report) m_options.report(message);
  }

  // ---- the conclusion ----

  // The exchange of job ended with this finding: a probe feeds its host's
  // canary and templates, a query is answered. The job is removed.
  void Conclude(Job& concluded, const Finding& finding, TimePoint now) {
    const std::unique_ptr<Job> owned = TakeJob(concluded.id);
    const Job& job = owned ? *owned : concluded;
    RemoteHost& host = *job.host;
    const Evidence evidence = finding.evidence;
    if (job.probe != Probe::kNone) {
      ProbeResult result;
      if (evidence == Evidence::kBusy) {
        result = ProbeResult::kInconclusive;
      } else if (job.probe == Probe::kRegistered) {
        result = evidence == Evidence::kFound ? ProbeResult::kPassed : ProbeResult::kFailed;
      } else {
        const bool notFound = evidence == Evidence::kNotFound && !finding.reservedWording;
        result = notFound ? ProbeResult::kPassed : ProbeResult::kFailed;
      }
      ProbeAnswered(host, job, result, finding.shape, now);
      return;
    }
    if (m_options.canaries && host.canary.GetState() == Canary::State::kFailed &&
        evidence != Evidence::kBusy) {
      Deliver(job.name, host.Untrusted());
      return;
    }
    const std::string source = host.ProtocolName();
    const std::string where = host.Where();
    switch (evidence) {
      case Evidence::kFound: {
        // The registration's details, and whether it is on its way out as of
        // now.
        RegistrationDetails details = finding.details;
        MarkDropping(details, TldOf(job.name), m_options.wallClock());
        Deliver(job.name,
                RemoteAnswer(kAnswerTaken, "is registered", source, EvidenceText(where, details)));
        break;
      }
      case Evidence::kReserved:
        Deliver(job.name, RemoteAnswer(kAnswerTaken, "is reserved", source, where));
        break;
      case Evidence::kNotFound: {
        const bool trustedServer = job.servers.whois != nullptr || job.servers.rdap->trust404;
        if (!trustedServer) {
          Deliver(job.name,
                  RemoteAnswer(kAnswerUnsettled,
                               "cannot be settled: not found, but this server's 404 is not trusted",
                               source, where));
        } else if (!m_options.canaries) {
          // Tests only: nothing to compare with, the reply is taken as it is.
          Deliver(job.name, RemoteAnswer(kAnswerFree, "is available: not found", source, where));
        } else {
          SettleNotFound(host, {job.name, job.servers, finding}, now);
        }
        break;
      }
      case Evidence::kBusy:
        if (Offline(host, now)) {
          Deliver(job.name, OfflineAnswer(host));
          break;
        }
        Deliver(job.name, RemoteAnswer(kAnswerBusy, "cannot be settled now: " + finding.why, source,
                                       where, finding.retryAfter));
        break;
      case Evidence::kUnsettled:
        Deliver(job.name,
                RemoteAnswer(kAnswerUnsettled, "cannot be settled: " + finding.why, source, where));
        break;
    }
  }

  // A probe of the host ended (result kInconclusive also when it waited too
  // long): it feeds the canary round and the TLD's template it belongs to,
  // and the replies waiting on them are judged again.
  void ProbeAnswered(RemoteHost& host, const Job& job, ProbeResult result, const std::string& shape,
                     TimePoint now) {
    if (job.feedsTemplate) {
      using T = NotFoundTemplates;
      const T::Outcome outcome = result == ProbeResult::kPassed   ? T::Outcome::kPassed
                                 : result == ProbeResult::kFailed ? T::Outcome::kFailed
                                                                  : T::Outcome::kInconclusive;
      host.templates.Answered(
          job.checkTld, job.probe == Probe::kRegistered ? T::Probe::kKnown : T::Probe::kRandom,
          outcome, shape, now);
    }
    if (job.round) {
      host.canary.ProbeDone(now, result);
      if (!host.canary.Running() && host.canary.GetState() == Canary::State::kFailed) {
        // Those held for this round get the verdict at once.
        for (std::uint64_t id : host.pacer.TakeAllWaiting(true)) {
          if (std::unique_ptr<Job> waiting = TakeJob(id)) Deliver(waiting->name, host.Untrusted());
        }
      }
    }
    SettleParked(host, now);
  }

  // A "not found" from a trusted server: free only when the reply has the
  // shape of the host's own reply for a random name under the same TLD and
  // the host passes its canary. Until both are known the reply waits (the
  // probes that settle it are under way) or, when nothing is under way,
  // is answered "unknown for now" so that the client asks again.
  void SettleNotFound(RemoteHost& host, ParkedNotFound reply, TimePoint now) {
    const std::string source = host.ProtocolName();
    const std::string where = host.Where();
    const std::string tld = ServedTld(reply.name);
    const Finding& finding = reply.finding;
    if (host.canary.GetState() == Canary::State::kFailed && !host.canary.Running()) {
      Deliver(reply.name, host.Untrusted());
      return;
    }
    auto wait = [&](const char* why) {
      if (host.canary.Running() || host.templates.Pending(tld)) {
        host.parked.push_back(std::move(reply));
        return;
      }
      Deliver(reply.name, RemoteAnswer(kAnswerBusy, "cannot be settled now: " + std::string(why),
                                       source, where, host.SecondsUntilChecked()));
    };
    switch (host.templates.Judge(tld, finding.shape)) {
      case NotFoundTemplates::Judgement::kMatches:
        if (host.canary.Trusted()) {
          Deliver(reply.name, RemoteAnswer(kAnswerFree,
                                           "is available: " + finding.described +
                                               ", as this registry answers names it does not hold",
                                           source, where));
          return;
        }
        if (!host.canary.Running() && host.canary.Due(now)) {
          StartCanary(host, reply.servers, tld, now);
        }
        wait("not found, but the server's check with known names has not passed yet");
        return;
      case NotFoundTemplates::Judgement::kUnknown:
        if (host.templates.Stale(tld, now, m_options.canaryInterval)) {
          CheckTld(host, reply.servers, tld, false, now);
        }
        wait("not found, but this server's reply for names it does not hold is not known yet");
        return;
      case NotFoundTemplates::Judgement::kFailed:
        Deliver(reply.name,
                RemoteAnswer(kAnswerUnsettled,
                             "cannot be settled: not found, but this server failed its check with "
                             "a known and a random name under ." +
                                 tld,
                             source, where));
        return;
      case NotFoundTemplates::Judgement::kDiffers:
        break;
    }
    const std::string differs =
        ", and the reply differs from the one this server gives for names it does not hold";
    if (finding.reservedWording) {
      Deliver(reply.name,
              RemoteAnswer(kAnswerTaken, "is reserved: it says so" + differs, source, where));
    } else if (finding.limitWording || finding.shortReply) {
      Deliver(reply.name,
              RemoteAnswer(kAnswerBusy, "cannot be settled now: query limit or refusal" + differs,
                           source, where, 60));
    } else {
      Deliver(reply.name, RemoteAnswer(kAnswerUnsettled, "cannot be settled: not found" + differs,
                                       source, where));
    }
  }

  // Judges again the replies that waited for a probe of the host.
  void SettleParked(RemoteHost& host, TimePoint now) {
    std::vector<ParkedNotFound> parked;
    parked.swap(host.parked);
    for (ParkedNotFound& reply : parked) SettleNotFound(host, std::move(reply), now);
  }

  // ---- answers and figures ----

  void Deliver(const std::string& name, SourceAnswer answer) {
    m_asks.Answer(name, std::move(answer));
  }

  void Publish() {
    RemoteFigures figures;
    figures.rdap = m_options.rdap;
    figures.whois = m_options.whois;
    figures.rdapBootstrap = m_options.rdapServers->Publication();
    figures.remoteRequests = m_requestsSent.load();
    const TimePoint now = m_options.clock();
    for (const auto& [key, host] : m_hosts) {
      figures.hosts.push_back(host->Figures(now, m_options.canaries));
    }
    figures.mergedQueries = m_asks.Merged();
    figures.network = m_watch.State(now);
    std::lock_guard lock(m_figuresLock);
    m_figures = std::move(figures);
  }

  const RemoteLookupOptions m_options;
  const RdapExchangeSettings m_exchange;
  std::mt19937_64 m_random;
  NetworkWatch m_watch;  // the I/O thread's

  PendingAsks<SourceAnswer> m_asks;
  mutable std::mutex m_figuresLock;
  RemoteFigures m_figures;  // as of the I/O thread's last turn

  // The I/O thread's own. The exchanges run on m_rdap's poll, so the jobs
  // that hold them go first.
  RdapMulti m_rdap;
  std::map<std::string, std::unique_ptr<RemoteHost>> m_hosts;
  std::unordered_map<std::uint64_t, std::unique_ptr<Job>> m_jobs;
  std::uint64_t m_lastJob = 0;
  std::atomic<std::uint64_t> m_requestsSent{0};
  std::thread m_thread;
};

RemoteLookup::RemoteLookup(RemoteLookupOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

RemoteLookup::~RemoteLookup() = default;

void RemoteLookup::Ask(const std::string& name, AnswerCallback done) {
  m_impl->Ask(name, std::move(done));
}

RemoteFigures RemoteLookup::Figures() const {
  return m_impl->Figures();
}

void RemoteLookup::Wake() {
  m_impl->m_rdap.Wakeup();
}

std::uint64_t RemoteLookup::RequestsSent() const {
  return m_impl->m_requestsSent.load();
}

}  // namespace kestrune
