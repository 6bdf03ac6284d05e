// SPDX-License-Identifier: GPL-3.0-or-later
#include "check/HttpExchange.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "check/ReplyFraming.h"

namespace kestrune {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReadSize = 102400;
constexpr std::size_t kInitialBuffer = 4096;

using Clock = std::chrono::steady_clock;

std::atomic<int> g_openConnections{0};

// A connection's descriptor, counted in g_openConnections while it is open.
class Socket {
 public:
  explicit Socket(int fd) : m_fd(fd) {
    if (m_fd >= 0) g_openConnections.fetch_add(1);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (m_fd < 0) return;
    ::close(m_fd);
    g_openConnections.fetch_sub(1);
  }
  int Fd() const { return m_fd; }
  // Hands the descriptor to a new owner, which counts it again.
  int Release() {
    if (m_fd >= 0) g_openConnections.fetch_sub(1);
    return std::exchange(m_fd, -1);
  }

 private:
  int m_fd;
};

// The reply as it arrives. Grows by doubling, never beyond the reply cap;
// uninitialised storage so a read does not pay for clearing its buffer.
class ReplyBuffer {
 public:
  explicit ReplyBuffer(std::size_t cap) : m_cap(cap) {}

  std::size_t Size() const { return m_size; }
  std::string_view View() const { return {m_data.get(), m_size}; }

  // Room for the next read: at most kReadSize bytes, limited by the cap.
  // Zero means the cap is reached.
  std::size_t PrepareRead() {
    if (m_capacity - m_size < kReadSize / 4 && m_capacity < m_cap) {
      std::size_t wanted = std::max(m_capacity * 2, kInitialBuffer);
      Grow(std::min(wanted, m_cap));
    }
    return std::min(kReadSize, m_capacity - m_size);
  }
  // Makes room for at least total bytes (bounded by the cap) in one step.
  void Reserve(std::size_t total) {
    if (total > m_capacity) Grow(std::min(total, m_cap));
  }
  char* Tail() { return m_data.get() + m_size; }
  void Commit(std::size_t count) { m_size += count; }

 private:
  void Grow(std::size_t capacity) {
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (m_size > 0) std::memcpy(bigger.get(), m_data.get(), m_size);
    m_data = std::move(bigger);
    m_capacity = capacity;
  }

  std::unique_ptr<char[]> m_data;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
  std::size_t m_cap;
};

std::string ErrorText(int error) {
  char buffer[128];
  // The GNU strerror_r, which returns its text (maybe not in buffer).
  std::string text = ::strerror_r(error, buffer, sizeof buffer);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// Milliseconds from now to deadline for poll: rounded up so that a wait never
// ends just before its deadline and spins; 0 once it has passed.
int PollMilliseconds(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max()));
}

enum class WaitOutcome { Ready, TimedOut, Failed };

// Waits until fd is ready for events or the deadline passes. An interrupted
// poll waits again for what is left, never longer.
WaitOutcome WaitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    const int polled = ::poll(&p, 1, PollMilliseconds(deadline));
    if (polled > 0) return WaitOutcome::Ready;
    if (polled == 0) {
      if (Clock::now() >= deadline) return WaitOutcome::TimedOut;
      continue;  // woken a little early: wait for the rest
    }
    if (errno != EINTR) return WaitOutcome::Failed;
  }
}

// What one exchange knows for its failure reasons.
struct Exchange {
  std::string endpoint;  // "host:port" as used to connect
  Clock::time_point deadline;
  const ExchangeOptions& options;
  std::string* reason;

  int Fail(int result, std::string text) const {
    if (reason) *reason = std::move(text);
    return result;
  }
};

enum class ReadOutcome { Data, Closed, Failed, TimedOut, Full };

// One read of at most kReadSize bytes, bounded by the exchange's deadline and
// the per-read time-out.
ReadOutcome ReadOnce(int fd, const Exchange& exchange, ReplyBuffer& buffer, int& error,
                     std::size_t limit = kNoSize) {
  std::size_t room = std::min(buffer.PrepareRead(), limit);
  if (room == 0) return ReadOutcome::Full;
  Clock::time_point deadline = exchange.deadline;
  if (exchange.options.receiveTimeout.count() > 0) {
    deadline = std::min(deadline, Clock::now() + exchange.options.receiveTimeout);
  }
  while (true) {
    switch (WaitFor(fd, POLLIN, deadline)) {
      case WaitOutcome::Ready:
        break;
      case WaitOutcome::TimedOut:
        return ReadOutcome::TimedOut;
      case WaitOutcome::Failed:
        error = errno;
        return ReadOutcome::Failed;
    }
    ssize_t got = ::recv(fd, buffer.Tail(), room, 0);
    if (got > 0) {
      buffer.Commit(static_cast<std::size_t>(got));
      return ReadOutcome::Data;
    }
    if (got == 0) return ReadOutcome::Closed;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
      return ReadOutcome::Failed;
    }
  }
}

// Splits "name", "name:port", "[v6]" or "[v6]:port". A name with more than one
// colon and no brackets is a bare IPv6 address. Empty when malformed.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view host,
                                                                 std::string_view service) {
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (std::size_t colon = host.find(':');
             colon != std::string_view::npos &&
             host.find(':', colon + 1) == std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  if (name.empty()) return std::nullopt;
  if (port.empty()) port = service;
  // Known without /etc/services, which a minimal system may lack.
  if (port == "http") port = "80";
  return std::pair{std::string(name), std::string(port)};
}

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE;
}

ConnectCause CauseOf(int error) {
  switch (error) {
    case ECONNREFUSED:
      return ConnectCause::Refused;
    case ENETUNREACH:
      return ConnectCause::NetworkUnreachable;
    case EHOSTUNREACH:
      return ConnectCause::HostUnreachable;
    case ETIMEDOUT:
      return ConnectCause::TimedOut;
    default:
      return ConnectCause::Other;
  }
}

enum class EarlySend { Sent, Pending, Failed };

// The first send on a socket whose connect is still under way. On loopback
// the handshake has finished by the time connect returns, so the query goes
// out at once, and the wait for the connection and the question about its
// outcome (a poll and a getsockopt) are saved. A connection still being made
// refuses the send with EAGAIN and is waited for as usual; one that failed
// gives its error here, as getsockopt would.
EarlySend SendWhileConnecting(int fd, std::string_view& unsent, int& error) {
  while (true) {
    const ssize_t sent = ::send(fd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      unsent.remove_prefix(static_cast<std::size_t>(sent));
      return EarlySend::Sent;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return EarlySend::Pending;
    error = errno;
    return EarlySend::Failed;
  }
}

// Connects to the first address that accepts, each within the connect
// time-out and all within the exchange's deadline; -1 when none does, with
// ConnectFailed or, when no descriptor was free for a socket, NoDescriptor in
// failure, and the last address's cause in cause. The socket stays
// non-blocking: every later wait is a bounded poll. The start of `unsent` may
// already go out on the new connection: what went out is removed from it.
int ConnectAny(const std::vector<ResolvedAddress>& addresses, const Exchange& exchange,
               int& failure, ConnectCause& cause, std::string_view& unsent) {
  std::string lastFailure = "no usable address";
  cause = ConnectCause::Other;
  for (const ResolvedAddress& candidate : addresses) {
    if (candidate.length == 0 || candidate.length > sizeof(candidate.address)) continue;
    if (Clock::now() >= exchange.deadline) break;
    constexpr int kType = SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK;
    Socket socket(exchange.options.openSocket
                      ? exchange.options.openSocket(candidate.address.ss_family, kType, 0)
                      : ::socket(candidate.address.ss_family, kType, 0));
    if (socket.Fd() < 0) {
      const int error = errno;
      if (OutOfDescriptors(error)) {
        // Another address needs a descriptor too: the exchange can only be
        // tried again once one is free.
        failure = exchange.Fail(NoDescriptor,
                                "cannot connect to " + exchange.endpoint + ": " + ErrorText(error));
        return -1;
      }
      lastFailure = ErrorText(error);
      cause = CauseOf(error);
      continue;
    }
    int rc = ::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&candidate.address),
                       candidate.length);
    if (rc == 0) return socket.Release();
    // EINTR: the connection goes on in the background, as EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) {
      lastFailure = ErrorText(errno);
      cause = CauseOf(errno);
      continue;
    }
    if (!unsent.empty()) {
      int error = 0;
      const EarlySend early = SendWhileConnecting(socket.Fd(), unsent, error);
      if (early == EarlySend::Sent) return socket.Release();
      if (early == EarlySend::Failed) {
        lastFailure = ErrorText(error);
        cause = CauseOf(error);
        continue;
      }
    }
    const auto connectTimeout = std::max(exchange.options.connectTimeout, 1ms);
    const bool exchangeBound = Clock::now() + connectTimeout > exchange.deadline;
    const auto deadline = std::min(exchange.deadline, Clock::now() + connectTimeout);
    switch (WaitFor(socket.Fd(), POLLOUT, deadline)) {
      case WaitOutcome::Ready: {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error == 0) return socket.Release();
        lastFailure = ErrorText(error);
        cause = CauseOf(error);
        break;
      }
      case WaitOutcome::TimedOut:
        lastFailure = "no connection within " +
                      DescribeDuration(exchangeBound ? exchange.options.exchangeTimeout
                                                     : exchange.options.connectTimeout);
        cause = ConnectCause::TimedOut;
        break;
      case WaitOutcome::Failed:
        lastFailure = ErrorText(errno);
        cause = CauseOf(errno);
        break;
    }
  }
  std::string text = "cannot connect to " + exchange.endpoint;
  if (addresses.size() > 1) text += " (" + std::to_string(addresses.size()) + " addresses)";
  failure = exchange.Fail(ConnectFailed, text + ": " + lastFailure);
  return -1;
}

int SendAll(int fd, std::string_view bytes, const Exchange& exchange) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return exchange.Fail(
          SendFailed, "cannot send the query to " + exchange.endpoint + ": " + ErrorText(errno));
    }
    switch (WaitFor(fd, POLLOUT, exchange.deadline)) {
      case WaitOutcome::Ready:
        break;
      case WaitOutcome::TimedOut:
        return exchange.Fail(SendFailed, "cannot send the query to " + exchange.endpoint +
                                             " within " +
                                             DescribeDuration(exchange.options.exchangeTimeout));
      case WaitOutcome::Failed:
        return exchange.Fail(
            SendFailed, "cannot send the query to " + exchange.endpoint + ": " + ErrorText(errno));
    }
  }
  return ExchangeOk;
}

std::string DescribeBytes(std::size_t bytes) {
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// The failure of a read, in words, from what had arrived when it failed.
int ReadFailure(ReadOutcome outcome, int error, const Exchange& exchange, std::size_t received,
                bool headerDone) {
  const std::string& e = exchange.endpoint;
  switch (outcome) {
    case ReadOutcome::TimedOut: {
      const bool whole = Clock::now() >= exchange.deadline ||
                         exchange.options.receiveTimeout.count() <= 0 ||
                         exchange.options.receiveTimeout >= exchange.options.exchangeTimeout;
      const std::string limit =
          whole ? DescribeDuration(exchange.options.exchangeTimeout)
                : DescribeDuration(exchange.options.receiveTimeout) + " of silence";
      if (received == 0)
        return exchange.Fail(ReceiveFailed, "no answer from " + e + " within " + limit);
      return exchange.Fail(ReceiveFailed, "the answer from " + e + " was not complete within " +
                                              limit + " (" + std::to_string(received) +
                                              " bytes arrived)");
    }
    case ReadOutcome::Closed:
      if (received == 0) {
        return exchange.Fail(ReceiveFailed, e + " closed the connection without answering");
      }
      return exchange.Fail(ReceiveFailed, e + " closed the connection before the end of the " +
                                              (headerDone ? "answer" : "answer's header"));
    case ReadOutcome::Failed:
      return exchange.Fail(ReceiveFailed,
                           "reading the answer from " + e + " failed: " + ErrorText(error));
    case ReadOutcome::Full:
    case ReadOutcome::Data:
      break;
  }
  return exchange.Fail(ReceiveFailed,
                       "the answer from " + e + " is over the " +
                           DescribeBytes(exchange.options.maxReplyBytes) + " cap" +
                           (exchange.options.bodyDecided ? " without an answer code" : ""));
}

// Writes the outputs only once nothing can fail any more, so a failure leaves
// them as they were.
int ReadReply(int fd, const Exchange& exchange, std::string& headers, std::string& body) {
  const ExchangeOptions& options = exchange.options;
  ReplyBuffer buffer(options.maxReplyBytes);
  int error = 0;
  if (ReadOutcome first = ReadOnce(fd, exchange, buffer, error); first != ReadOutcome::Data) {
    return ReadFailure(first, error, exchange, 0, false);
  }

  // The header block may come over several reads.
  std::size_t headerEnd;
  std::size_t searchFrom = 0;
  while ((headerEnd = buffer.View().find(kHeaderBlockEnd, searchFrom)) == std::string_view::npos) {
    searchFrom = buffer.Size() >= kHeaderBlockEnd.size() - 1
                     ? buffer.Size() - (kHeaderBlockEnd.size() - 1)
                     : 0;
    ReadOutcome outcome = ReadOnce(fd, exchange, buffer, error);
    if (outcome != ReadOutcome::Data) {
      return ReadFailure(outcome, error, exchange, buffer.Size(), false);
    }
  }
  const std::size_t headerSize = headerEnd + kHeaderBlockEnd.size();

  // The buffer may move when it grows: views into it are taken afresh.
  auto headerBlock = [&] { return buffer.View().substr(0, headerEnd); };

  if (const std::optional<std::size_t> length = FramedLength(headerBlock())) {
    const std::size_t expected = SaturatingAdd(*length, headerSize);
    // Without a judge of partial bodies, a body that cannot fit fails at once;
    // with one, its first bytes may still decide it.
    if (expected > options.maxReplyBytes && !options.bodyDecided) {
      return ReadFailure(ReadOutcome::Full, 0, exchange, buffer.Size(), true);
    }
    buffer.Reserve(std::min(expected, options.maxReplyBytes));
    auto decided = [&] {
      return options.bodyDecided &&
             options.bodyDecided(
                 buffer.View().substr(headerSize, std::min(buffer.Size(), expected) - headerSize));
    };
    while (buffer.Size() < expected && !decided()) {
      ReadOutcome outcome = ReadOnce(fd, exchange, buffer, error, expected - buffer.Size());
      if (outcome == ReadOutcome::Closed) break;  // what arrived is the body
      if (outcome != ReadOutcome::Data) {
        return ReadFailure(outcome, error, exchange, buffer.Size(), true);
      }
    }
    std::string_view reply = buffer.View();
    headers.assign(reply.substr(0, headerEnd));
    body.assign(reply.substr(headerSize, std::min(buffer.Size(), expected) - headerSize));
    return ExchangeOk;
  }

  if (ChunkedFraming(headerBlock())) {
    std::string decoded;
    auto decided = [&] {
      if (!options.bodyDecided) return false;
      DecodeChunked(buffer.View().substr(headerSize), decoded);
      return options.bodyDecided(decoded);
    };
    std::size_t nextSizeLine = 0;
    while (!ChunkedComplete(buffer.View().substr(headerSize), nextSizeLine) && !decided()) {
      ReadOutcome outcome = ReadOnce(fd, exchange, buffer, error);
      if (outcome == ReadOutcome::Closed) break;  // decoded as far as it goes
      if (outcome != ReadOutcome::Data) {
        return ReadFailure(outcome, error, exchange, buffer.Size(), true);
      }
    }
    std::string_view reply = buffer.View();
    headers.assign(reply.substr(0, headerEnd));
    DecodeChunked(reply.substr(headerSize), body);
    return ExchangeOk;
  }

  return exchange.Fail(NoBodyLength, "the answer from " + exchange.endpoint +
                                         " has neither Content-Length nor chunked framing");
}

}  // namespace

std::vector<ResolvedAddress> SystemResolve(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::vector<ResolvedAddress> addresses;
  // A lookup that failed for want of a descriptor leaves EMFILE or ENFILE in
  // errno, as the resolver contract asks.
  errno = 0;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return addresses;
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress& out = addresses.emplace_back();
    std::memcpy(&out.address, entry->ai_addr, entry->ai_addrlen);
    out.length = entry->ai_addrlen;
  }
  ::freeaddrinfo(list);
  return addresses;
}

int OpenExchangeConnections() {
  return g_openConnections.load();
}

std::string DescribeDuration(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

int HttpExchange(std::string_view host, std::string_view request, std::string_view service,
                 std::string& headers, std::string& body, const ExchangeOptions& options) {
  return HttpExchange(host, request, service, headers, body, options, nullptr);
}

int HttpExchange(std::string_view host, std::string_view request, std::string_view service,
                 std::string& headers, std::string& body, const ExchangeOptions& options,
                 std::string* failureReason, ConnectCause* cause) {
  ConnectCause ignored = ConnectCause::Other;
  ConnectCause& why = cause ? *cause : ignored;
  auto hostPort = SplitHostPort(host, service);
  if (!hostPort) {
    why = ConnectCause::Other;
    if (failureReason) {
      *failureReason = "\"" + std::string(host) + "\" is not a service address (host or host:port)";
    }
    return ResolveFailed;
  }
  errno = 0;
  std::vector<ResolvedAddress> addresses = options.resolver
                                               ? options.resolver(hostPort->first, hostPort->second)
                                               : SystemResolve(hostPort->first, hostPort->second);
  if (const int error = errno; addresses.empty() && OutOfDescriptors(error)) {
    if (failureReason)
      *failureReason = "cannot resolve " + hostPort->first + ": " + ErrorText(error);
    return NoDescriptor;
  }
  if (addresses.empty()) {
    if (failureReason) *failureReason = "host name " + hostPort->first + " does not resolve";
    why = ConnectCause::NotResolved;
    return ResolveFailed;
  }

  const bool bracketed = hostPort->first.find(':') != std::string::npos;
  Exchange exchange{
      (bracketed ? "[" + hostPort->first + "]" : hostPort->first) + ":" + hostPort->second,
      Clock::now() + std::max(options.exchangeTimeout, 1ms), options, failureReason};

  int connectFailure = ConnectFailed;
  std::string_view unsent = request;
  Socket socket(ConnectAny(addresses, exchange, connectFailure, why, unsent));
  if (socket.Fd() < 0) return connectFailure;
  if (int sent = SendAll(socket.Fd(), unsent, exchange); sent != ExchangeOk) return sent;
  return ReadReply(socket.Fd(), exchange, headers, body);
}

}  // namespace kestrune
