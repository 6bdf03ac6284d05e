#include "checkd/sources/RemoteLookup.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "checkd/pacing/Canary.h"
#include "checkd/sources/NotFoundTemplate.h"

namespace kestrune {
namespace {

using pacing::Canary;
using pacing::HostOutcome;
using pacing::HostPacer;
using pacing::ProbeResult;
using pacing::TimePoint;
using RealClock = std::chrono::steady_clock;

void GlobalCurlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

enum class Protocol { kRdap, kWhois };
// A probe asks about a name known to be registered or a random one, in pairs
// under one TLD: the pair of a canary round, or one sent only to learn the
// TLD's "not found" (NotFoundTemplates).
enum class Probe { kNone, kRegistered, kRandom };

// What an exchange shows, whichever protocol carried it.
enum class Evidence { kFound, kReserved, kNotFound, kBusy, kUnsettled };

struct Finding {
  Evidence evidence = Evidence::kUnsettled;
  std::string why;
  int retryAfter = 0;
  // With kNotFound: the reply's shape, what it was, and what it carries.
  std::string shape;
  std::string described;
  bool reservedWording = false;
  bool limitWording = false;
  bool shortReply = false;
};

// The servers a query or probe is asked of. One host may serve several,
// under other paths (RDAP) or with other TLDs.
struct Servers {
  std::shared_ptr<const RdapServer> rdap;
  std::shared_ptr<const WhoisServer> whois;
};

// A "not found" reply that waits for its host's template or canary round
// before it can be judged.
struct ParkedNotFound {
  std::string name;
  Servers servers;
  Finding finding;
};

struct Host {
  Protocol protocol = Protocol::kRdap;
  std::string key;
  std::unique_ptr<HostPacer> pacer;
  std::unique_ptr<Canary> canary;
  std::uint64_t queries = 0;
  std::uint64_t ok2xx = 0;
  std::uint64_t notFound404 = 0;
  std::uint64_t limited429 = 0;
  std::uint64_t failed5xx = 0;
  std::uint64_t otherReplies = 0;
  std::uint64_t transportFailures = 0;
  NotFoundTemplates templates;
  std::vector<ParkedNotFound> parked;
  // The last time the host could not be reached or failed, and why in a
  // user's words: a query that then waits past --max-wait is told that,
  // not merely that its turn did not come.
  std::string lastFailure;
  TimePoint lastFailureAt{};
};

struct Job {
  std::uint64_t id = 0;
  std::string name;
  Host* host = nullptr;
  // The service asked. One host may serve several, under other paths (RDAP)
  // or with other TLDs; each job keeps its own.
  std::shared_ptr<const RdapServer> rdapServer;
  std::shared_ptr<const WhoisServer> whoisServer;
  Probe probe = Probe::kNone;
  bool round = false;          // a probe of the host's canary round
  bool feedsTemplate = false;  // a probe of the pair that learns checkTld's template
  std::string checkTld;        // the TLD a probe checks
  std::string url;             // RDAP: the URL asked (after same-host redirects)
  int redirects = 0;
  // RDAP exchange state.
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  std::string retryAfter;
  std::string location;
  bool tooLong = false;
  // WHOIS exchange state.
  int fd = -1;
  std::unique_ptr<gaicb> resolve;
  std::unique_ptr<addrinfo> hints;
  addrinfo* addresses = nullptr;
  addrinfo* nextAddress = nullptr;
  std::string query;
  std::size_t sent = 0;
  std::string reply;
  int connectError = 0;  // the system's error of the last address that failed
  RealClock::time_point deadline;
  enum class Stage { kQueued, kResolving, kConnecting, kSending, kReading } stage = Stage::kQueued;
};

// The TLD part a server is chosen by: everything after the first label.
std::string TldOf(std::string_view name) {
  std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? std::string(name) : std::string(name.substr(dot + 1));
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  Job* job = static_cast<Job*>(user);
  size_t bytes = size * count;
  if (job->body.size() + bytes > kRdapBodyLimit) {
    job->tooLong = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  job->body.append(data, bytes);
  return bytes;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  Job* job = static_cast<Job*>(user);
  std::string_view line(data, size * count);
  auto value = [&](std::size_t colon) {
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) {
      rest.remove_suffix(1);
    }
    return std::string(rest);
  };
  auto named = [&](std::string_view header) {
    if (line.size() <= header.size()) return false;
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(line[i])) != header[i]) return false;
    }
    return true;
  };
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after 100 Continue, say): forget the last one's headers.
    job->retryAfter.clear();
    job->location.clear();
  } else if (named("retry-after:")) {
    job->retryAfter = value(11);
  } else if (named("location:")) {
    job->location = value(8);
  }
  return size * count;
}

HttpReply::Transport TransportOf(CURLcode code, bool tooLong) {
  using T = HttpReply::Transport;
  if (tooLong) return T::kTooLong;
  switch (code) {
    case CURLE_OK:
      return T::kComplete;
    case CURLE_OPERATION_TIMEDOUT:
      return T::kTimedOut;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return T::kConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return T::kTls;
    case CURLE_PARTIAL_FILE:
      return T::kTruncated;
    case CURLE_FILESIZE_EXCEEDED:
      return T::kTooLong;
    default:
      return T::kOther;
  }
}

Evidence FromRdap(RdapVerdict::Kind kind) {
  switch (kind) {
    case RdapVerdict::Kind::kFound:
      return Evidence::kFound;
    case RdapVerdict::Kind::kReserved:
      return Evidence::kReserved;
    case RdapVerdict::Kind::kNotFound:
      return Evidence::kNotFound;
    case RdapVerdict::Kind::kBusy:
      return Evidence::kBusy;
    case RdapVerdict::Kind::kUnsettled:
    case RdapVerdict::Kind::kRedirect:
      return Evidence::kUnsettled;
  }
  return Evidence::kUnsettled;
}

Evidence FromWhois(WhoisVerdict::Kind kind) {
  switch (kind) {
    case WhoisVerdict::Kind::kFound:
      return Evidence::kFound;
    case WhoisVerdict::Kind::kReserved:
      return Evidence::kReserved;
    case WhoisVerdict::Kind::kNotFound:
      return Evidence::kNotFound;
    case WhoisVerdict::Kind::kBusy:
      return Evidence::kBusy;
    case WhoisVerdict::Kind::kUnsettled:
      return Evidence::kUnsettled;
  }
  return Evidence::kUnsettled;
}

SourceAnswer MakeAnswer(int code, std::string reason, std::string source, int retryAfter = 0) {
  SourceAnswer answer;
  answer.code = code;
  answer.reason = std::move(reason);
  answer.source = std::move(source);
  answer.retryAfterSeconds = code == kAnswerBusy ? std::max(1, retryAfter) : 0;
  return answer;
}

}  // namespace

struct RemoteLookup::Impl {
  explicit Impl(RemoteLookupOptions options) : m_options(std::move(options)) {
    GlobalCurlInit();
    if (!m_options.clock) m_options.clock = [] { return pacing::Clock::now(); };
    if (!m_options.wallClock) m_options.wallClock = [] { return std::chrono::system_clock::now(); };
    if (m_options.seed == 0) m_options.seed = std::random_device{}() | 1;
    if (!m_options.rdapServers) m_options.rdapServers = std::make_shared<RdapDirectory>();
    if (!m_options.whoisServers) m_options.whoisServers = std::make_shared<WhoisDirectory>();
    m_random.seed(m_options.seed);
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(std::max(1, m_options.connectionsPerHost)));
    curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    BuildStatus();
    m_thread = std::thread([this] { Run(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(m_lock);
      m_stopping = true;
    }
    curl_multi_wakeup(m_multi);
    if (m_thread.joinable()) m_thread.join();
    for (auto& [id, job] : m_jobs) CloseJob(*job);
    m_jobs.clear();
    curl_multi_cleanup(m_multi);
    // Whoever still waits is told the service is going.
    std::unordered_map<std::string, std::vector<AnswerCallback>> waiting;
    {
      std::lock_guard lock(m_lock);
      waiting.swap(m_waiting);
    }
    for (auto& [name, callbacks] : waiting) {
      for (auto& done : callbacks) done(MakeAnswer(kAnswerBusy, "service stopping", "remote", 5));
    }
  }

  // ---- any thread ----

  void Ask(const std::string& name, AnswerCallback done) {
    {
      std::lock_guard lock(m_lock);
      if (!m_stopping) {
        auto [entry, fresh] = m_waiting.try_emplace(name);
        entry->second.push_back(std::move(done));
        if (fresh)
          m_inbox.push_back(name);
        else
          ++m_merged;
        done = nullptr;
      }
    }
    if (done) {
      done(MakeAnswer(kAnswerBusy, "service stopping", "remote", 5));
      return;
    }
    curl_multi_wakeup(m_multi);
  }

  std::string StatusJson() const {
    std::lock_guard lock(m_lock);
    return m_status;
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
    while (true) {
      std::vector<std::string> arrived;
      {
        std::lock_guard lock(m_lock);
        if (m_stopping) break;
        arrived.swap(m_inbox);
      }
      TimePoint now = m_options.clock();
      for (const std::string& name : arrived) Route(name, now);
      Dispatch(m_options.clock());
      PollAndProgress();
      CollectCurl();
      BuildStatus();
    }
  }

  void Route(const std::string& name, TimePoint now) {
    std::shared_ptr<const RdapServer> rdap = m_options.rdapServers->Find(name);
    std::string tld = TldOf(name);
    if (rdap) {
      if (!m_options.rdap) {
        Deliver(name, MakeAnswer(kAnswerUnsettled, "." + tld + " is served over RDAP, which is off",
                                 "rdap"));
        return;
      }
      Host& host = HostFor(rdap->host, Protocol::kRdap, rdap->rate);
      Queue(host, {rdap, nullptr}, name, Probe::kNone, now);
      return;
    }
    std::shared_ptr<const WhoisServer> whois = m_options.whoisServers->Find(name);
    if (whois && m_options.whois) {
      Host& host = HostFor(whois->key, Protocol::kWhois, whois->rate);
      Queue(host, {nullptr, whois}, name, Probe::kNone, now);
      return;
    }
    std::string why = whois ? "no RDAP server for ." + tld + " and WHOIS is off"
                            : "no RDAP or WHOIS server for ." + tld;
    Deliver(name, MakeAnswer(kAnswerUnsettled, why, "remote"));
  }

  // The host's record, made on first use. serverRate is the rate a servers
  // file gave; --rate wins over it, and it over the protocol's default.
  Host& HostFor(const std::string& key, Protocol protocol, std::optional<pacing::Rate> serverRate) {
    auto& slot = m_hosts[key];
    if (!slot) {
      slot = std::make_unique<Host>();
      slot->protocol = protocol;
      slot->key = key;
      pacing::Rate rate = protocol == Protocol::kRdap ? m_options.rdapRate : m_options.whoisRate;
      if (auto configured = m_options.rates.find(key); configured != m_options.rates.end()) {
        rate = configured->second;
      } else if (serverRate) {
        rate = *serverRate;
      }
      slot->pacer = std::make_unique<HostPacer>(rate, m_options.connectionsPerHost,
                                                m_options.maxWait, m_options.clock(), m_random());
      slot->canary = std::make_unique<Canary>(m_options.canaryInterval);
    }
    return *slot;
  }

  // Queues a query, or a probe of a pair (round: of the canary round;
  // checkTld: the TLD it checks, empty when it feeds no template).
  void Queue(Host& host, const Servers& servers, const std::string& name, Probe probe,
             TimePoint now, bool round = false, const std::string& checkTld = {}) {
    if (probe == Probe::kNone) {
      ++host.queries;
      if (m_options.canaries && host.canary->Due(now)) {
        StartCanary(host, servers, TldOf(name), now);
      }
      if (m_options.canaries && host.canary->GetState() == Canary::State::kFailed &&
          !host.canary->Running()) {
        Deliver(name, Untrusted(host));
        return;
      }
      // Learn (or refresh) how the host says "not found" under this TLD
      // before the query's own reply comes back.
      const std::string tld = TldOf(name);
      if (m_options.canaries && host.templates.Stale(tld, now, m_options.canaryInterval)) {
        CheckTld(host, servers, tld, false, now);
      }
    }
    auto job = std::make_unique<Job>();
    job->id = ++m_lastJob;
    job->name = name;
    job->host = &host;
    job->probe = probe;
    job->round = round;
    job->feedsTemplate = !checkTld.empty();
    job->checkTld = checkTld;
    job->rdapServer = servers.rdap;
    job->whoisServer = servers.whois;
    host.pacer->Enqueue(job->id, now, probe != Probe::kNone);
    m_jobs.emplace(job->id, std::move(job));
  }

  SourceAnswer Untrusted(const Host& host) {
    return MakeAnswer(kAnswerUnsettled, host.key + " failed its check with known names",
                      host.protocol == Protocol::kRdap ? "rdap" : "whois");
  }

  void StartCanary(Host& host, const Servers& servers, const std::string& tld, TimePoint now) {
    host.canary->Started(now);
    CheckTld(host, servers, tld, true, now);
  }

  // Sends a pair of probes under tld: a name known to be registered, and a
  // random one. With round, they are the host's canary round; they also
  // teach the TLD's template unless a pair for it is already under way.
  void CheckTld(Host& host, const Servers& servers, const std::string& tld, bool round,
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
    if (!configured.empty() && TldOf(configured) == tld) {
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

  void Dispatch(TimePoint now) {
    for (auto& [key, host] : m_hosts) {
      // Queries waiting on a host whose last round proved nothing start the
      // next one.
      if (m_options.canaries && host->pacer->Waiting() > 0 && host->canary->Due(now) &&
          m_jobs.count(FirstWaiting(*host)) != 0) {
        const Job& waiting = *m_jobs[FirstWaiting(*host)];
        StartCanary(*host, {waiting.rdapServer, waiting.whoisServer}, TldOf(waiting.name), now);
      }
      for (const pacing::ExpiredJob& expired : host->pacer->TakeExpired(now)) {
        auto found = m_jobs.find(expired.job);
        if (found == m_jobs.end()) continue;
        std::unique_ptr<Job> job = std::move(found->second);
        m_jobs.erase(found);
        if (job->probe != Probe::kNone) {
          ProbeAnswered(*host, *job, ProbeResult::kInconclusive, {}, now);
          continue;
        }
        Deliver(job->name, MakeAnswer(kAnswerBusy, WhyStillWaiting(*host, expired, now),
                                      ProtocolName(*host), expired.retryAfterSeconds));
      }
      const bool ordinaryToo = !m_options.canaries || !host->canary->HoldsQueries();
      for (std::uint64_t id : host->pacer->TakeReady(now, ordinaryToo)) {
        auto found = m_jobs.find(id);
        if (found == m_jobs.end()) continue;
        ++m_requestsSent;
        if (host->protocol == Protocol::kRdap) {
          Job& job = *found->second;
          StartRdap(job, RdapQueryUrl(job.rdapServer->baseUrl, job.name));
        } else {
          StartWhois(*found->second);
        }
      }
    }
  }

  // Some waiting job of the host, for the TLD of its next canary round.
  std::uint64_t FirstWaiting(const Host& host) const {
    for (const auto& [id, job] : m_jobs) {
      if (job->host == &host && job->probe == Probe::kNone && job->stage == Job::Stage::kQueued &&
          job->easy == nullptr) {
        return id;
      }
    }
    return 0;
  }

  static std::string ProtocolName(const Host& host) {
    return host.protocol == Protocol::kRdap ? "rdap" : "whois";
  }

  // ---- RDAP ----

  void StartRdap(Job& job, const std::string& url) {
    job.url = url;
    job.body.clear();
    job.retryAfter.clear();
    job.location.clear();
    job.tooLong = false;
    job.easy = curl_easy_init();
    job.headers = curl_slist_append(nullptr, "Accept: application/rdap+json");
    CURL* easy = job.easy;
    curl_easy_setopt(easy, CURLOPT_URL, job.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job.headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "kestrune-checkd/1.0");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(m_options.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(m_options.exchangeTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kRdapBodyLimit));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &job);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, ReadHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &job);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &job);
    if (!m_options.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, m_options.caFile.c_str());
    curl_multi_add_handle(m_multi, easy);
  }

  void CollectCurl() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Job* job = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
      if (job == nullptr) continue;
      HttpReply reply;
      reply.transport = TransportOf(message->data.result, job->tooLong);
      reply.transportText = curl_easy_strerror(message->data.result);
      reply.unresolved = message->data.result == CURLE_COULDNT_RESOLVE_HOST ||
                         message->data.result == CURLE_COULDNT_RESOLVE_PROXY;
      long osError = 0;
      curl_easy_getinfo(job->easy, CURLINFO_OS_ERRNO, &osError);
      reply.osError = static_cast<int>(osError);
      curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &reply.status);
      char* type = nullptr;
      curl_easy_getinfo(job->easy, CURLINFO_CONTENT_TYPE, &type);
      if (type != nullptr) reply.contentType = type;
      reply.retryAfter = job->retryAfter;
      reply.location = job->location;
      reply.body = std::move(job->body);
      CloseRdap(*job);
      FinishRdap(*job, reply);
    }
  }

  void CloseRdap(Job& job) {
    if (job.easy != nullptr) {
      curl_multi_remove_handle(m_multi, job.easy);
      curl_easy_cleanup(job.easy);
      job.easy = nullptr;
    }
    if (job.headers != nullptr) {
      curl_slist_free_all(job.headers);
      job.headers = nullptr;
    }
  }

  void FinishRdap(Job& job, const HttpReply& reply) {
    Host& host = *job.host;
    CountReply(host, reply);
    RdapVerdict verdict =
        ClassifyRdapReply(reply, job.name, job.rdapServer->baseUrl, m_options.wallClock());
    if (verdict.kind == RdapVerdict::Kind::kRedirect && job.redirects < 3) {
      // Same host: follow at once on the connection already granted.
      ++job.redirects;
      StartRdap(job, verdict.redirectUrl);
      return;
    }
    TimePoint now = m_options.clock();
    host.pacer->Finished(now, verdict.outcome, verdict.pause);
    NoteFailure(host, verdict.outcome, verdict.reason, now);
    Finding finding;
    finding.evidence = FromRdap(verdict.kind);
    finding.why = verdict.reason;
    finding.retryAfter = verdict.retryAfterSeconds;
    finding.shape = std::move(verdict.shape);
    finding.described = std::move(verdict.described);
    finding.reservedWording = verdict.reservedWording;
    Conclude(job, finding, now);
  }

  static void CountReply(Host& host, const HttpReply& reply) {
    if (reply.transport != HttpReply::Transport::kComplete &&
        reply.transport != HttpReply::Transport::kTooLong) {
      ++host.transportFailures;
    } else if (reply.status >= 200 && reply.status < 300) {
      ++host.ok2xx;
    } else if (reply.status == 404) {
      ++host.notFound404;
    } else if (reply.status == 429) {
      ++host.limited429;
    } else if (reply.status >= 500) {
      ++host.failed5xx;
    } else {
      ++host.otherReplies;
    }
  }

  // ---- WHOIS ----

  void StartWhois(Job& job) {
    const WhoisServer& server = *job.whoisServer;
    job.deadline = RealClock::now() + m_options.exchangeTimeout;
    job.query = server.patterns->queryPrefix + job.name + server.patterns->querySuffix;
    job.hints = std::make_unique<addrinfo>();
    std::memset(job.hints.get(), 0, sizeof(addrinfo));
    job.hints->ai_family = AF_UNSPEC;
    job.hints->ai_socktype = SOCK_STREAM;
    // A literal address needs no lookup; a host name is looked up without
    // holding up the loop.
    job.hints->ai_flags = AI_NUMERICHOST;
    addrinfo* literal = nullptr;
    if (getaddrinfo(server.host.c_str(), nullptr, job.hints.get(), &literal) == 0) {
      job.addresses = literal;
      job.nextAddress = literal;
      ConnectNext(job);
      return;
    }
    job.hints->ai_flags = 0;
    job.resolve = std::make_unique<gaicb>();
    std::memset(job.resolve.get(), 0, sizeof(gaicb));
    job.resolve->ar_name = server.host.c_str();
    job.resolve->ar_request = job.hints.get();
    gaicb* list[1] = {job.resolve.get()};
    job.stage = Job::Stage::kResolving;
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
      job.resolve.reset();
      WhoisReply failed{WhoisReply::Transport::kConnect, {}};
      failed.unresolved = true;
      FinishWhois(job, failed);
    }
  }

  // Moves a WHOIS exchange on; false once it has finished (the job is gone).
  bool ProgressWhois(Job& job, short revents) {
    using T = WhoisReply::Transport;
    if (RealClock::now() >= job.deadline) {
      FinishWhois(job, WhoisReply{T::kTimedOut, {}});
      return false;
    }
    switch (job.stage) {
      case Job::Stage::kQueued:
        return true;
      case Job::Stage::kResolving: {
        int rc = gai_error(job.resolve.get());
        if (rc == EAI_INPROGRESS) return true;
        if (rc != 0) {
          WhoisReply failed{T::kConnect, {}};
          failed.unresolved = true;
          FinishWhois(job, failed);
          return false;
        }
        job.addresses = job.resolve->ar_result;
        job.nextAddress = job.addresses;
        return ConnectNext(job);
      }
      case Job::Stage::kConnecting: {
        if (revents == 0) return true;
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(job.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
          ::close(job.fd);
          job.fd = -1;
          job.connectError = error;
          return ConnectNext(job);
        }
        job.stage = Job::Stage::kSending;
        [[fallthrough]];
      }
      case Job::Stage::kSending: {
        while (job.sent < job.query.size()) {
          ssize_t rc = ::send(job.fd, job.query.data() + job.sent, job.query.size() - job.sent,
                              MSG_NOSIGNAL);
          if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
          if (rc <= 0) {
            FinishWhois(job, WhoisReply{T::kReset, {}});
            return false;
          }
          job.sent += static_cast<std::size_t>(rc);
        }
        job.stage = Job::Stage::kReading;
        return true;
      }
      case Job::Stage::kReading: {
        if (revents == 0) return true;
        char chunk[8192];
        while (true) {
          ssize_t rc = ::recv(job.fd, chunk, sizeof chunk, 0);
          if (rc < 0 && errno == EINTR) continue;
          if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
          if (rc < 0) {
            FinishWhois(job, WhoisReply{T::kReset, {}});
            return false;
          }
          if (rc == 0) {
            FinishWhois(job, WhoisReply{T::kComplete, std::move(job.reply)});
            return false;
          }
          job.reply.append(chunk, static_cast<std::size_t>(rc));
          if (job.reply.size() > kWhoisReplyLimit) {
            FinishWhois(job, WhoisReply{T::kTooLong, {}});
            return false;
          }
        }
      }
    }
    return true;
  }

  bool ConnectNext(Job& job) {
    const int port = job.whoisServer->port;
    while (job.nextAddress != nullptr) {
      addrinfo* address = job.nextAddress;
      job.nextAddress = address->ai_next;
      sockaddr_storage target{};
      std::memcpy(&target, address->ai_addr, address->ai_addrlen);
      if (address->ai_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(static_cast<uint16_t>(port));
      } else if (address->ai_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(static_cast<uint16_t>(port));
      } else {
        continue;
      }
      int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&target), address->ai_addrlen);
      if (rc == 0 || errno == EINPROGRESS) {
        job.fd = fd;
        job.stage = Job::Stage::kConnecting;
        return true;
      }
      job.connectError = errno;
      ::close(fd);
    }
    WhoisReply failed{WhoisReply::Transport::kConnect, {}};
    failed.osError = job.connectError;
    FinishWhois(job, failed);
    return false;
  }

  void CloseWhois(Job& job) {
    if (job.fd >= 0) {
      ::close(job.fd);
      job.fd = -1;
    }
    if (job.resolve) {
      if (gai_error(job.resolve.get()) == EAI_INPROGRESS) {
        gai_cancel(job.resolve.get());
        // A lookup that cannot be cancelled still writes into the request:
        // wait for it (bounded by the resolver's own time-outs).
        const gaicb* list[1] = {job.resolve.get()};
        for (int i = 0; i < 100 && gai_error(job.resolve.get()) == EAI_INPROGRESS; ++i) {
          timespec wait{0, 100 * 1000 * 1000};
          gai_suspend(list, 1, &wait);
        }
      }
      if (job.resolve->ar_result != nullptr) freeaddrinfo(job.resolve->ar_result);
      job.resolve.reset();
    } else if (job.addresses != nullptr) {
      freeaddrinfo(job.addresses);
    }
    job.addresses = nullptr;
    job.nextAddress = nullptr;
  }

  void FinishWhois(Job& job, const WhoisReply& reply) {
    CloseWhois(job);
    Host& host = *job.host;
    WhoisVerdict verdict = ClassifyWhoisReply(reply, *job.whoisServer->patterns, job.name);
    if (reply.transport != WhoisReply::Transport::kComplete) {
      ++host.transportFailures;
    } else if (verdict.kind == WhoisVerdict::Kind::kNotFound) {
      ++host.notFound404;
    } else if (verdict.outcome == HostOutcome::kRateLimited) {
      ++host.limited429;
    } else {
      ++host.ok2xx;
    }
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
    host.pacer->Finished(now, verdict.outcome, pause);
    NoteFailure(host, verdict.outcome, verdict.reason, now);
    Finding finding;
    finding.evidence = FromWhois(verdict.kind);
    finding.why = verdict.reason;
    finding.retryAfter = verdict.retryAfterSeconds;
    finding.shape = std::move(verdict.shape);
    finding.described = "WHOIS not-found reply";
    finding.reservedWording = verdict.reservedWording;
    finding.limitWording = verdict.limitWording;
    finding.shortReply = verdict.shortReply;
    Conclude(job, finding, now);
  }

  // ---- both ----

  static void NoteFailure(Host& host, HostOutcome outcome, const std::string& why, TimePoint now) {
    if (outcome == HostOutcome::kAnswered) {
      host.lastFailure.clear();
      return;
    }
    host.lastFailure = why;
    host.lastFailureAt = now;
  }

  // Why a query left the host's queue unasked, in a user's words: the
  // failure that holds the host back when there is one, else how long its
  // turn is still away.
  std::string WhyStillWaiting(const Host& host, const pacing::ExpiredJob& expired,
                              TimePoint now) const {
    const std::string when = "; " + host.key + " is asked again in about " +
                             std::to_string(expired.retryAfterSeconds) + " s";
    if (!host.lastFailure.empty() && now - host.lastFailureAt <= 2 * m_options.maxWait) {
      return host.lastFailure + when;
    }
    return "waiting for " + host.key + "'s turn: " + std::to_string(host.pacer->Waiting()) +
           " queries ahead at " + pacing::DescribeRate({host.pacer->CurrentRate(), 1}) + when;
  }

  static std::string Where(const Host& host) {
    return " (" + std::string(host.protocol == Protocol::kRdap ? "RDAP " : "WHOIS ") + host.key +
           ")";
  }

  // The exchange of job ended with this finding: a probe feeds its host's
  // canary and templates, a query is answered. The job is removed.
  void Conclude(Job& job, const Finding& finding, TimePoint now) {
    Host& host = *job.host;
    const Evidence evidence = finding.evidence;
    const std::string source = ProtocolName(host);
    const std::string where = Where(host);
    std::unique_ptr<Job> owned;
    if (auto found = m_jobs.find(job.id); found != m_jobs.end()) {
      owned = std::move(found->second);
      m_jobs.erase(found);
    }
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
    if (m_options.canaries && host.canary->GetState() == Canary::State::kFailed &&
        evidence != Evidence::kBusy) {
      Deliver(job.name, Untrusted(host));
      return;
    }
    switch (evidence) {
      case Evidence::kFound:
        Deliver(job.name, MakeAnswer(kAnswerTaken, "registered" + where, source));
        break;
      case Evidence::kReserved:
        Deliver(job.name, MakeAnswer(kAnswerTaken, "reserved" + where, source));
        break;
      case Evidence::kNotFound: {
        const bool trustedServer = job.whoisServer != nullptr || job.rdapServer->trust404;
        if (!trustedServer) {
          Deliver(job.name,
                  MakeAnswer(kAnswerUnsettled,
                             "not found, but this server's 404 is not trusted" + where, source));
        } else if (!m_options.canaries) {
          // Tests only: nothing to compare with, the reply is taken as it is.
          Deliver(job.name, MakeAnswer(kAnswerFree, "not found" + where, source));
        } else {
          SettleNotFound(host, {job.name, {job.rdapServer, job.whoisServer}, finding}, now);
        }
        break;
      }
      case Evidence::kBusy:
        Deliver(job.name, MakeAnswer(kAnswerBusy, finding.why + where, source, finding.retryAfter));
        break;
      case Evidence::kUnsettled:
        Deliver(job.name, MakeAnswer(kAnswerUnsettled, finding.why + where, source));
        break;
    }
  }

  // A probe of the host ended (result kInconclusive also when it waited too
  // long): it feeds the canary round and the TLD's template it belongs to,
  // and the replies waiting on them are judged again.
  void ProbeAnswered(Host& host, const Job& job, ProbeResult result, const std::string& shape,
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
      host.canary->ProbeDone(now, result);
      if (!host.canary->Running() && host.canary->GetState() == Canary::State::kFailed) {
        // Those held for this round get the verdict at once.
        for (std::uint64_t id : host.pacer->TakeAllWaiting(true)) {
          auto waiting = m_jobs.find(id);
          if (waiting == m_jobs.end()) continue;
          std::string name = waiting->second->name;
          m_jobs.erase(waiting);
          Deliver(name, Untrusted(host));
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
  void SettleNotFound(Host& host, ParkedNotFound reply, TimePoint now) {
    const std::string source = ProtocolName(host);
    const std::string where = Where(host);
    const std::string tld = TldOf(reply.name);
    const Finding& finding = reply.finding;
    if (host.canary->GetState() == Canary::State::kFailed && !host.canary->Running()) {
      Deliver(reply.name, Untrusted(host));
      return;
    }
    auto wait = [&](const char* why) {
      if (host.canary->Running() || host.templates.Pending(tld)) {
        host.parked.push_back(std::move(reply));
        return;
      }
      Deliver(reply.name,
              MakeAnswer(kAnswerBusy, std::string(why) + where, source, SecondsUntilChecked(host)));
    };
    switch (host.templates.Judge(tld, finding.shape)) {
      case NotFoundTemplates::Judgement::kMatches:
        if (host.canary->Trusted()) {
          Deliver(reply.name,
                  MakeAnswer(kAnswerFree,
                             "not found: " + finding.described +
                                 ", as this registry answers names it does not hold" + where,
                             source));
          return;
        }
        if (!host.canary->Running() && host.canary->Due(now)) {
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
                MakeAnswer(kAnswerUnsettled,
                           "not found, but this server failed its check with a known and a "
                           "random name under ." +
                               tld + where,
                           source));
        return;
      case NotFoundTemplates::Judgement::kDiffers:
        break;
    }
    const std::string differs =
        ", and the reply differs from the one this server gives for names it does not hold";
    if (finding.reservedWording) {
      Deliver(reply.name, MakeAnswer(kAnswerTaken, "reserved" + differs + where, source));
    } else if (finding.limitWording || finding.shortReply) {
      Deliver(reply.name,
              MakeAnswer(kAnswerBusy, "query limit or refusal" + differs + where, source, 60));
    } else {
      Deliver(reply.name, MakeAnswer(kAnswerUnsettled, "not found" + differs + where, source));
    }
  }

  // Judges again the replies that waited for a probe of the host.
  void SettleParked(Host& host, TimePoint now) {
    std::vector<ParkedNotFound> parked;
    parked.swap(host.parked);
    for (ParkedNotFound& reply : parked) SettleNotFound(host, std::move(reply), now);
  }

  // A fair guess at when the host's probes will have been answered: the
  // queries ahead of them at the host's current pace, and a little more.
  static int SecondsUntilChecked(const Host& host) {
    const double rate = std::max(host.pacer->CurrentRate(), 0.01);
    const double ahead = static_cast<double>(host.pacer->Waiting() + host.pacer->InFlight()) + 2;
    return static_cast<int>(std::clamp(std::ceil(ahead / rate), 2.0, 60.0));
  }

  void CloseJob(Job& job) {
    CloseRdap(job);
    CloseWhois(job);
  }

  void PollAndProgress() {
    // How long to sleep: until the next pacing event, a WHOIS deadline, or
    // a second at most (an injected clock is looked at again by then).
    TimePoint now = m_options.clock();
    auto wait = std::chrono::milliseconds(1000);
    for (auto& [key, host] : m_hosts) {
      const bool ordinaryToo = !m_options.canaries || !host->canary->HoldsQueries();
      if (auto wake = host->pacer->NextWake(now, ordinaryToo)) {
        auto until = std::chrono::ceil<std::chrono::milliseconds>(*wake - now);
        wait = std::min(wait, std::max(until, std::chrono::milliseconds(0)));
      }
    }
    std::vector<curl_waitfd> fds;
    std::vector<Job*> owners;
    bool resolving = false;
    for (auto& [id, job] : m_jobs) {
      if (job->host->protocol != Protocol::kWhois || job->stage == Job::Stage::kQueued) continue;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(job->deadline - RealClock::now());
      wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
      if (job->stage == Job::Stage::kResolving) {
        resolving = true;
        continue;
      }
      curl_waitfd fd{};
      fd.fd = job->fd;
      fd.events = job->stage == Job::Stage::kReading ? CURL_WAIT_POLLIN : CURL_WAIT_POLLOUT;
      fds.push_back(fd);
      owners.push_back(job.get());
    }
    if (resolving) wait = std::min(wait, std::chrono::milliseconds(10));
    int ready = 0;
    curl_multi_poll(m_multi, fds.data(), static_cast<unsigned>(fds.size()),
                    static_cast<int>(wait.count()), &ready);
    int running = 0;
    curl_multi_perform(m_multi, &running);
    // WHOIS exchanges: their sockets' own events (curl does not pass on
    // hang-ups and errors); the lookups still resolving are looked at every
    // time.
    std::vector<pollfd> own;
    for (const curl_waitfd& fd : fds)
      own.push_back({fd.fd, static_cast<short>(POLLIN | POLLOUT), 0});
    if (!own.empty()) ::poll(own.data(), own.size(), 0);
    std::vector<std::pair<std::uint64_t, short>> toProgress;
    for (std::size_t i = 0; i < own.size(); ++i) {
      short wanted = owners[i]->stage == Job::Stage::kReading ? POLLIN : POLLOUT;
      short revents = static_cast<short>(own[i].revents & (wanted | POLLERR | POLLHUP));
      toProgress.emplace_back(owners[i]->id, revents);
    }
    for (auto& [id, job] : m_jobs) {
      if (job->host->protocol == Protocol::kWhois && job->stage == Job::Stage::kResolving) {
        toProgress.emplace_back(id, 0);
      }
    }
    for (auto [id, revents] : toProgress) {
      auto found = m_jobs.find(id);
      if (found == m_jobs.end()) continue;
      ProgressWhois(*found->second, revents);
    }
  }

  void Deliver(const std::string& name, SourceAnswer answer) {
    std::vector<AnswerCallback> callbacks;
    {
      std::lock_guard lock(m_lock);
      auto found = m_waiting.find(name);
      if (found == m_waiting.end()) return;
      callbacks = std::move(found->second);
      m_waiting.erase(found);
    }
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
      if (i + 1 == callbacks.size()) {
        callbacks[i](std::move(answer));
      } else {
        callbacks[i](answer);
      }
    }
  }

  void BuildStatus() {
    nlohmann::json hosts = nlohmann::json::array();
    TimePoint now = m_options.clock();
    for (const auto& [key, host] : m_hosts) {
      const HostPacer& pacer = *host->pacer;
      double pausedFor = std::chrono::duration<double>(pacer.PausedUntil() - now).count();
      // What the host answers for names it does not hold, per TLD: the
      // shape a "not found" must have to count as free.
      nlohmann::json templates = nlohmann::json::object();
      for (const auto& [tld, entry] : host->templates.Entries()) {
        if (!entry.known) continue;
        std::string shape =
            entry.shape.size() > 160 ? entry.shape.substr(0, 157) + "..." : entry.shape;
        templates[tld] = entry.failed ? nlohmann::json(nullptr) : nlohmann::json(shape);
      }
      hosts.push_back({
          {"host", key},
          {"protocol", ProtocolName(*host)},
          {"rate", pacing::DescribeRate(pacer.ConfiguredRate())},
          {"currentRate", pacer.CurrentRate()},
          {"queue", pacer.Waiting()},
          {"inFlight", pacer.InFlight()},
          {"queries", host->queries},
          {"2xx", host->ok2xx},
          {"404", host->notFound404},
          {"429", host->limited429},
          {"5xx", host->failed5xx},
          {"other", host->otherReplies},
          {"failures", host->transportFailures},
          {"backOffSeconds", pausedFor > 0 ? std::ceil(pausedFor) : 0.0},
          // A fair guess at how long the host's queue takes to drain: the
          // pause it is in, then the queries waiting at its current pace.
          {"waitSeconds",
           std::ceil(std::max(pausedFor, 0.0) +
                     static_cast<double>(pacer.Waiting()) / std::max(pacer.CurrentRate(), 0.01))},
          {"canary", m_options.canaries ? std::string(host->canary->Describe()) : "off"},
          {"notFoundReplies", templates},
      });
    }
    std::uint64_t merged;
    {
      std::lock_guard lock(m_lock);
      merged = m_merged;
    }
    nlohmann::json status = {
        {"rdap", m_options.rdap},
        {"whois", m_options.whois},
        {"rdapBootstrap", m_options.rdapServers->Publication()},
        {"remoteRequests", m_requestsSent.load()},
        {"mergedQueries", merged},
        {"hosts", hosts},
    };
    std::string text = status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(m_lock);
    m_status = std::move(text);
  }

  RemoteLookupOptions m_options;
  std::mt19937_64 m_random;
  CURLM* m_multi = nullptr;

  mutable std::mutex m_lock;  // guards the members below it up to m_status
  bool m_stopping = false;
  std::vector<std::string> m_inbox;
  std::unordered_map<std::string, std::vector<AnswerCallback>> m_waiting;
  std::uint64_t m_merged = 0;
  std::string m_status;

  // The I/O thread's own.
  std::map<std::string, std::unique_ptr<Host>> m_hosts;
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

std::string RemoteLookup::StatusJson() const {
  return m_impl->StatusJson();
}

void RemoteLookup::Wake() {
  curl_multi_wakeup(m_impl->m_multi);
}

std::uint64_t RemoteLookup::RequestsSent() const {
  return m_impl->m_requestsSent.load();
}

}  // namespace kestrune
