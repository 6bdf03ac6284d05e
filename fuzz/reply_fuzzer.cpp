// SPDX-License-Identifier: GPL-3.0-or-later
// The client's reply reader (header block, Content-Length and chunked framing,
// the reply cap, stopping once the answer code is decided) and the answer
// classifier, driven through a real socket: a fake service on an abstract Unix
// socket answers each request with bytes the input decides, then closes. The
// resolver is replaced, so nothing is looked up and nothing leaves the process.
//
// Byte 0 of the input chooses the case:
//   bits 0-1  the reply cap: the program's, or 64, 512 or 4096 bytes so that
//             the cap is reached;
//   bit 2     round trip: the rest is a body that kestrune-checkd's own reply
//             writer frames (bit 3: chunked); the client must hand it back
//             whole, or with bit 4 a part of it that decides the same code;
//   bit 4     read only until the answer code is decided, as a check does.
// Otherwise the rest of the input is sent as it stands.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "check/CheckDomain.h"
#include "check/HttpExchange.h"
#include "checkd/server/HttpAnswer.h"

namespace kestrune {
namespace {

using fuzz::CountOf;

// Accepts one connection at a time, reads the request's header block, sends
// the reply of the current input and closes. Lives as long as the process.
class FakeService {
 public:
  FakeService() {
    m_address.sun_family = AF_UNIX;
    const std::string name = "kestrune-fuzz-reply-" + std::to_string(::getpid());
    std::memcpy(m_address.sun_path + 1, name.data(), name.size());  // abstract: sun_path[0] is 0
    m_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(m_listen >= 0);
    FUZZ_CHECK(::bind(m_listen, reinterpret_cast<sockaddr*>(&m_address), m_length) == 0);
    FUZZ_CHECK(::listen(m_listen, 16) == 0);
    std::thread([this] { Serve(); }).detach();
  }

  void SetReply(std::string reply) {
    std::lock_guard lock(m_mutex);
    m_reply = std::move(reply);
  }

  ResolvedAddress Address() const {
    ResolvedAddress out;
    std::memcpy(&out.address, &m_address, m_length);
    out.length = m_length;
    return out;
  }

 private:
  void Serve() {
    for (;;) {
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      timeval limit{5, 0};  // a client that never finishes its request
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      // Read the request first: a peer closed with unread bytes may see a reset.
      std::string request;
      char chunk[1024];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        request.append(chunk, static_cast<std::size_t>(got));
      }
      std::string reply;
      {
        std::lock_guard lock(m_mutex);
        reply = m_reply;
      }
      for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the client stopped reading (over its cap)
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  sockaddr_un m_address{};
  socklen_t m_length = 0;
  int m_listen = -1;
  std::mutex m_mutex;
  std::string m_reply;
};

FakeService& Service() {
  static FakeService* service = new FakeService;  // never destroyed: its thread runs on
  return *service;
}

bool IsKnownResult(int result) {
  switch (result) {
    case Unrecognised:
    case NotRegistered:
    case Registered:
    case ServiceBusy:
    case InvalidName:
    case Unsettled:
      return true;
    default:
      return false;
  }
}

// What a code the classifier reports must rest on: the marker and the code,
// whole, somewhere in the body.
void CheckClassification(std::string_view body) {
  const int result = ClassifyReplyBody(body);
  FUZZ_CHECK(IsKnownResult(result));
  const char* code = result == NotRegistered ? "210"
                     : result == Registered  ? "211"
                     : result == ServiceBusy ? "212"
                     : result == InvalidName ? "213"
                     : result == Unsettled   ? "214"
                                             : nullptr;
  if (code) FUZZ_CHECK(CountOf(body, "<original>" + std::string(code) + " : ") > 0);
  // A reply cut short is classified from what arrived: it keeps the code of
  // the whole body or is unrecognised, never another code; once the code is
  // decided it is the whole body's, and so it is where a check stops reading
  // (the answer's text is whole or past its cap). The cuts that matter fall
  // at the start and around the first marker.
  const std::size_t marker = std::min(body.find("<original>"), body.size());
  auto checkCut = [&](std::size_t cut) {
    if (cut >= body.size()) return;
    const int partial = ClassifyReplyBody(body.substr(0, cut));
    FUZZ_CHECK(partial == result || partial == Unrecognised);
    if (ReplyCodeDecided(body.substr(0, cut))) FUZZ_CHECK(partial == result);
    if (ReplyAnswerDecided(body.substr(0, cut))) FUZZ_CHECK(ReplyCodeDecided(body.substr(0, cut)));
  };
  for (std::size_t cut = 0; cut < 24; ++cut) {
    checkCut(cut);
    checkCut(marker + cut);
  }
  checkCut(body.size() / 2);
  checkCut(body.size() - 1);
}

}  // namespace
}  // namespace kestrune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  static constexpr std::size_t kCaps[] = {kDefaultMaxReplyBytes, 64, 512, 4096};
  const bool roundTrip = (mode & 4) != 0;
  const bool untilDecided = (mode & 16) != 0;
  ExchangeOptions options;
  options.maxReplyBytes = roundTrip ? kCaps[0] : kCaps[mode & 3];
  options.receiveTimeout = std::chrono::seconds(5);
  if (untilDecided) options.bodyDecided = ReplyAnswerDecided;
  options.resolver = [](const std::string&, const std::string&) {
    return std::vector<ResolvedAddress>{Service().Address()};
  };

  std::string reply = rest;
  if (roundTrip) {
    HttpAnswer answer;
    answer.contentType = "text/plain";
    answer.body = rest;
    reply = FormatReply(answer, (mode & 8) != 0);
  }
  Service().SetReply(reply);

  const std::string host = "fuzz.invalid:8210";
  std::string headers = "(headers untouched)";
  std::string body = "(body untouched)";
  const int result =
      HttpExchange(host, BuildCheckRequest("abc.com", host), "http", headers, body, options);

  if (roundTrip) {
    FUZZ_CHECK(result == ExchangeOk);
    FUZZ_CHECK(ClassifyReplyBody(body) == ClassifyReplyBody(rest));
    if (untilDecided) {
      FUZZ_CHECK(rest.starts_with(body));
      FUZZ_CHECK(body == rest || ReplyAnswerDecided(body));
    } else {
      FUZZ_CHECK(body == rest);
    }
  }
  if (result != ExchangeOk) {
    // A failure hands nothing out.
    FUZZ_CHECK(headers == "(headers untouched)");
    FUZZ_CHECK(body == "(body untouched)");
    CheckClassification(rest);
    return 0;
  }
  // The header block is the reply up to its first blank line; the body comes
  // after it and is never larger than what was sent.
  FUZZ_CHECK(reply.compare(0, headers.size(), headers) == 0);
  FUZZ_CHECK(reply.compare(headers.size(), 4, "\r\n\r\n") == 0);
  FUZZ_CHECK(headers.find("\r\n\r\n") == std::string::npos);
  FUZZ_CHECK(body.size() <= reply.size() - headers.size() - 4);
  CheckClassification(body);
  return 0;
}
