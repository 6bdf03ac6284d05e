#include "check/HttpExchange.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace kestrune {

namespace {

constexpr std::size_t kReadSize = 102400;
constexpr std::size_t kInitialBuffer = 4096;
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kLengthHeader = "Content-Length: ";
constexpr std::string_view kChunkedHeader = "Transfer-Encoding: chunked";
constexpr std::size_t kNoSize = std::numeric_limits<std::size_t>::max();

class Socket {
 public:
  explicit Socket(int fd) : m_fd(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int Fd() const { return m_fd; }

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

enum class ReadOutcome { Data, Closed, Failed, Full };

// One read of at most kReadSize bytes, bounded by the socket's receive
// time-out (SO_RCVTIMEO); a time-out is a failure.
ReadOutcome ReadOnce(int fd, ReplyBuffer& buffer, std::size_t limit = kNoSize) {
  std::size_t room = std::min(buffer.PrepareRead(), limit);
  if (room == 0) return ReadOutcome::Full;
  for (int attempt = 0; attempt < 100; ++attempt) {
    ssize_t got = ::recv(fd, buffer.Tail(), room, 0);
    if (got > 0) {
      buffer.Commit(static_cast<std::size_t>(got));
      return ReadOutcome::Data;
    }
    if (got == 0) return ReadOutcome::Closed;
    if (errno != EINTR) return ReadOutcome::Failed;
  }
  return ReadOutcome::Failed;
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

// Connects to the first address that accepts; -1 when none does.
int ConnectAny(const std::vector<ResolvedAddress>& addresses, std::chrono::milliseconds timeout) {
  // A zero SO_RCVTIMEO would mean "wait for ever".
  auto ms = std::max<std::int64_t>(timeout.count(), 1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  for (const ResolvedAddress& candidate : addresses) {
    if (candidate.length == 0 || candidate.length > sizeof(candidate.address)) continue;
    int fd = ::socket(candidate.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
      ::close(fd);
      continue;
    }
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&candidate.address), candidate.length);
    if (rc != 0 && errno == EINTR) {
      // The connection goes on in the background: wait for its outcome.
      pollfd p{fd, POLLOUT, 0};
      int polled;
      do {
        polled = ::poll(&p, 1, -1);
      } while (polled < 0 && errno == EINTR);
      int error = 0;
      socklen_t len = sizeof error;
      if (polled == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
        rc = 0;
    }
    if (rc == 0) return fd;
    ::close(fd);
  }
  return -1;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::size_t SaturatingAdd(std::size_t a, std::size_t b) {
  return a > kNoSize - b ? kNoSize : a + b;
}

// Leading decimal digits; none reads 0. Saturates.
std::size_t ReadDecimal(std::string_view text) {
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    std::size_t digit = static_cast<std::size_t>(c - '0');
    if (value > (kNoSize - digit) / 10) return kNoSize;
    value = value * 10 + digit;
  }
  return value;
}

// Leading hexadecimal digits, so "a;ext" reads 10; none reads 0. Saturates.
std::size_t ReadHex(std::string_view text) {
  std::size_t value = 0;
  for (char c : text) {
    std::size_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::size_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::size_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::size_t>(c - 'A' + 10);
    } else {
      break;
    }
    if (value > (kNoSize >> 4)) return kNoSize;
    value = (value << 4) | digit;
  }
  return value;
}

// Removes chunked coding as far as the raw body allows; a size line of 0, or
// no further line end, ends the body.
void DecodeChunked(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  while (true) {
    std::size_t lineEnd = raw.find("\r\n");
    if (lineEnd == std::string_view::npos) return;
    std::size_t size = ReadHex(raw.substr(0, lineEnd));
    if (size == 0) return;
    std::string_view data = raw.substr(lineEnd + 2);
    out.append(data.substr(0, std::min(size, data.size())));
    std::size_t drop = SaturatingAdd(SaturatingAdd(lineEnd + 2, size), 2);
    if (drop >= raw.size()) return;
    raw.remove_prefix(drop);
  }
}

// Whether raw (the body so far) holds the whole chunked coding: every chunk,
// the last chunk's size line (size 0) and the blank line after its trailers.
// Walks the size lines, never the data, so chunk data that happens to look
// like the last chunk ends nothing. nextLine keeps the offset of the next size
// line between calls.
bool ChunkedComplete(std::string_view raw, std::size_t& nextLine) {
  while (nextLine < raw.size()) {
    const std::size_t lineEnd = raw.find("\r\n", nextLine);
    if (lineEnd == std::string_view::npos) return false;
    const std::size_t size = ReadHex(raw.substr(nextLine, lineEnd - nextLine));
    if (size == 0) {
      const std::string_view trailers = raw.substr(lineEnd + 2);
      return trailers.starts_with("\r\n") || trailers.find(kBlankLine) != std::string_view::npos;
    }
    nextLine = SaturatingAdd(SaturatingAdd(lineEnd + 2, size), 2);
  }
  return false;
}

// Writes the outputs only once nothing can fail any more, so a failure leaves
// them as they were.
int ReadReply(int fd, const ExchangeOptions& options, std::string& headers, std::string& body) {
  ReplyBuffer buffer(options.maxReplyBytes);
  if (ReadOnce(fd, buffer) != ReadOutcome::Data) return ReceiveFailed;

  // The header block may come over several reads.
  std::size_t headerEnd;
  std::size_t searchFrom = 0;
  while ((headerEnd = buffer.View().find(kBlankLine, searchFrom)) == std::string_view::npos) {
    searchFrom =
        buffer.Size() >= kBlankLine.size() - 1 ? buffer.Size() - (kBlankLine.size() - 1) : 0;
    if (ReadOnce(fd, buffer) != ReadOutcome::Data) return ReceiveFailed;
  }
  const std::size_t headerSize = headerEnd + kBlankLine.size();

  // The buffer may move when it grows: views into it are taken afresh.
  auto headerBlock = [&] { return buffer.View().substr(0, headerEnd); };

  if (std::size_t at = headerBlock().find(kLengthHeader); at != std::string_view::npos) {
    std::string_view lengthText = headerBlock().substr(at + kLengthHeader.size());
    lengthText = lengthText.substr(0, lengthText.find("\r\n"));
    const std::size_t expected = SaturatingAdd(ReadDecimal(lengthText), headerSize);
    if (expected > options.maxReplyBytes) return ReceiveFailed;
    buffer.Reserve(expected);
    while (buffer.Size() < expected) {
      ReadOutcome outcome = ReadOnce(fd, buffer, expected - buffer.Size());
      if (outcome == ReadOutcome::Closed) break;  // what arrived is the body
      if (outcome != ReadOutcome::Data) return ReceiveFailed;
    }
    std::string_view reply = buffer.View();
    headers.assign(reply.substr(0, headerEnd));
    body.assign(reply.substr(headerSize, std::min(buffer.Size(), expected) - headerSize));
    return ExchangeOk;
  }

  if (headerBlock().find(kChunkedHeader) != std::string_view::npos) {
    std::size_t nextSizeLine = 0;
    while (!ChunkedComplete(buffer.View().substr(headerSize), nextSizeLine)) {
      ReadOutcome outcome = ReadOnce(fd, buffer);
      if (outcome == ReadOutcome::Closed) break;  // decoded as far as it goes
      if (outcome != ReadOutcome::Data) return ReceiveFailed;
    }
    std::string_view reply = buffer.View();
    headers.assign(reply.substr(0, headerEnd));
    DecodeChunked(reply.substr(headerSize), body);
    return ExchangeOk;
  }

  return NoBodyLength;
}

}  // namespace

std::vector<ResolvedAddress> SystemResolve(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::vector<ResolvedAddress> addresses;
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

int HttpExchange(std::string_view host, std::string_view request, std::string_view service,
                 std::string& headers, std::string& body, const ExchangeOptions& options) {
  auto hostPort = SplitHostPort(host, service);
  if (!hostPort) return ResolveFailed;
  std::vector<ResolvedAddress> addresses = options.resolver
                                               ? options.resolver(hostPort->first, hostPort->second)
                                               : SystemResolve(hostPort->first, hostPort->second);
  if (addresses.empty()) return ResolveFailed;

  Socket socket(ConnectAny(addresses, options.receiveTimeout));
  if (socket.Fd() < 0) return ConnectFailed;
  if (!SendAll(socket.Fd(), request)) return SendFailed;

  return ReadReply(socket.Fd(), options, headers, body);
}

}  // namespace kestrune
