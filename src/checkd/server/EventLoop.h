// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The server loop: one epoll set per thread with its own connections and
// timers, each connection read, answered (at once, after the remote source,
// or after --latency-ms), written and closed. The listening socket and the
// stop eventfd are shared by all loops.

#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "checkd/server/HttpAnswer.h"
#include "checkd/server/ServerState.h"

namespace kestrune {

// One connection of one loop. A descriptor is reused as soon as it is
// closed, so the generation tells a connection from an earlier one on the
// same descriptor: an answer or a timer of the earlier one finds nothing.
struct ConnectionId {
  int fd = -1;
  std::uint32_t generation = 0;

  // Both in the 64 bits of an epoll event's data.
  std::uint64_t EventKey() const {
    return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(fd);
  }
  static ConnectionId FromEventKey(std::uint64_t key) {
    return {static_cast<int>(key & 0xffffffffu), static_cast<std::uint32_t>(key >> 32)};
  }
};

// Reading the request; Asking the remote source; Waiting out --latency-ms;
// Writing the reply; Draining what the client still sends after it; Closed.
enum class ConnState { Reading, Asking, Waiting, Writing, Draining, Closed };

struct Connection {
  ConnectionId id;
  std::string echo;  // with Asking: the queried name, for the reply
  ConnState state = ConnState::Reading;
  bool idleTimerArmed = false;
  ServerClock::time_point timerAt;  // when the armed idle timer fires
  std::size_t drained = 0;          // bytes read and dropped after the reply
  bool wantWrite = false;
  ServerClock::time_point deadline;
  std::string in;
  std::string out;
  std::size_t outPos = 0;
};

struct Timer {
  ServerClock::time_point when;
  ConnectionId connection;
  enum Kind { Idle, Latency, ResumeAccept } kind;  // ResumeAccept has no connection
  bool operator>(const Timer& other) const { return when > other.when; }
};

class Mailbox;

class EventLoop {
 public:
  explicit EventLoop(ServerState& state);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  bool Init(std::string* error);
  // Runs on the loop's own thread until the stop eventfd is written.
  void Run();

 private:
  static constexpr std::uint64_t kListenKey = ~std::uint64_t{0};
  static constexpr std::uint64_t kStopKey = ~std::uint64_t{0} - 1;
  static constexpr std::uint64_t kMailKey = ~std::uint64_t{0} - 2;

  int Wait(epoll_event* events, int capacity);
  bool AddWatch(int fd, std::uint32_t events, std::uint64_t key);
  Connection* Find(ConnectionId id);

  void AcceptSome();
  void PauseAccepting();
  void ResumeAccepting();
  void Add(int fd);

  std::chrono::milliseconds IdleTimeout() const;
  void SetDeadline(Connection& conn, ServerClock::time_point deadline);
  void Watch(Connection& conn, std::uint32_t events);
  void SetState(Connection& conn, ConnState next);
  void Close(Connection& conn);

  void OnEvent(std::uint64_t key, std::uint32_t events);
  void ReadRequest(Connection& conn);
  void AnswerRequest(Connection& conn, std::string_view header);
  void Answered(Connection& conn, std::string_view echo, const SourceAnswer& answer);
  void DeliverRemoteAnswers();
  void SendReply(Connection& conn, const HttpAnswer& answer, bool delay);
  void Flush(Connection& conn);
  void FinishReply(Connection& conn);
  void Drain(Connection& conn);
  void RunTimers();

  ServerState& m_state;
  std::shared_ptr<Mailbox> m_mailbox;
  int m_epoll = -1;
  int m_spareFd = -1;  // given up to accept-and-drop when descriptors run out
  bool m_acceptPaused = false;
  std::uint32_t m_generation = 0;
  std::vector<std::unique_ptr<Connection>> m_connections;  // indexed by fd
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timers;
};

}  // namespace kestrune
