// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestrune::test {

// Runs a scripted TCP peer on the loopback address: an accept thread gives each connection a
// thread of its own, which runs the handler on a ScriptedConnection. The connection's waits poll
// the read end of a stop pipe, alone or beside the socket, so a single byte written there ends
// them all. Stop writes that byte, joins the accept thread, then the connection threads, and
// closes the descriptors last. m_lock guards the connection count, the recorded requests and the
// thread list.
ResolvedAddress RefusedAddress() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port lets bind pick a free one, which getsockname then writes back here.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  ResolvedAddress refused;
  std::memcpy(&refused.address, &address, sizeof address);
  refused.length = sizeof address;
  return refused;
}

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // A deadline already past gives 0, since poll would take a negative time as "wait for ever".
  // Part milliseconds are cut: 1.5 ms left gives 1.
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
}

}  // namespace

ScriptedConnection::ScriptedConnection(ScriptedServer& server, int fd, int index)
    : m_server(server), m_fd(fd), m_index(index) {}

ScriptedConnection::~ScriptedConnection() {
  Close();
}

bool ScriptedConnection::Wait(short events, Clock::time_point deadline) {
  // poll ignores a negative descriptor, so without this a closed connection would wait out the
  // whole time.
  if (m_fd < 0) return false;
  while (true) {
    pollfd fds[2] = {{m_fd, events, 0}, {m_server.StopFd(), POLLIN, 0}};
    int rc = ::poll(fds, 2, MillisecondsLeft(deadline));
    if (rc < 0 && errno == EINTR) continue;
    // The stop is looked at before the socket: if both are ready, the stop wins and pending data
    // stays unread.
    if (rc <= 0 || fds[1].revents != 0) return false;
    // This may also be a hang-up or an error that poll reports unasked; the caller's recv or send
    // then finds out which.
    if (fds[0].revents != 0) return true;
  }
}

std::string ScriptedConnection::ReadRequest(std::chrono::milliseconds timeout,
                                            std::size_t maxBytes) {
  // One deadline covers the whole loop, so a peer that sends byte by byte cannot stretch the
  // timeout.
  const auto deadline = Clock::now() + timeout;
  std::string request;
  char chunk[4096];
  // Searches all the text so far, so a blank line split over two reads is still found.
  while (request.size() < maxBytes && request.find("\r\n\r\n") == std::string::npos) {
    if (!Wait(POLLIN, deadline)) break;
    // Never asks for more than maxBytes allows: with a limit of 5000 and 4096 bytes held, at most
    // 904 are read.
    ssize_t got = ::recv(m_fd, chunk, std::min(sizeof chunk, maxBytes - request.size()), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (got <= 0) break;
    request.append(chunk, static_cast<std::size_t>(got));
  }
  // Partial and empty requests are recorded too, as when the peer closes without sending.
  m_server.RecordRequest(request);
  return request;
}

bool ScriptedConnection::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    if (!Wait(POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a vanished peer into an error return; a SIGPIPE would by default end the
    // test process.
    ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (sent < 0) return false;
    // The kernel may take only part: if 4 of 10 bytes went out, the loop goes on with the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void ScriptedConnection::Pause(std::chrono::milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  while (true) {
    // The socket is not polled, so incoming data or the peer's close does not shorten the pause.
    pollfd stop{m_server.StopFd(), POLLIN, 0};
    int rc = ::poll(&stop, 1, MillisecondsLeft(deadline));
    if (rc < 0 && errno == EINTR) continue;
    return;
  }
}

void ScriptedConnection::HoldOpen(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  char chunk[4096];
  while (Wait(POLLIN, deadline)) {
    // Unread bytes would keep the socket readable and make the loop spin; reading also reveals the
    // peer's close, as 0.
    ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (got <= 0) return;
  }
}

void ScriptedConnection::Close() {
  if (m_fd >= 0) ::close(m_fd);
  // Makes a later Close, such as the destructor's, do nothing. Closing the old number again could
  // hit a descriptor opened since by another thread.
  m_fd = -1;
}

void ScriptedConnection::Reset() {
  if (m_fd < 0) return;
  // Linger on with zero seconds makes close drop unsent data and send RST in place of FIN.
  linger hard{1, 0};
  ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  Close();
}

ScriptedServer::ScriptedServer(Handler handler) : m_handler(std::move(handler)) {
  if (::pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_listenFd < 0) throw std::runtime_error("socket failed");
  int on = 1;
  ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // The destructor does not run when the constructor throws, so this branch closes the descriptors
  // itself.
  if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listenFd, 128) != 0 ||
      ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(m_listenFd);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  m_port = ntohs(address.sin_port);
  // Started last, because the loop at once polls the listening socket and the pipe.
  m_acceptThread = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  Stop();
}

std::string ScriptedServer::HostPort() const {
  return "127.0.0.1:" + std::to_string(m_port);
}

int ScriptedServer::ConnectionCount() const {
  std::lock_guard lock(m_lock);
  return m_connectionCount;
}

bool ScriptedServer::WaitForConnections(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_lock);
  // The count is tested before any waiting, so connections accepted before the call are included.
  return m_changed.wait_for(lock, timeout, [&] { return m_connectionCount >= count; });
}

std::vector<std::string> ScriptedServer::Requests() const {
  std::lock_guard lock(m_lock);
  return m_requests;
}

void ScriptedServer::RecordRequest(std::string request) {
  std::lock_guard lock(m_lock);
  m_requests.push_back(std::move(request));
}

void ScriptedServer::AcceptLoop() {
  while (true) {
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[1].revents != 0) break;
    int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // A client can vanish between poll and accept; the non-blocking listener then returns an error
    // here instead of hanging.
    if (fd < 0) continue;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(m_lock);
    // The index is the count before the increment, so the first connection gets 0.
    int index = m_connectionCount++;
    m_connectionThreads.emplace_back([this, fd, index] {
      // Lives on this thread's stack, so the handler's return destroys it and closes the socket.
      ScriptedConnection connection(*this, fd, index);
      m_handler(connection);
    });
    m_changed.notify_all();
  }
  // Connections the client completed but nobody accepted yet still count.
  while (true) {
    // The listener is non-blocking, so an empty queue gives an error and ends the loop.
    int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    ::close(fd);
    std::lock_guard lock(m_lock);
    ++m_connectionCount;
    m_changed.notify_all();
  }
}

void ScriptedServer::Stop() {
  // A repeated call, such as the destructor's after an explicit Stop, does nothing. Call it from
  // outside the handlers, since it joins their threads.
  std::call_once(m_stopOnce, [this] {
    char byte = 1;
    // The pipe stays readable from now on: every wait sees the stop.
    while (::write(m_stopPipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
    // Only the accept thread adds connection threads, so once it has ended the list is complete.
    m_acceptThread.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(m_lock);
      // Taken out under the lock but joined without it: a handler finishing ReadRequest needs the
      // same lock to record its request.
      threads.swap(m_connectionThreads);
    }
    // Must finish before the pipe is closed, as handlers may still be polling it.
    for (std::thread& thread : threads) thread.join();
    ::close(m_listenFd);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
  });
}

}  // namespace kestrune::test
