// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One HTTP exchange over a fresh TCP connection: send a ready-made request,
// read the reply (all of it, or as far as the caller needs), split it into
// the header block and the body. Every wait is bounded.
//
// Not a general HTTP client: the status line is never read, nothing is
// followed, no connection is kept. The body is framed by "Content-Length: "
// or by "Transfer-Encoding: chunked" only. Any number of exchanges may run at
// once, one per calling thread; they share nothing.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Results of HttpExchange. -1, -2 and -5 are not used.
enum ExchangeResult : int {
  ExchangeOk = 1,
  ConnectFailed = -3,
  SendFailed = -4,
  ReceiveFailed = -6,  // a read failed or timed out, the first read got nothing, or over the cap
  NoBodyLength = -7,   // neither framing header is present
  ResolveFailed = -8,  // the host name gave no address; nothing was connected
  // No file descriptor was free for the connection (or for resolving the host
  // name): nothing was sent. Not an answer about anything: the exchange can
  // be tried again once a descriptor is free.
  NoDescriptor = -14,
};

// What kept an exchange from reaching its service (ConnectFailed and
// ResolveFailed), in kinds a message to the user can name in plain words.
// With several addresses, the last one's.
enum class ConnectCause {
  Refused,             // nothing listens there (ECONNREFUSED)
  NetworkUnreachable,  // ENETUNREACH
  HostUnreachable,     // EHOSTUNREACH
  TimedOut,            // no connection within the connect time-out (or ETIMEDOUT)
  NotResolved,         // the host name gave no address
  Other,               // anything else: a bad address, no permission, ...
};

struct ResolvedAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Turns a host and a port (both text) into the addresses to try, in order.
// An empty result means the name does not resolve.
using Resolver =
    std::function<std::vector<ResolvedAddress>(const std::string& host, const std::string& port)>;

// The system resolver (getaddrinfo), IPv4 and IPv6. No address and errno
// EMFILE or ENFILE when the lookup ran out of descriptors.
std::vector<ResolvedAddress> SystemResolve(const std::string& host, const std::string& port);

// The reply cap of a check: an answer of our service is a few hundred bytes,
// and a worker only needs the bytes up to the answer code. Kept small so that
// 64 or more workers reading hostile replies hold a few MiB in all.
inline constexpr std::size_t kDefaultMaxReplyBytes = std::size_t{64} << 10;

struct ExchangeOptions {
  // Bound on every single wait for reply bytes; zero means none beyond the
  // exchange's own bound. Tests set it short.
  std::chrono::milliseconds receiveTimeout{0};
  // Bound on connecting to one resolved address (setting connectTimeoutMs).
  std::chrono::milliseconds connectTimeout{10000};
  // Bound on one whole attempt, resolving excepted, from the first connect to
  // the last byte (setting exchangeTimeoutMs). A peer that trickles bytes
  // cannot extend it.
  std::chrono::milliseconds exchangeTimeout{60000};
  // A reply (header block and body as read) larger than this fails with
  // ReceiveFailed, unless bodyDecided accepted a shorter part of it first.
  std::size_t maxReplyBytes = kDefaultMaxReplyBytes;
  // When set, reading stops as soon as it returns true for the body decoded
  // so far (a prefix of the whole body): the exchange then succeeds with that
  // prefix. It must give the same answer for every longer prefix.
  std::function<bool(std::string_view bodySoFar)> bodyDecided;
  // Empty means SystemResolve. A resolver that returns no address with errno
  // set to EMFILE or ENFILE ran out of descriptors (NoDescriptor), not names.
  Resolver resolver;
  // Makes the socket of a connection, as socket(2) does (-1 and errno on
  // failure). Empty means socket(2). Tests inject descriptor shortages here.
  std::function<int(int domain, int type, int protocol)> openSocket;
};

// Connections of exchanges open in this process now, all threads together.
// A check that found no descriptor free waits while any are: each ends within
// its own time-outs and frees one.
int OpenExchangeConnections();

// host is "name", "name:port", "[v6]" or "[v6]:port"; without a port the
// service's port is used ("http" is 80). Every resolved address is tried in
// turn until one connects. On ExchangeOk the header block (everything before
// the first blank line, status line included) and the decoded body are handed
// out; otherwise both outputs are left unchanged. Blocks the calling thread.
int HttpExchange(std::string_view host, std::string_view request, std::string_view service,
                 std::string& headers, std::string& body, const ExchangeOptions& options = {});
// The same; when the result is not ExchangeOk, *failureReason says why in
// plain English, naming the service ("cannot connect to 127.0.0.1:8210:
// connection refused", "no answer from 127.0.0.1:8210 within 60 s"). On
// ConnectFailed and ResolveFailed, *cause (when given) says what kept it from
// the service.
int HttpExchange(std::string_view host, std::string_view request, std::string_view service,
                 std::string& headers, std::string& body, const ExchangeOptions& options,
                 std::string* failureReason, ConnectCause* cause = nullptr);

// "60 s" for whole seconds, "250 ms" otherwise.
std::string DescribeDuration(std::chrono::milliseconds duration);

}  // namespace kestrune
