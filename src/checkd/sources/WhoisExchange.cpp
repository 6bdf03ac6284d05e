// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/WhoisExchange.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace kestrune {

WhoisExchange::WhoisExchange(std::string host, int port, std::string query,
                             std::chrono::milliseconds timeout)
    : m_host(std::move(host)),
      m_port(port),
      m_query(std::move(query)),
      m_deadline(Clock::now() + timeout) {
  m_hints = std::make_unique<addrinfo>();
  std::memset(m_hints.get(), 0, sizeof(addrinfo));
  m_hints->ai_family = AF_UNSPEC;
  m_hints->ai_socktype = SOCK_STREAM;
  // A literal address needs no lookup; a host name is looked up without
  // holding up the loop.
  m_hints->ai_flags = AI_NUMERICHOST;
  addrinfo* literal = nullptr;
  if (getaddrinfo(m_host.c_str(), nullptr, m_hints.get(), &literal) == 0) {
    m_addresses = literal;
    m_nextAddress = literal;
    ConnectNext();
    return;
  }
  m_hints->ai_flags = 0;
  m_resolve = std::make_unique<gaicb>();
  std::memset(m_resolve.get(), 0, sizeof(gaicb));
  m_resolve->ar_name = m_host.c_str();
  m_resolve->ar_request = m_hints.get();
  gaicb* list[1] = {m_resolve.get()};
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
    m_resolve.reset();
    WhoisReply failed{WhoisReply::Transport::kConnect, {}};
    failed.unresolved = true;
    Finish(failed);
  }
}

WhoisExchange::~WhoisExchange() {
  Close();
}

std::optional<WhoisExchange::Wanted> WhoisExchange::Descriptor() const {
  switch (m_stage) {
    case Stage::kConnecting:
    case Stage::kSending:
      return Wanted{m_fd, POLLOUT};
    case Stage::kReading:
      return Wanted{m_fd, POLLIN};
    case Stage::kResolving:
    case Stage::kDone:
      break;
  }
  return std::nullopt;
}

void WhoisExchange::Progress(short revents) {
  if (m_stage == Stage::kDone) return;
  if (Clock::now() >= m_deadline) {
    Finish(WhoisReply{WhoisReply::Transport::kTimedOut, {}});
    return;
  }
  switch (m_stage) {
    case Stage::kResolving:
      Resolved();
      return;
    case Stage::kConnecting: {
      if (revents == 0) return;
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        ::close(m_fd);
        m_fd = -1;
        m_connectError = error;
        ConnectNext();
        return;
      }
      m_stage = Stage::kSending;
      Send();
      return;
    }
    case Stage::kSending:
      Send();
      return;
    case Stage::kReading:
      if (revents != 0) Read();
      return;
    case Stage::kDone:
      return;
  }
}

// The lookup of a host name, when it has ended.
void WhoisExchange::Resolved() {
  const int rc = gai_error(m_resolve.get());
  if (rc == EAI_INPROGRESS) return;
  if (rc != 0) {
    WhoisReply failed{WhoisReply::Transport::kConnect, {}};
    failed.unresolved = true;
    Finish(failed);
    return;
  }
  m_addresses = m_resolve->ar_result;
  m_nextAddress = m_addresses;
  ConnectNext();
}

void WhoisExchange::ConnectNext() {
  while (m_nextAddress != nullptr) {
    addrinfo* address = m_nextAddress;
    m_nextAddress = address->ai_next;
    sockaddr_storage target{};
    std::memcpy(&target, address->ai_addr, address->ai_addrlen);
    if (address->ai_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(static_cast<uint16_t>(m_port));
    } else if (address->ai_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(static_cast<uint16_t>(m_port));
    } else {
      continue;
    }
    int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&target), address->ai_addrlen);
    if (rc == 0 || errno == EINPROGRESS) {
      m_fd = fd;
      m_stage = Stage::kConnecting;
      return;
    }
    m_connectError = errno;
    ::close(fd);
  }
  WhoisReply failed{WhoisReply::Transport::kConnect, {}};
  failed.osError = m_connectError;
  Finish(failed);
}

void WhoisExchange::Send() {
  while (m_sent < m_query.size()) {
    ssize_t rc = ::send(m_fd, m_query.data() + m_sent, m_query.size() - m_sent, MSG_NOSIGNAL);
    if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (rc <= 0) {
      Finish(WhoisReply{WhoisReply::Transport::kReset, {}});
      return;
    }
    m_sent += static_cast<std::size_t>(rc);
  }
  m_stage = Stage::kReading;
}

// Reads what has arrived; the server closing its side ends the reply.
void WhoisExchange::Read() {
  char chunk[8192];
  while (true) {
    ssize_t rc = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (rc < 0) {
      Finish(WhoisReply{WhoisReply::Transport::kReset, {}});
      return;
    }
    if (rc == 0) {
      Finish(WhoisReply{WhoisReply::Transport::kComplete, std::move(m_text)});
      return;
    }
    m_text.append(chunk, static_cast<std::size_t>(rc));
    if (m_text.size() > kWhoisReplyLimit) {
      Finish(WhoisReply{WhoisReply::Transport::kTooLong, {}});
      return;
    }
  }
}

void WhoisExchange::Finish(WhoisReply reply) {
  Close();
  m_reply = std::move(reply);
  m_stage = Stage::kDone;
}

void WhoisExchange::Close() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (m_resolve) {
    if (gai_error(m_resolve.get()) == EAI_INPROGRESS) {
      gai_cancel(m_resolve.get());
      // A lookup that cannot be cancelled still writes into the request:
      // wait for it (bounded by the resolver's own time-outs).
      const gaicb* list[1] = {m_resolve.get()};
      for (int i = 0; i < 100 && gai_error(m_resolve.get()) == EAI_INPROGRESS; ++i) {
        timespec wait{0, 100 * 1000 * 1000};
        gai_suspend(list, 1, &wait);
      }
    }
    if (m_resolve->ar_result != nullptr) freeaddrinfo(m_resolve->ar_result);
    m_resolve.reset();
  } else if (m_addresses != nullptr) {
    freeaddrinfo(m_addresses);
  }
  m_addresses = nullptr;
  m_nextAddress = nullptr;
}

}  // namespace kestrune
