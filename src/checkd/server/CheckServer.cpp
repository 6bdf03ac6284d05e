#include "checkd/server/CheckServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>

#include "checkd/AnswerChain.h"
#include "checkd/server/HttpAnswer.h"
#include "checkd/server/Request.h"
#include "checkd/server/StatusPage.h"

namespace kestrune {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeaderBlock = 8192;  // bytes before the blank line
constexpr int kAcceptBurst = 64;               // accepts per wake-up, so the loops share the work
constexpr std::chrono::milliseconds kDrainTime{2000};
constexpr std::size_t kMaxDrainBytes = 1 << 20;  // read after a reply, at most, then close
// Out of descriptors with no spare to accept-and-drop with: the listener is
// left alone this long instead of being polled in a busy loop.
constexpr std::chrono::milliseconds kAcceptPause{100};

// The sources whose answers /status.json counts; any other name counts as "other".
constexpr const char* kSourceNames[] = {"names", "reserved", "registry", "zone", "cache",
                                        "rdap",  "whois",    "none",     "other"};
constexpr std::size_t kSourceCount = std::size(kSourceNames);

std::size_t SourceSlot(std::string_view source) {
  for (std::size_t i = 0; i + 1 < kSourceCount; ++i) {
    if (source == kSourceNames[i]) return i;
  }
  return kSourceCount - 1;
}

struct ServerState {
  CheckServerOptions options;
  AnswerChain chain;
  int listenFd = -1;
  int stopFd = -1;  // an eventfd; once written, every loop sees it readable and ends
  std::atomic<std::uint64_t> queries{0};
  std::atomic<std::uint64_t> byCode[5] = {};  // 210 … 214
  std::atomic<std::uint64_t> bySource[kSourceCount] = {};
  std::atomic<std::uint64_t> asking{0};  // waiting for the remote source
  std::atomic<std::uint64_t> zoneReloads{0};
  std::atomic<std::uint64_t> wakeups{0};  // epoll_wait returns, all loops
  std::atomic<std::uint64_t> waiting{0};
  std::atomic<std::uint64_t> peakWaiting{0};
  Clock::time_point started;
};

// Reading the request; Asking the remote source; Waiting out --latency-ms;
// Writing the reply; Draining what the client still sends after it.
enum class ConnState { Reading, Asking, Waiting, Writing, Draining };

struct Connection {
  int fd = -1;
  std::string echo;  // with Asking: the queried name, for the reply
  std::uint32_t generation = 0;
  ConnState state = ConnState::Reading;
  bool idleTimerArmed = false;
  Clock::time_point timerAt;  // when the armed idle timer fires
  std::size_t drained = 0;    // bytes read and dropped after the reply
  bool wantWrite = false;
  Clock::time_point deadline;
  std::string in;
  std::string out;
  std::size_t outPos = 0;
};

struct Timer {
  Clock::time_point when;
  int fd;
  std::uint32_t generation;
  enum Kind { Idle, Latency, ResumeAccept } kind;  // ResumeAccept has no connection
  bool operator>(const Timer& other) const { return when > other.when; }
};

// Answers of the remote source on their way back to the loop that holds the
// connection. The remote calls Post on its own thread; the loop takes the
// items when the eventfd wakes it. Shared with every pending callback, so a
// callback that fires after the loop has ended finds it closed and drops its
// answer.
class Mailbox {
 public:
  struct Item {
    int fd;
    std::uint32_t generation;
    SourceAnswer answer;
  };

  explicit Mailbox(int eventFd) : m_eventFd(eventFd) {}

  void Post(Item item) {
    std::lock_guard lock(m_mutex);
    if (m_eventFd < 0) return;
    m_items.push_back(std::move(item));
    const std::uint64_t one = 1;
    ssize_t written = ::write(m_eventFd, &one, sizeof one);
    (void)written;  // only fails when the counter is full, and then the loop wakes anyway
  }

  std::vector<Item> Take() {
    std::uint64_t count = 0;
    std::lock_guard lock(m_mutex);
    if (m_eventFd >= 0) {
      ssize_t got = ::read(m_eventFd, &count, sizeof count);
      (void)got;
    }
    std::vector<Item> items;
    items.swap(m_items);
    return items;
  }

  // The loop ends: later posts are dropped. Returns the eventfd to close.
  int Close() {
    std::lock_guard lock(m_mutex);
    const int fd = m_eventFd;
    m_eventFd = -1;
    m_items.clear();
    return fd;
  }

 private:
  std::mutex m_mutex;
  int m_eventFd;
  std::vector<Item> m_items;
};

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
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - state.started).count());
  numbers.zoneReloads = state.zoneReloads.load(std::memory_order_relaxed);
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
  if (const auto& remote = chain.Remote()) {
    numbers.remoteJson = remote->StatusJson();
    if (numbers.remoteJson.empty()) numbers.remoteJson = "{}";
  }
  return numbers;
}

std::uint64_t EventKey(int fd, std::uint32_t generation) {
  return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(fd);
}

// One event loop: its own epoll set, its own connections and timers. The
// listening socket and the stop eventfd are shared by all loops.
class EventLoop {
 public:
  explicit EventLoop(ServerState& state) : m_state(state) {}
  ~EventLoop() {
    if (m_mailbox) {
      const int fd = m_mailbox->Close();
      if (fd >= 0) ::close(fd);
    }
    if (m_epoll >= 0) ::close(m_epoll);
    if (m_spareFd >= 0) ::close(m_spareFd);
  }

  bool Init(std::string* error) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) return SetError(error, "epoll_create1");
    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    epoll_event listenEvent{};
    // EPOLLEXCLUSIVE: a new connection wakes one loop, not all of them.
    listenEvent.events = EPOLLIN | EPOLLEXCLUSIVE;
    listenEvent.data.u64 = kListenKey;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_state.listenFd, &listenEvent) != 0) {
      return SetError(error, "epoll_ctl");
    }
    epoll_event stopEvent{};
    stopEvent.events = EPOLLIN;
    stopEvent.data.u64 = kStopKey;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_state.stopFd, &stopEvent) != 0) {
      return SetError(error, "epoll_ctl");
    }
    const int mailFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (mailFd < 0) return SetError(error, "eventfd");
    m_mailbox = std::make_shared<Mailbox>(mailFd);
    epoll_event mailEvent{};
    mailEvent.events = EPOLLIN;
    mailEvent.data.u64 = kMailKey;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, mailFd, &mailEvent) != 0) {
      return SetError(error, "epoll_ctl");
    }
    return true;
  }

  // Runs on the loop's own thread until the stop eventfd is written.
  void Run() {
    epoll_event events[256];
    bool stopping = false;
    while (!stopping) {
      int count = Wait(events, 256);
      m_state.wakeups.fetch_add(1, std::memory_order_relaxed);
      if (count < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < count; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == kStopKey) {
          stopping = true;
        } else if (key == kListenKey) {
          AcceptSome();
        } else if (key == kMailKey) {
          DeliverRemoteAnswers();
        } else {
          OnEvent(key, events[i].events);
        }
      }
      RunTimers();
    }
    for (auto& conn : m_connections) {
      if (conn) Close(*conn);
    }
  }

 private:
  static constexpr std::uint64_t kListenKey = ~std::uint64_t{0};
  static constexpr std::uint64_t kStopKey = ~std::uint64_t{0} - 1;
  static constexpr std::uint64_t kMailKey = ~std::uint64_t{0} - 2;

  static bool SetError(std::string* error, const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return false;
  }

  // Waits for events until the next timer is due. The wait is timed to the
  // nanosecond where the kernel can (epoll_pwait2): rounded up to whole
  // milliseconds, every --latency-ms answer would go out half a millisecond
  // late on average.
  int Wait(epoll_event* events, int capacity) {
    static std::atomic<bool> nanosecondWait{true};
    std::optional<Clock::duration> left;
    if (!m_timers.empty()) {
      left = std::clamp<Clock::duration>(m_timers.top().when - Clock::now(),
                                         Clock::duration::zero(), std::chrono::seconds(60));
    }
    if (nanosecondWait.load(std::memory_order_relaxed)) {
      timespec timeout{};
      if (left) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*left).count();
        timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
        timeout.tv_nsec = static_cast<long>(ns % 1000000000);
      }
      const int count =
          ::epoll_pwait2(m_epoll, events, capacity, left ? &timeout : nullptr, nullptr);
      // Refused by the kernel (ENOSYS) or by a sandbox's filter (EPERM).
      if (count >= 0 || (errno != ENOSYS && errno != EPERM)) return count;
      nanosecondWait.store(false, std::memory_order_relaxed);
    }
    // Round up so that a timer is never polled for a moment too early.
    const int ms =
        left ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*left).count()) : -1;
    return ::epoll_wait(m_epoll, events, capacity, ms);
  }

  Connection* Find(std::uint64_t key) {
    const int fd = static_cast<int>(key & 0xffffffffu);
    const auto generation = static_cast<std::uint32_t>(key >> 32);
    if (fd < 0 || static_cast<std::size_t>(fd) >= m_connections.size()) return nullptr;
    Connection* conn = m_connections[fd].get();
    return conn && conn->generation == generation ? conn : nullptr;
  }

  void AcceptSome() {
    for (int i = 0; i < kAcceptBurst; ++i) {
      int fd = ::accept4(m_state.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) {
          // Out of descriptors: take the connection with the spare one and
          // drop it, instead of spinning on a listener that stays readable.
          if (m_spareFd >= 0) {
            ::close(m_spareFd);
            int dropped = ::accept4(m_state.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (dropped >= 0) ::close(dropped);
            m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          }
          // Without a spare (another thread took the freed descriptor) the
          // listener is set aside for a moment: polling it would spin.
          if (m_spareFd < 0) PauseAccepting();
        }
        return;
      }
      Add(fd);
    }
  }

  void PauseAccepting() {
    if (m_acceptPaused) return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_state.listenFd, nullptr);
    m_acceptPaused = true;
    m_timers.push(Timer{Clock::now() + kAcceptPause, -1, 0, Timer::ResumeAccept});
  }

  void ResumeAccepting() {
    if (m_spareFd < 0) m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    epoll_event listenEvent{};
    listenEvent.events = EPOLLIN | EPOLLEXCLUSIVE;
    listenEvent.data.u64 = kListenKey;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_state.listenFd, &listenEvent);
    m_acceptPaused = false;
  }

  void Add(int fd) {
    if (static_cast<std::size_t>(fd) >= m_connections.size()) {
      m_connections.resize(std::max<std::size_t>(fd + 1, m_connections.size() * 2));
    }
    auto conn = std::make_unique<Connection>();
    conn->fd = fd;
    conn->generation = ++m_generation;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = EventKey(fd, conn->generation);
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
      ::close(fd);
      return;
    }
    Connection& ref = *conn;
    m_connections[fd] = std::move(conn);
    SetDeadline(ref, Clock::now() + IdleTimeout());
  }

  std::chrono::milliseconds IdleTimeout() const {
    return std::chrono::milliseconds(std::max(1, m_state.options.idleTimeoutMs));
  }

  // A later deadline reuses the armed timer (it re-arms itself when it fires
  // early); an earlier one, such as the drain time, arms one of its own.
  void SetDeadline(Connection& conn, Clock::time_point deadline) {
    conn.deadline = deadline;
    if (!conn.idleTimerArmed || deadline < conn.timerAt) {
      conn.idleTimerArmed = true;
      conn.timerAt = deadline;
      m_timers.push(Timer{deadline, conn.fd, conn.generation, Timer::Idle});
    }
  }

  void Watch(Connection& conn, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = EventKey(conn.fd, conn.generation);
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, conn.fd, &event);
  }

  void Close(Connection& conn) {
    if (conn.state == ConnState::Waiting) m_state.waiting.fetch_sub(1, std::memory_order_relaxed);
    if (conn.state == ConnState::Asking) m_state.asking.fetch_sub(1, std::memory_order_relaxed);
    const int fd = conn.fd;
    ::close(fd);  // also leaves the epoll set
    m_connections[fd].reset();
    // A descriptor is free now: take back the spare if it was lost.
    if (m_spareFd < 0) m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  void OnEvent(std::uint64_t key, std::uint32_t events) {
    Connection* conn = Find(key);
    if (!conn) return;
    if (events & EPOLLERR) {
      Close(*conn);
      return;
    }
    switch (conn->state) {
      case ConnState::Reading:
        ReadRequest(*conn);
        break;
      case ConnState::Asking:
      case ConnState::Waiting:
        if (events & EPOLLHUP) Close(*conn);
        break;
      case ConnState::Writing:
        if (events & EPOLLHUP) {
          Close(*conn);
        } else if (events & EPOLLOUT) {
          Flush(*conn);
        }
        break;
      case ConnState::Draining:
        Drain(*conn);
        break;
    }
  }

  void ReadRequest(Connection& conn) {
    char buffer[4096];
    for (;;) {
      ssize_t got = ::recv(conn.fd, buffer, sizeof buffer, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) Close(conn);
        return;
      }
      if (got == 0) {  // the peer gave up before the request was complete
        Close(conn);
        return;
      }
      const std::size_t before = conn.in.size();
      conn.in.append(buffer, static_cast<std::size_t>(got));
      const std::size_t from = before >= 3 ? before - 3 : 0;
      const std::size_t end = conn.in.find("\r\n\r\n", from);
      if (end != std::string::npos) {
        if (end > kMaxHeaderBlock) {
          Respond(conn, BadRequestAnswer(), false);
        } else {
          Respond(conn, std::string_view(conn.in).substr(0, end));
        }
        return;
      }
      if (conn.in.size() > kMaxHeaderBlock + 3) {
        Respond(conn, BadRequestAnswer(), false);
        return;
      }
    }
  }

  void Respond(Connection& conn, std::string_view header) {
    ParsedRequest request = ParseRequest(header);
    switch (request.kind) {
      case ParsedRequest::Bad:
        Respond(conn, BadRequestAnswer(), false);
        return;
      case ParsedRequest::NotFound:
        Respond(conn, NotFoundAnswer(), false);
        return;
      case ParsedRequest::MissingName:
        Respond(conn, MissingNameAnswer(), false);
        return;
      case ParsedRequest::StatusPage: {
        HttpAnswer answer;
        answer.contentType = "text/html; charset=utf-8";
        answer.noStore = true;
        answer.body = StatusPage(CurrentNumbers(m_state), request.english);
        Respond(conn, answer, false);
        return;
      }
      case ParsedRequest::StatusJson: {
        HttpAnswer answer;
        answer.contentType = "application/json";
        answer.noStore = true;
        answer.body = StatusJson(CurrentNumbers(m_state));
        Respond(conn, answer, false);
        return;
      }
      case ParsedRequest::Check:
        break;
    }
    // The remote's callback may run on its own thread at any time, even
    // before Answer returns: it only posts to this loop's mailbox.
    const std::uint64_t key = EventKey(conn.fd, conn.generation);
    AnswerCallback later = [mailbox = m_mailbox, key](SourceAnswer answer) {
      mailbox->Post(Mailbox::Item{static_cast<int>(key & 0xffffffffu),
                                  static_cast<std::uint32_t>(key >> 32), std::move(answer)});
    };
    std::optional<SourceAnswer> answer = m_state.chain.Answer(request.name, later);
    if (answer) {
      Answered(conn, request.name, *answer);
      return;
    }
    conn.state = ConnState::Asking;
    conn.echo = std::move(request.name);
    conn.in.clear();
    conn.in.shrink_to_fit();
    m_state.asking.fetch_add(1, std::memory_order_relaxed);
    // As while held back: no interest but errors and hang-ups, no idle close.
    Watch(conn, 0);
  }

  void Answered(Connection& conn, std::string_view echo, const SourceAnswer& answer) {
    m_state.queries.fetch_add(1, std::memory_order_relaxed);
    if (answer.code >= kAnswerFree && answer.code <= kAnswerUnsettled) {
      m_state.byCode[answer.code - kAnswerFree].fetch_add(1, std::memory_order_relaxed);
    }
    m_state.bySource[SourceSlot(answer.source)].fetch_add(1, std::memory_order_relaxed);
    Respond(conn, CheckAnswer(echo, answer), m_state.options.latencyMs > 0);
  }

  void DeliverRemoteAnswers() {
    for (Mailbox::Item& item : m_mailbox->Take()) {
      Connection* conn = Find(EventKey(item.fd, item.generation));
      if (!conn || conn->state != ConnState::Asking) continue;  // the client went away
      m_state.asking.fetch_sub(1, std::memory_order_relaxed);
      conn->state = ConnState::Writing;
      const std::string echo = std::move(conn->echo);
      SetDeadline(*conn, Clock::now() + IdleTimeout());
      Answered(*conn, echo, item.answer);
    }
  }

  void Respond(Connection& conn, const HttpAnswer& answer, bool delay) {
    conn.out = FormatReply(answer, m_state.options.chunked);
    conn.outPos = 0;
    conn.in.clear();
    conn.in.shrink_to_fit();
    if (!delay) {
      conn.state = ConnState::Writing;
      Flush(conn);
      return;
    }
    // Held back: no interest at all (errors and full hang-ups still arrive;
    // a half-close would fire over and over), one timer.
    conn.state = ConnState::Waiting;
    Watch(conn, 0);
    const std::uint64_t now = m_state.waiting.fetch_add(1, std::memory_order_relaxed) + 1;
    std::uint64_t peak = m_state.peakWaiting.load(std::memory_order_relaxed);
    while (now > peak &&
           !m_state.peakWaiting.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    m_timers.push(Timer{Clock::now() + std::chrono::milliseconds(m_state.options.latencyMs),
                        conn.fd, conn.generation, Timer::Latency});
  }

  void Flush(Connection& conn) {
    while (conn.outPos < conn.out.size()) {
      ssize_t sent = ::send(conn.fd, conn.out.data() + conn.outPos, conn.out.size() - conn.outPos,
                            MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (!conn.wantWrite) {
            conn.wantWrite = true;
            Watch(conn, EPOLLOUT);
          }
          SetDeadline(conn, Clock::now() + IdleTimeout());
          return;
        }
        Close(conn);
        return;
      }
      conn.outPos += static_cast<std::size_t>(sent);
    }
    FinishReply(conn);
  }

  // The reply is out: close our side first so TIME_WAIT stays with the
  // service. Closing with unread input would send a reset that can destroy
  // the reply in the client's buffer, so leftover input is drained first.
  void FinishReply(Connection& conn) {
    char buffer[1024];
    ssize_t got = ::recv(conn.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) {
      Close(conn);
      return;
    }
    ::shutdown(conn.fd, SHUT_WR);
    conn.state = ConnState::Draining;
    conn.out.clear();
    conn.out.shrink_to_fit();
    Watch(conn, EPOLLIN | EPOLLRDHUP);
    SetDeadline(conn, Clock::now() + std::min<Clock::duration>(kDrainTime, IdleTimeout()));
  }

  // Bounded by the drain time and by kMaxDrainBytes: a client that goes on
  // sending is not read for ever.
  void Drain(Connection& conn) {
    char buffer[16384];
    for (;;) {
      ssize_t got = ::recv(conn.fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        conn.drained += static_cast<std::size_t>(got);
        if (conn.drained < kMaxDrainBytes) continue;
        Close(conn);
        return;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      Close(conn);
      return;
    }
  }

  void RunTimers() {
    const auto now = Clock::now();
    while (!m_timers.empty() && m_timers.top().when <= now) {
      const Timer timer = m_timers.top();
      m_timers.pop();
      if (timer.kind == Timer::ResumeAccept) {
        ResumeAccepting();
        continue;
      }
      Connection* conn = Find(EventKey(timer.fd, timer.generation));
      if (!conn) continue;
      if (timer.kind == Timer::Latency) {
        if (conn->state != ConnState::Waiting) continue;
        m_state.waiting.fetch_sub(1, std::memory_order_relaxed);
        conn->state = ConnState::Writing;
        SetDeadline(*conn, now + IdleTimeout());
        Flush(*conn);
        continue;
      }
      if (timer.when != conn->timerAt) continue;  // an earlier timer took its place
      conn->idleTimerArmed = false;
      // Re-armed when the answer goes out.
      if (conn->state == ConnState::Waiting || conn->state == ConnState::Asking) continue;
      if (conn->deadline <= now) {
        Close(*conn);
      } else {
        SetDeadline(*conn, conn->deadline);
      }
    }
  }

  ServerState& m_state;
  std::shared_ptr<Mailbox> m_mailbox;
  int m_epoll = -1;
  int m_spareFd = -1;  // given up to accept-and-drop when descriptors run out
  bool m_acceptPaused = false;
  std::uint32_t m_generation = 0;
  std::vector<std::unique_ptr<Connection>> m_connections;  // indexed by fd
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timers;
};

struct SocketAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

bool ParseListen(const std::string& text, SocketAddress& out, std::string* error) {
  auto fail = [&] {
    if (error) *error = "bad listen address \"" + text + "\" (want ADDR:PORT or [V6]:PORT)";
    return false;
  };
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return fail();
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return fail();
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail();
  }
  const long portNumber = std::stol(port);
  if (portNumber > 65535) return fail();
  if (host == "localhost") host = "127.0.0.1";
  if (host.empty() || host == "*") host = "0.0.0.0";
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.address);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(portNumber));
    out.length = sizeof(sockaddr_in);
    return true;
  }
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(portNumber));
    out.length = sizeof(sockaddr_in6);
    return true;
  }
  return fail();
}

}  // namespace

bool ValidListenAddress(const std::string& text, std::string* error) {
  SocketAddress address;
  return ParseListen(text, address, error);
}

struct CheckServer::Impl {
  ServerState state;
  std::mutex lifecycle;  // Start and Stop
  bool started = false;
  std::atomic<bool> running{false};
  std::atomic<std::uint16_t> port{0};
  std::string boundAddress;
  std::vector<std::unique_ptr<EventLoop>> loops;
  std::vector<std::thread> threads;

  void CloseFds() {
    if (state.listenFd >= 0) ::close(state.listenFd);
    if (state.stopFd >= 0) ::close(state.stopFd);
    state.listenFd = state.stopFd = -1;
  }
};

CheckServer::CheckServer(CheckServerOptions options) : m_impl(std::make_unique<Impl>()) {
  m_impl->state.options = std::move(options);
}

CheckServer::~CheckServer() {
  Stop();
}

bool CheckServer::LoadRegistry(const std::string& path, std::string* error) {
  if (m_impl->running.load()) {
    if (error) *error = "the registry cannot change while the server runs";
    return false;
  }
  return m_impl->state.chain.MutableRegistry().LoadFile(path, error);
}

void CheckServer::AddRegisteredName(std::string_view name) {
  if (m_impl->running.load()) return;
  m_impl->state.chain.MutableRegistry().Add(name);
}

std::size_t CheckServer::RegistrySize() const {
  return m_impl->state.chain.GetRegistry().Size();
}

bool CheckServer::LoadReserved(const std::string& path, std::string* error) {
  if (m_impl->running.load()) {
    if (error) *error = "reserved names cannot change while the server runs";
    return false;
  }
  return m_impl->state.chain.MutableReserved().LoadFile(path, error);
}

bool CheckServer::LoadZones(const std::vector<std::string>& paths, std::string* error) {
  std::vector<std::unique_ptr<Zone>> zones;
  for (const std::string& path : paths) {
    std::unique_ptr<Zone> zone = LoadZone(path, m_impl->state.options.zoneOptions, error);
    if (!zone) return false;
    zones.push_back(std::move(zone));
  }
  // Queries already running keep the set they loaded; the old set goes when
  // the last of them lets go of it.
  m_impl->state.chain.ReplaceZones(std::make_shared<const ZoneSet>(std::move(zones)));
  if (m_impl->running.load()) m_impl->state.zoneReloads.fetch_add(1, std::memory_order_relaxed);
  return true;
}

std::size_t CheckServer::ZoneNames() const {
  std::size_t names = 0;
  for (const auto& zone : m_impl->state.chain.Zones()->Zones()) names += zone->index->Size();
  return names;
}

std::optional<std::string> CheckServer::KnownRegistered(std::string_view tld) const {
  return m_impl->state.chain.Zones()->KnownRegistered(tld);
}

void CheckServer::SetRemoteSource(std::shared_ptr<RemoteSource> remote) {
  if (m_impl->running.load()) return;
  m_impl->state.chain.SetRemote(std::move(remote));
}

std::string CheckServer::StatusJsonText() const {
  return StatusJson(CurrentNumbers(m_impl->state));
}

bool CheckServer::Start(std::string* error) {
  std::lock_guard lock(m_impl->lifecycle);
  if (m_impl->started) {
    if (error) *error = "the server was already started";
    return false;
  }
  SocketAddress address;
  if (!ParseListen(m_impl->state.options.listen, address, error)) return false;
  ServerState& state = m_impl->state;
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    m_impl->loops.clear();
    m_impl->CloseFds();
    return false;
  };
  const int family = address.address.ss_family;
  state.listenFd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (state.listenFd < 0) return fail("socket");
  int one = 1;
  ::setsockopt(state.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) ::setsockopt(state.listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(state.listenFd, reinterpret_cast<sockaddr*>(&address.address), address.length) != 0) {
    return fail("cannot listen on " + state.options.listen);
  }
  if (::listen(state.listenFd, 4096) != 0) return fail("listen");
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(state.listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  char text[INET6_ADDRSTRLEN] = {};
  char formatted[INET6_ADDRSTRLEN + 16] = {};
  if (family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&bound);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    m_impl->port = ntohs(v6->sin6_port);
    std::snprintf(formatted, sizeof formatted, "[%s]:%u", text, unsigned{m_impl->port.load()});
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&bound);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    m_impl->port = ntohs(v4->sin_port);
    std::snprintf(formatted, sizeof formatted, "%s:%u", text, unsigned{m_impl->port.load()});
  }
  m_impl->boundAddress = formatted;
  state.stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state.stopFd < 0) return fail("eventfd");

  int loops = state.options.threads;
  if (loops <= 0) {
    loops = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
  }
  for (int i = 0; i < loops; ++i) {
    auto loop = std::make_unique<EventLoop>(state);
    std::string loopError;
    if (!loop->Init(&loopError)) {
      if (error) *error = loopError;
      m_impl->loops.clear();
      m_impl->CloseFds();
      return false;
    }
    m_impl->loops.push_back(std::move(loop));
  }
  state.chain.Freeze();
  state.started = Clock::now();
  m_impl->started = true;
  m_impl->running = true;
  for (auto& loop : m_impl->loops) {
    m_impl->threads.emplace_back([raw = loop.get()] { raw->Run(); });
  }
  return true;
}

std::uint16_t CheckServer::Port() const {
  return m_impl->port.load();
}

std::string CheckServer::ListenAddress() const {
  std::lock_guard lock(m_impl->lifecycle);
  return m_impl->boundAddress;
}

void CheckServer::Stop() {
  std::lock_guard lock(m_impl->lifecycle);
  if (!m_impl->running.load()) return;
  const std::uint64_t one = 1;
  ssize_t written = ::write(m_impl->state.stopFd, &one, sizeof one);
  (void)written;
  for (auto& thread : m_impl->threads) thread.join();
  m_impl->threads.clear();
  m_impl->loops.clear();
  m_impl->CloseFds();
  m_impl->running = false;
}

CheckServer::Stats CheckServer::GetStats() const {
  const ServerState& state = m_impl->state;
  Stats stats;
  stats.queries = state.queries.load(std::memory_order_relaxed);
  stats.free = state.byCode[0].load(std::memory_order_relaxed);
  stats.registered = state.byCode[1].load(std::memory_order_relaxed);
  stats.busy = state.byCode[2].load(std::memory_order_relaxed);
  stats.invalid = state.byCode[3].load(std::memory_order_relaxed);
  stats.unsettled = state.byCode[4].load(std::memory_order_relaxed);
  stats.asking = state.asking.load(std::memory_order_relaxed);
  stats.waiting = state.waiting.load(std::memory_order_relaxed);
  stats.peakWaiting = state.peakWaiting.load(std::memory_order_relaxed);
  stats.loopWakeups = state.wakeups.load(std::memory_order_relaxed);
  return stats;
}

}  // namespace kestrune
