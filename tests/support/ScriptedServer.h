// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A fault-injecting TCP server for client tests. It listens on 127.0.0.1 at a
// port of the system's choosing and runs a test's handler on its own thread
// for each accepted connection; the handler scripts what the peer does (read
// the request, send bytes in pieces, pause, stay silent, close). When the
// handler returns, the connection is closed.
//
// Every wait is bounded in time and ends early when the server stops, so a
// misbehaving client can never hang a test. Stop() (or the destructor) joins
// every thread it started.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "check/HttpExchange.h"

namespace kestrune::test {

class ScriptedServer;

// An address on 127.0.0.1 where nothing listens: a port the system handed
// out and that was closed again at once.
ResolvedAddress RefusedAddress();

// One accepted connection, handed to the handler on the connection's thread.
class ScriptedConnection {
 public:
  ScriptedConnection(ScriptedServer& server, int fd, int index);
  ~ScriptedConnection();
  ScriptedConnection(const ScriptedConnection&) = delete;
  ScriptedConnection& operator=(const ScriptedConnection&) = delete;

  // Reads until "\r\n\r\n", maxBytes, the peer's close, timeout or the
  // server's stop, whichever comes first. Returns what was read and records
  // it in the server's Requests().
  std::string ReadRequest(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                          std::size_t maxBytes = 64 * 1024);
  // Sends all bytes at once (TCP_NODELAY is on, so each Send leaves as its
  // own segment). False when the peer is gone, the time is up or the server
  // stops.
  bool Send(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits; ends early when the server stops. Use between Sends to split a
  // reply over several reads of the client.
  void Pause(std::chrono::milliseconds duration);
  // Keeps the connection open without sending until the peer closes, the
  // time is up or the server stops (a silent peer). Incoming bytes are
  // read and dropped.
  void HoldOpen(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Closes the connection now (FIN; RST if unread bytes are pending).
  void Close();
  // Closes the connection with a reset (SO_LINGER 0).
  void Reset();

  // 0-based number of this connection in accept order.
  int Index() const { return m_index; }

 private:
  // Waits for events on the socket; false on time-out or stop.
  bool Wait(short events, std::chrono::steady_clock::time_point deadline);

  ScriptedServer& m_server;
  int m_fd;
  int m_index;
};

class ScriptedServer {
 public:
  using Handler = std::function<void(ScriptedConnection&)>;

  // Starts listening at once; the handler runs on a thread per connection
  // and must be safe to run from several at a time.
  explicit ScriptedServer(Handler handler);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return m_port; }
  // "127.0.0.1:<port>".
  std::string HostPort() const;

  // Connections accepted so far. After Stop() this also counts connections
  // that were still waiting in the listen queue (they are closed unanswered).
  int ConnectionCount() const;
  // Waits until at least count connections were accepted; false on time-out.
  bool WaitForConnections(int count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The raw bytes each ReadRequest() returned, in order of completion.
  std::vector<std::string> Requests() const;

  // Stops accepting, wakes every handler's wait and joins all threads.
  // Idempotent.
  void Stop();

 private:
  friend class ScriptedConnection;

  void AcceptLoop();
  void RecordRequest(std::string request);
  int StopFd() const { return m_stopPipe[0]; }

  Handler m_handler;
  int m_listenFd = -1;
  int m_port = 0;
  int m_stopPipe[2] = {-1, -1};

  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  int m_connectionCount = 0;
  std::vector<std::string> m_requests;
  std::vector<std::thread> m_connectionThreads;
  std::thread m_acceptThread;
  std::once_flag m_stopOnce;
};

}  // namespace kestrune::test
