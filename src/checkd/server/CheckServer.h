// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// kestrune-checkd: our own check service and gateway. Answers
//   GET /cgi-bin/check.cgi?area_domain=NAME  -> "<original>CODE : NAME ...</original>"
//       210 free, 211 registered or reserved, 212 unknown for now (Retry-After),
//       213 not a valid domain name, 214 no source can settle it
//   GET /ad/reg.php                          -> a small status page
//   GET /status.json                         -> its figures
// from registry files, zone files, reserved names and, when one is set, a
// remote source (RDAP, WHOIS). It is the default service of the program, the
// server of the integration tests and of the benchmarks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkd/sources/Zone.h"

namespace kestrune {

class AnswerCache;
class DnsLookup;
class RemoteSource;

struct CheckServerOptions {
  std::string listen = "127.0.0.1:8210";  // ADDR:PORT; port 0 picks a free one
  int latencyMs = 0;                      // answer after this delay, without holding up others
  bool chunked = false;                   // chunked replies instead of Content-Length
  int threads = 0;                        // event-loop threads; 0 picks from the core count
  int idleTimeoutMs = 10000;              // a connection that makes no progress this long is closed
  ZoneLoadOptions zoneOptions;            // where zone indexes are saved
};

class CheckServer {
 public:
  explicit CheckServer(CheckServerOptions options);
  ~CheckServer();  // stops the server
  CheckServer(const CheckServer&) = delete;
  CheckServer& operator=(const CheckServer&) = delete;

  // Registry: one fully qualified name per line, "#" starts a comment, case
  // does not matter. Returns false (with a reason) when the file cannot be read.
  // The registry is filled before Start; while the server runs it is read-only
  // (LoadRegistry then fails and AddRegisteredName does nothing).
  bool LoadRegistry(const std::string& path, std::string* error);
  void AddRegisteredName(std::string_view name);
  std::size_t RegistrySize() const;

  // Reserved names and labels (see Reserved.h); before Start only.
  bool LoadReserved(const std::string& path, std::string* error);

  // Loads every zone file (or maps its saved index) and puts the new set in
  // place of the old one. Allowed while serving (a reload): queries go on
  // with the old set until the new one is complete; on failure nothing
  // changes. Blocks the caller for as long as loading takes.
  bool LoadZones(const std::vector<std::string>& paths, std::string* error);
  std::size_t ZoneNames() const;  // delegated names in all loaded zones
  // Before Start: the zones are given but loaded by LoadZones only once the
  // server runs, so that it answers at once. Until they are in place, a name
  // that gets as far as the zones is answered 212 (see AnswerChain).
  void ExpectZones();
  // A name delegated in the loaded zone of tld ("com"), if any: a canary
  // for a remote source. Any thread.
  std::optional<std::string> KnownRegistered(std::string_view tld) const;

  // The source asked about names no local source settles (RDAP, WHOIS,
  // paced), and the answer cache asked before it (none: no cache); their
  // figures appear in /status.json as "remote". Before Start only. The
  // server keeps both until it is destroyed; callbacks arriving after Stop
  // are dropped.
  void SetRemoteSource(std::shared_ptr<RemoteSource> remote,
                       std::shared_ptr<AnswerCache> cache = nullptr);

  // The live DNS, asked after the zones when there is a remote source (see
  // AnswerChain); its figures appear in /status.json as "dns". Before Start
  // only.
  void SetDnsSource(std::shared_ptr<DnsLookup> dns);

  // --details: registered names the zones or the DNS settle are asked of
  // the remote source too, for what it says of them. Before Start only.
  void SetDetails(bool details);

  // The body of /status.json.
  std::string StatusJsonText() const;

  // Binds and starts serving on background threads. Once only.
  bool Start(std::string* error);
  std::uint16_t Port() const;  // the bound port, after Start
  // "127.0.0.1:8210" or "[::1]:8210", with the bound port, after Start.
  std::string ListenAddress() const;
  void Stop();

  struct Stats {
    std::uint64_t queries = 0;
    std::uint64_t free = 0;
    std::uint64_t registered = 0;
    std::uint64_t busy = 0;         // 212
    std::uint64_t invalid = 0;      // 213
    std::uint64_t unsettled = 0;    // 214
    std::uint64_t asking = 0;       // waiting for the remote source right now
    std::uint64_t waiting = 0;      // answers held back by --latency-ms right now
    std::uint64_t peakWaiting = 0;  // the most that were held back at once
    std::uint64_t loopWakeups = 0;  // times the event loops woke up, all together
  };
  Stats GetStats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Whether text is a listen address CheckServer accepts (ADDR:PORT, [V6]:PORT).
bool ValidListenAddress(const std::string& text, std::string* error);

// The command line of kestrune-checkd; returns the exit code.
int CheckdMain(int argc, char** argv);

}  // namespace kestrune
