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

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "checkd/CheckServer.h"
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

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(CheckdRobustness, EndlessAndOddInputFilesAreRefused) {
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

// With no descriptor left, the loops neither spin on the listener nor lose
// their spares for good: once descriptors are free again they serve.
TEST(CheckdRobustness, RunningOutOfDescriptorsDoesNotSpin) {
  CheckServerOptions options;
  options.listen = "127.0.0.1:0";
  options.threads = 2;
  CheckServer server(options);
  server.AddRegisteredName("abc.com");
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;

  constexpr int kClients = 40;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(Socket());

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Below the descriptors open now: no new one can be made, not even by
  // closing one (the lowest free number is above the limit).
  rlimit tight = saved;
  tight.rlim_cur = OpenDescriptors() - 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  for (int fd : clients) Connect(fd, server.Port());  // they wait in the backlog
  const std::uint64_t before = server.GetStats().loopWakeups;
  std::this_thread::sleep_for(1s);
  const std::uint64_t wakeups = server.GetStats().loopWakeups - before;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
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
}

}  // namespace
}  // namespace kestrune
