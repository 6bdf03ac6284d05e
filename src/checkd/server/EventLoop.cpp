// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/server/EventLoop.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

#include "checkd/server/Request.h"

namespace kestrune {
namespace {

using Clock = ServerClock;

constexpr std::size_t kMaxHeaderBlock = 8192;  // bytes before the blank line
constexpr int kAcceptBurst = 64;               // accepts per wake-up, so the loops share the work
constexpr std::chrono::milliseconds kDrainTime{2000};
constexpr std::size_t kMaxDrainBytes = 1 << 20;  // read after a reply, at most, then close
// Out of descriptors with no spare to accept-and-drop with: the listener is
// left alone this long instead of being polled in a busy loop.
constexpr std::chrono::milliseconds kAcceptPause{100};

bool SetError(std::string* error, const char* what) {
  if (error) *error = std::string(what) + ": " + std::strerror(errno);
  return false;
}

int OpenSpare() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The status page and /status.json: figures of the moment, never cached.
HttpAnswer LiveAnswer(const char* contentType, std::string body) {
  HttpAnswer answer;
  answer.contentType = contentType;
  answer.noStore = true;
  answer.body = std::move(body);
  return answer;
}

}  // namespace

// Answers of the remote source on their way back to the loop that holds the
// connection. The remote calls Post on its own thread; the loop takes the
// items when the eventfd wakes it. Shared with every pending callback, so a
// callback that fires after the loop has ended finds it closed and drops its
// answer.
class Mailbox {
 public:
  struct Item {
    ConnectionId connection;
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

EventLoop::EventLoop(ServerState& state) : m_state(state) {}

EventLoop::~EventLoop() {
  if (m_mailbox) {
    const int fd = m_mailbox->Close();
    if (fd >= 0) ::close(fd);
  }
  if (m_epoll >= 0) ::close(m_epoll);
  if (m_spareFd >= 0) ::close(m_spareFd);
}

bool EventLoop::AddWatch(int fd, std::uint32_t events, std::uint64_t key) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = key;
  return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool EventLoop::Init(std::string* error) {
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (m_epoll < 0) return SetError(error, "epoll_create1");
  m_spareFd = OpenSpare();
  // EPOLLEXCLUSIVE: a new connection wakes one loop, not all of them.
  if (!AddWatch(m_state.listenFd, EPOLLIN | EPOLLEXCLUSIVE, kListenKey) ||
      !AddWatch(m_state.stopFd, EPOLLIN, kStopKey)) {
    return SetError(error, "epoll_ctl");
  }
  const int mailFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (mailFd < 0) return SetError(error, "eventfd");
  m_mailbox = std::make_shared<Mailbox>(mailFd);
  if (!AddWatch(mailFd, EPOLLIN, kMailKey)) return SetError(error, "epoll_ctl");
  return true;
}

void EventLoop::Run() {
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

// Waits for events until the next timer is due. The wait is timed to the
// nanosecond where the kernel can (epoll_pwait2): rounded up to whole
// milliseconds, every --latency-ms answer would go out half a millisecond
// late on average.
int EventLoop::Wait(epoll_event* events, int capacity) {
  static std::atomic<bool> nanosecondWait{true};
  std::optional<Clock::duration> left;
  if (!m_timers.empty()) {
    left = std::clamp<Clock::duration>(m_timers.top().when - Clock::now(), Clock::duration::zero(),
                                       std::chrono::seconds(60));
  }
  if (nanosecondWait.load(std::memory_order_relaxed)) {
    timespec timeout{};
    if (left) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*left).count();
      timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
      timeout.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    const int count = ::epoll_pwait2(m_epoll, events, capacity, left ? &timeout : nullptr, nullptr);
    // Refused by the kernel (ENOSYS) or by a sandbox's filter (EPERM).
    if (count >= 0 || (errno != ENOSYS && errno != EPERM)) return count;
    nanosecondWait.store(false, std::memory_order_relaxed);
  }
  // Round up so that a timer is never polled for a moment too early.
  const int ms =
      left ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*left).count()) : -1;
  return ::epoll_wait(m_epoll, events, capacity, ms);
}

Connection* EventLoop::Find(ConnectionId id) {
  if (id.fd < 0 || static_cast<std::size_t>(id.fd) >= m_connections.size()) return nullptr;
  Connection* conn = m_connections[id.fd].get();
  return conn && conn->id.generation == id.generation ? conn : nullptr;
}

void EventLoop::AcceptSome() {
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
          m_spareFd = OpenSpare();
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

void EventLoop::PauseAccepting() {
  if (m_acceptPaused) return;
  ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_state.listenFd, nullptr);
  m_acceptPaused = true;
  m_timers.push(Timer{Clock::now() + kAcceptPause, ConnectionId{}, Timer::ResumeAccept});
}

void EventLoop::ResumeAccepting() {
  if (m_spareFd < 0) m_spareFd = OpenSpare();
  AddWatch(m_state.listenFd, EPOLLIN | EPOLLEXCLUSIVE, kListenKey);
  m_acceptPaused = false;
}

void EventLoop::Add(int fd) {
  if (static_cast<std::size_t>(fd) >= m_connections.size()) {
    m_connections.resize(std::max<std::size_t>(fd + 1, m_connections.size() * 2));
  }
  auto conn = std::make_unique<Connection>();
  conn->id = ConnectionId{fd, ++m_generation};
  if (!AddWatch(fd, EPOLLIN | EPOLLRDHUP, conn->id.EventKey())) {
    ::close(fd);
    return;
  }
  Connection& ref = *conn;
  m_connections[fd] = std::move(conn);
  SetDeadline(ref, Clock::now() + IdleTimeout());
}

std::chrono::milliseconds EventLoop::IdleTimeout() const {
  return std::chrono::milliseconds(std::max(1, m_state.options.idleTimeoutMs));
}

// A later deadline reuses the armed timer (it re-arms itself when it fires
// early); an earlier one, such as the drain time, arms one of its own.
void EventLoop::SetDeadline(Connection& conn, Clock::time_point deadline) {
  conn.deadline = deadline;
  if (!conn.idleTimerArmed || deadline < conn.timerAt) {
    conn.idleTimerArmed = true;
    conn.timerAt = deadline;
    m_timers.push(Timer{deadline, conn.id, Timer::Idle});
  }
}

void EventLoop::Watch(Connection& conn, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = conn.id.EventKey();
  ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, conn.id.fd, &event);
}

// The one place a connection's state changes. The asking and waiting gauges
// count connections in those states, so they move here and nowhere else:
// whichever way a connection leaves a state (answered, timed out, closed by
// the client or by Stop) it leaves its gauge.
void EventLoop::SetState(Connection& conn, ConnState next) {
  if (conn.state == next) return;
  if (conn.state == ConnState::Asking) m_state.asking.fetch_sub(1, std::memory_order_relaxed);
  if (conn.state == ConnState::Waiting) m_state.waiting.fetch_sub(1, std::memory_order_relaxed);
  conn.state = next;
  if (next == ConnState::Asking) m_state.asking.fetch_add(1, std::memory_order_relaxed);
  if (next == ConnState::Waiting) {
    const std::uint64_t now = m_state.waiting.fetch_add(1, std::memory_order_relaxed) + 1;
    std::uint64_t peak = m_state.peakWaiting.load(std::memory_order_relaxed);
    while (now > peak &&
           !m_state.peakWaiting.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
}

void EventLoop::Close(Connection& conn) {
  SetState(conn, ConnState::Closed);
  const int fd = conn.id.fd;
  ::close(fd);  // also leaves the epoll set
  m_connections[fd].reset();
  // A descriptor is free now: take back the spare if it was lost.
  if (m_spareFd < 0) m_spareFd = OpenSpare();
}

void EventLoop::OnEvent(std::uint64_t key, std::uint32_t events) {
  Connection* conn = Find(ConnectionId::FromEventKey(key));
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
    case ConnState::Closed:  // gone from m_connections: Find never returns one
      break;
  }
}

void EventLoop::ReadRequest(Connection& conn) {
  char buffer[4096];
  for (;;) {
    ssize_t got = ::recv(conn.id.fd, buffer, sizeof buffer, 0);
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
        SendReply(conn, BadRequestAnswer(), false);
      } else {
        AnswerRequest(conn, std::string_view(conn.in).substr(0, end));
      }
      return;
    }
    if (conn.in.size() > kMaxHeaderBlock + 3) {
      SendReply(conn, BadRequestAnswer(), false);
      return;
    }
  }
}

// Answers what the header block asks for: a plain answer or a status page at
// once, a check at once when a local source settles it, else when the remote
// source's answer comes back (Asking).
void EventLoop::AnswerRequest(Connection& conn, std::string_view header) {
  ParsedRequest request = ParseRequest(header);
  switch (request.kind) {
    case ParsedRequest::Bad:
      SendReply(conn, BadRequestAnswer(), false);
      return;
    case ParsedRequest::NotFound:
      SendReply(conn, NotFoundAnswer(), false);
      return;
    case ParsedRequest::MissingName:
      SendReply(conn, MissingNameAnswer(), false);
      return;
    case ParsedRequest::StatusPage:
      SendReply(conn,
                LiveAnswer("text/html; charset=utf-8",
                           StatusPage(CurrentNumbers(m_state), request.english)),
                false);
      return;
    case ParsedRequest::StatusJson:
      SendReply(conn, LiveAnswer("application/json", StatusJson(CurrentNumbers(m_state))), false);
      return;
    case ParsedRequest::Check:
      break;
  }
  // The remote's callback may run on its own thread at any time, even
  // before Answer returns: it only posts to this loop's mailbox.
  AnswerCallback later = [mailbox = m_mailbox, id = conn.id](SourceAnswer answer) {
    mailbox->Post(Mailbox::Item{id, std::move(answer)});
  };
  std::optional<SourceAnswer> answer = m_state.chain.Answer(request.name, later);
  if (answer) {
    Answered(conn, request.name, *answer);
    return;
  }
  SetState(conn, ConnState::Asking);
  conn.echo = std::move(request.name);
  conn.in.clear();
  conn.in.shrink_to_fit();
  // As while held back: no interest but errors and hang-ups, no idle close.
  Watch(conn, 0);
}

void EventLoop::Answered(Connection& conn, std::string_view echo, const SourceAnswer& answer) {
  m_state.queries.fetch_add(1, std::memory_order_relaxed);
  if (answer.code >= kAnswerFree && answer.code <= kAnswerUnsettled) {
    m_state.byCode[answer.code - kAnswerFree].fetch_add(1, std::memory_order_relaxed);
  }
  m_state.bySource[SourceSlot(answer.source)].fetch_add(1, std::memory_order_relaxed);
  SendReply(conn, CheckAnswer(echo, answer), m_state.options.latencyMs > 0);
}

void EventLoop::DeliverRemoteAnswers() {
  for (Mailbox::Item& item : m_mailbox->Take()) {
    Connection* conn = Find(item.connection);
    if (!conn || conn->state != ConnState::Asking) continue;  // the client went away
    SetState(*conn, ConnState::Writing);
    const std::string echo = std::move(conn->echo);
    SetDeadline(*conn, Clock::now() + IdleTimeout());
    Answered(*conn, echo, item.answer);
  }
}

// Sends the reply now, or with delay holds it back for --latency-ms.
void EventLoop::SendReply(Connection& conn, const HttpAnswer& answer, bool delay) {
  conn.out = FormatReply(answer, m_state.options.chunked);
  conn.outPos = 0;
  conn.in.clear();
  conn.in.shrink_to_fit();
  if (!delay) {
    SetState(conn, ConnState::Writing);
    Flush(conn);
    return;
  }
  // Held back: no interest at all (errors and full hang-ups still arrive;
  // a half-close would fire over and over), one timer.
  SetState(conn, ConnState::Waiting);
  Watch(conn, 0);
  m_timers.push(Timer{Clock::now() + std::chrono::milliseconds(m_state.options.latencyMs), conn.id,
                      Timer::Latency});
}

void EventLoop::Flush(Connection& conn) {
  while (conn.outPos < conn.out.size()) {
    ssize_t sent = ::send(conn.id.fd, conn.out.data() + conn.outPos, conn.out.size() - conn.outPos,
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
void EventLoop::FinishReply(Connection& conn) {
  char buffer[1024];
  ssize_t got = ::recv(conn.id.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got <= 0) {
    Close(conn);
    return;
  }
  ::shutdown(conn.id.fd, SHUT_WR);
  SetState(conn, ConnState::Draining);
  conn.out.clear();
  conn.out.shrink_to_fit();
  Watch(conn, EPOLLIN | EPOLLRDHUP);
  SetDeadline(conn, Clock::now() + std::min<Clock::duration>(kDrainTime, IdleTimeout()));
}

// Bounded by the drain time and by kMaxDrainBytes: a client that goes on
// sending is not read for ever.
void EventLoop::Drain(Connection& conn) {
  char buffer[16384];
  for (;;) {
    ssize_t got = ::recv(conn.id.fd, buffer, sizeof buffer, 0);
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

void EventLoop::RunTimers() {
  const auto now = Clock::now();
  while (!m_timers.empty() && m_timers.top().when <= now) {
    const Timer timer = m_timers.top();
    m_timers.pop();
    if (timer.kind == Timer::ResumeAccept) {
      ResumeAccepting();
      continue;
    }
    Connection* conn = Find(timer.connection);
    if (!conn) continue;
    if (timer.kind == Timer::Latency) {
      if (conn->state != ConnState::Waiting) continue;
      SetState(*conn, ConnState::Writing);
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

}  // namespace kestrune
