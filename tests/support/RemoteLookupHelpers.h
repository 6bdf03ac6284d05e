// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared by the remote source's tests: options for a RemoteLookup over the
// test's own servers files, fast paced, a blocking ask with a bound, a port
// nobody listens on, and the figures as /status.json writes them.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "checkd/AnswerChain.h"
#include "checkd/sources/RemoteLookup.h"

namespace kestrune::test {

// RDAP on (and WHOIS when whoisServers names a server), 200 queries a second
// per host, 5 s time-outs.
inline RemoteLookupOptions RemoteOptions(const std::string& rdapServers,
                                         const std::string& whoisServers = "") {
  using namespace std::chrono_literals;
  RemoteLookupOptions options;
  options.rdap = true;
  options.whois = !whoisServers.empty();
  auto rdap = std::make_shared<RdapDirectory>();
  std::string error;
  EXPECT_TRUE(rdap->LoadServers(rdapServers, &error)) << error;
  options.rdapServers = rdap;
  auto whois = std::make_shared<WhoisDirectory>();
  EXPECT_TRUE(whois->LoadServers(whoisServers, &error)) << error;
  options.whoisServers = whois;
  options.rdapRate = {200, 20};
  options.whoisRate = {200, 20};
  options.connectTimeout = 5s;
  options.exchangeTimeout = 5s;
  return options;
}

// The answer that future brings; a failure (and an empty answer) after 60 s.
inline SourceAnswer Await(std::future<SourceAnswer> future, const std::string& name) {
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer for " << name;
    return {};
  }
  return future.get();
}

// The answer to one ask, within 60 s.
inline SourceAnswer AskAndWait(RemoteSource& source, const std::string& name) {
  auto promise = std::make_shared<std::promise<SourceAnswer>>();
  source.Ask(name, [promise](SourceAnswer answer) { promise->set_value(std::move(answer)); });
  return Await(promise->get_future(), name);
}

// The same through an answer chain, as the server asks it: answered at
// once, or later.
inline SourceAnswer AskAndWait(const AnswerChain& chain, const std::string& name) {
  auto promise = std::make_shared<std::promise<SourceAnswer>>();
  std::future<SourceAnswer> future = promise->get_future();
  auto later = [promise](SourceAnswer answer) { promise->set_value(std::move(answer)); };
  if (std::optional<SourceAnswer> answer = chain.Answer(name, later)) return *answer;
  return Await(std::move(future), name);
}

// A loopback port nobody listens on (bound and closed again at once).
inline int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The source's figures as /status.json's "remote" object.
inline std::string StatusJson(const RemoteSource& source) {
  return RemoteFiguresJson(source.Figures());
}

}  // namespace kestrune::test
