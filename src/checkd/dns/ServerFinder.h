// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Finds the name servers of the zone a name is registered in, and their
// addresses: the zone's own servers are the ones whose answer about a
// delegation counts. A zone that has no servers of its own (a second-level
// suffix such as com.cn kept in its TLD's zone) is served by its parent's.
//
// Used by one thread (the DNS source's I/O thread): Find starts a search,
// Collect hands back the searches that have ended.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "checkd/dns/DnsAddress.h"

namespace kestrune::dns {

struct FoundServers {
  std::string zone;                   // as passed to Find
  std::vector<DnsAddress> addresses;  // empty when not found
  std::chrono::seconds ttl{0};        // how long the list may be kept
  std::string error;                  // why nothing was found, in a few plain words
};

class ServerFinder {
 public:
  virtual ~ServerFinder() = default;
  // Starts finding zone's servers ("com", "com.cn"). A zone being found
  // already is not searched twice.
  virtual void Find(const std::string& zone) = 0;
  // A descriptor that turns readable when Collect may have something; -1
  // when Collect is only worth calling after Find.
  virtual int Fd() const { return -1; }
  // The searches that have ended since the last call. Bounded work.
  virtual std::vector<FoundServers> Collect() = 0;
};

// A fixed table, zone → server addresses (tests, and any setup that knows
// its servers). A zone missing from it is looked up under its parent.
std::unique_ptr<ServerFinder> MakeTableFinder(std::map<std::string, std::vector<DnsAddress>> table,
                                              std::chrono::seconds ttl);

// libunbound resolving from the root itself (no resolver of the system's).
// configFile, when given, is read as an unbound configuration (tests: a stub
// zone for the root on loopback). With loopbackOnly every query leaves from
// 127.0.0.1, so none can reach another machine. Null, with why, when the
// resolver cannot be set up.
std::unique_ptr<ServerFinder> MakeUnboundFinder(const std::string& configFile, bool loopbackOnly,
                                                std::string* why);

// The parent zone of a zone ("com.cn" → "cn"); empty for a single label.
std::string ParentZone(const std::string& zone);

}  // namespace kestrune::dns
