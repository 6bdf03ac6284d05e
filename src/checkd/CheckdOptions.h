// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// kestrune-checkd's command line: which sources answer, read once into what
// the service runs with, and the setting up of a server from it. Kept apart
// from main() so that the choice of sources can be checked without serving.
//
// Two modes:
// - real: the registries are asked (RDAP and WHOIS, with the answer cache),
//   after the zones; this is what the service does with no source option.
//   --rdap / --whois name the remote sources to use, --offline uses none
//   (zones only). Between the zones and the registries the live DNS is asked
//   whether a name is delegated (from the root, or through --dns-resolver);
//   --no-dns leaves it out, and --offline sends nothing anywhere.
// - demo: registry files and nothing else (--demo, or --registry without a
//   zone or a remote source); a made-up world where every name not listed
//   is free, and every such answer says it is demo data.

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "checkd/server/CheckServer.h"
#include "checkd/sources/RemoteSetup.h"

namespace kestrune {

struct CheckdOptions {
  CheckServerOptions server;
  std::vector<std::string> registries;  // --registry files, then the --demo file
  std::vector<std::string> zones;
  std::string reserved;
  RemoteSettings remote;  // remote.Enabled(): the registries are asked
  bool demo = false;      // made-up answers from the registry files alone
  // The live DNS: settled on only in real mode with the registries asked.
  bool dns = false;
  std::string dnsResolver;  // --dns-resolver ADDR[:PORT]; empty: from the root
};

struct CheckdCommand {
  // kFailure: the command line is sound but cannot be served (exit 1).
  enum class Action { kServe, kHelp, kVersion, kUsageError, kFailure };
  Action action = Action::kServe;
  std::string error;  // with kUsageError and kFailure
  CheckdOptions options;
};

// args without the program's name.
CheckdCommand ParseCheckdCommand(const std::vector<std::string>& args);

// Where --demo without a file looks for the shipped demo registry, in order:
// share/kestrune beside the program's own prefix (wherever the package or
// `cmake --install` put it), the install prefix it was built for, and the
// data folder of the source tree it was built from (a run from the build
// folder).
std::vector<std::string> DemoRegistryCandidates();
// The first candidate that is a readable file; empty when there is none.
std::string FindDemoRegistry();

// When SetUpCheckServer loads the zone files.
enum class ZoneLoading {
  kBeforeServing,  // at once: the server starts with them in place
  // Once the server runs (LoadCheckdZones after server.Start), so that it
  // answers while a big zone is read; meanwhile a name that needs the zones
  // is answered 212.
  kWhileServing,
};

// Loads the registry files, the reserved names and (see zones) the zones
// into server and attaches the remote chain, telling progress on log. False
// with a reason when a file cannot be used. Before server.Start only.
bool SetUpCheckServer(const CheckdOptions& options, CheckServer& server, std::ostream& log,
                      std::string* error, ZoneLoading zones = ZoneLoading::kBeforeServing);
// Loads the zones into a running server (after kWhileServing, and on
// SIGHUP), telling how it went.
bool LoadCheckdZones(const std::vector<std::string>& zones, CheckServer& server, std::ostream& log,
                     std::string* error);
// The --rate entries that pace DNS servers too (keys that are IPv4
// addresses, with or without a port), keyed as the DNS source keys them.
std::map<std::string, pacing::Rate, std::less<>> DnsRates(
    const std::map<std::string, pacing::Rate, std::less<>>& hostRates);
// One line for the start: which mode, and where the answers come from.
std::string DescribeMode(const CheckdOptions& options);

}  // namespace kestrune
