// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-checkd under hostile conditions: inputs that never end, clients
// that keep sending after their reply, running out of file descriptors.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "checkd/server/CheckServer.h"
#include "support/MessageLanguage.h"
#include "support/TempDir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int Socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return fd;
}

bool Connect(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::string Ask(std::uint16_t port, const std::string& name) {
  const int fd = Socket();
  if (!Connect(fd, port)) {
    ::close(fd);
    return {};
  }
  const std::string request = "GET /cgi-bin/check.cgi?area_domain=" + name + " HTTP/1.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, got);
  ::close(fd);
  const std::size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4, 13);
}

TEST(CheckdRobustness, EndlessAndOddInputFilesAreRefused) {
  const test::ScopedMessageLanguage english(Language::English);  // the texts asserted
  test::TempDir dir("checkd-robust");
  const std::string fifo = (dir.Path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), fifo, dir.Path().string()}) {
    SCOPED_TRACE(path);
    CheckServer server({});
    std::string error;
    EXPECT_FALSE(server.LoadRegistry(path, &error));  // must neither block nor run out of memory
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(server.LoadZones({path}, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  }
}

// A client that goes on sending after its request is read only for the drain
// time or up to a bound, not until the (here one minute) idle time.
TEST(CheckdRobustness, DrainingAfterTheReplyIsBounded) {
  CheckServerOptions options;
  options.listen = "127.0.0.1:0";
  options.idleTimeoutMs = 60000;
  CheckServer server(options);
  server.AddRegisteredName("abc.com");
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;

  const int fd = Socket();
  ASSERT_TRUE(Connect(fd, server.Port()));
  // The request and more behind it at once, so the service has input left
  // when its reply is out.
  const std::string junk(64 * 1024, 'x');
  const std::string first = "GET /cgi-bin/check.cgi?area_domain=abc.com HTTP/1.1\r\n\r\n" + junk;
  ASSERT_GT(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), 0);
  const auto end = std::chrono::steady_clock::now() + 40s;
  bool refused = false;
  std::size_t sent = 0;
  while (!refused && std::chrono::steady_clock::now() < end) {
    const ssize_t done = ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    if (done <= 0) {
      refused = true;
    } else {
      sent += static_cast<std::size_t>(done);
    }
  }
  ::close(fd);
  EXPECT_TRUE(refused) << "still reading after " << sent << " bytes";
}

// The descriptors of this process that are open on path.
std::set<int> DescriptorsOpenOn(const fs::path& path) {
  std::set<int> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == path) {
      found.insert(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

// With no descriptor left, the loops neither spin on the listener nor lose
// their spares for good: once descriptors are free again they serve and hold
// their spares again.
TEST(CheckdRobustness, RunningOutOfDescriptorsDoesNotSpin) {
  const std::set<int> nullBefore = DescriptorsOpenOn("/dev/null");
  CheckServerOptions options;
  options.listen = "127.0.0.1:0";
  options.threads = 2;
  CheckServer server(options);
  server.AddRegisteredName("abc.com");
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  std::set<int> spares;
  std::ranges::set_difference(DescriptorsOpenOn("/dev/null"), nullBefore,
                              std::inserter(spares, spares.end()));
  ASSERT_EQ(spares.size(), 2u) << "one spare per loop";

  constexpr int kClients = 40;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(Socket());

  // Every descriptor number below the lowest spare is taken and the limit is
  // set there: a spare given up frees only a number the limit does not
  // allow, so no loop can accept with it, whatever the numbers happened to
  // be. (With a spare below the limit, accept-and-drop would work and hide a
  // spinning loop.)
  const int limitAt = *spares.begin();
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
    if (fd >= limitAt) {
      ::close(fd);
      break;
    }
    fillers.push_back(fd);
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(limitAt);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int probeError = errno;
  if (probe >= 0) ::close(probe);
  for (int fd : clients) Connect(fd, server.Port());  // they wait in the backlog
  const std::uint64_t before = server.GetStats().loopWakeups;
  std::this_thread::sleep_for(1s);
  const std::uint64_t wakeups = server.GetStats().loopWakeups - before;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int fd : fillers) ::close(fd);
  ASSERT_LT(probe, 0) << "a descriptor was still free under the limit";
  EXPECT_EQ(probeError, EMFILE);
  // A spinning loop wakes up hundreds of thousands of times a second; a
  // paused listener about ten.
  EXPECT_LT(wakeups, 2000u);

  for (int fd : clients) ::close(fd);
  // Served again once descriptors are free.
  std::string body;
  for (int i = 0; i < 200 && body.empty(); ++i) {
    body = Ask(server.Port(), "abc.com");
    if (body.empty()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(body, "<original>211");
  // And each loop holds its spare again.
  std::size_t held = 0;
  for (int i = 0; i < 400 && held != spares.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    Ask(server.Port(), "abc.com");  // wakes a loop that waits for work to take it back
    held = DescriptorsOpenOn("/dev/null").size() - nullBefore.size();
  }
  EXPECT_EQ(held, spares.size());
}

}  // namespace
}  // namespace kestrune
