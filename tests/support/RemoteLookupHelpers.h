#pragma once

// Shared by the remote source's tests: options for a RemoteLookup over the
// test's own servers files, fast paced, and a blocking ask with a bound.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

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

// The answer to one ask; a failure (and an empty answer) after 60 s.
inline SourceAnswer AskAndWait(RemoteSource& source, const std::string& name) {
  auto promise = std::make_shared<std::promise<SourceAnswer>>();
  std::future<SourceAnswer> future = promise->get_future();
  source.Ask(name, [promise](SourceAnswer answer) { promise->set_value(std::move(answer)); });
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer for " << name;
    return {};
  }
  return future.get();
}

}  // namespace kestrune::test
