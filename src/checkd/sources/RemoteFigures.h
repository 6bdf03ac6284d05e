// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The figures of the remote side of kestrune-checkd (the registries' RDAP
// and WHOIS hosts and the answer cache in front of them), as plain data: the
// remote source fills them, /status.json writes them as its "remote" object
// and the status page shows them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// One remote host (the pacing key of an RDAP base URL or a WHOIS server).
struct RemoteHostFigures {
  std::string host;            // "rdap.example" or "127.0.0.1:8080"
  std::string protocol;        // "rdap" or "whois"
  std::string rate;            // the configured pace, "1/s" or "0.25/s, burst 2"
  double currentRate = 0;      // queries per second in force (lowered by 429s)
  std::uint64_t queue = 0;     // queries waiting for their turn
  std::uint64_t inFlight = 0;  // exchanges under way
  std::uint64_t queries = 0;   // queries routed to the host (probes not counted)
  // Replies by kind; a WHOIS not-found counts as 404, a limit text as 429
  // and any other reply as 2xx.
  std::uint64_t ok2xx = 0;
  std::uint64_t notFound404 = 0;
  std::uint64_t limited429 = 0;
  std::uint64_t failed5xx = 0;
  std::uint64_t otherReplies = 0;
  std::uint64_t transportFailures = 0;  // no reply at all
  double backOffSeconds = 0;            // whole seconds left of the current pause, 0 when none
  double waitSeconds = 0;               // a fair guess at how long the queue takes to drain
  std::string canary;                   // "passed", "failed", "checking", "unchecked" or "off"
  // What the host answers for names it does not hold, per TLD: the shape a
  // "not found" must have to count as free (cut to 160 bytes), nothing when
  // the TLD's probes failed.
  std::map<std::string, std::optional<std::string>> notFoundReplies;
};

// The answer cache's file and counts.
struct AnswerCacheFigures {
  std::string file;
  std::string state;  // "on", or "off: " and why
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t stored = 0;
  std::uint64_t entries = 0;  // rows in the file, expired ones included
  std::uint64_t dropped = 0;  // damaged rows found and deleted
};

struct RemoteFigures {
  bool rdap = false;  // whether each protocol is asked at all
  bool whois = false;
  std::string rdapBootstrap;         // the bootstrap's publication date, "" when none
  std::uint64_t remoteRequests = 0;  // exchanges started, canary probes included
  std::uint64_t mergedQueries = 0;   // asks that joined one already waiting for the same name
  // Whether the registries can be reached: "unknown" (none asked yet), "up"
  // or "down" (see pacing/NetworkWatch.h).
  std::string network = "unknown";
  std::vector<RemoteHostFigures> hosts;     // by host key
  std::optional<AnswerCacheFigures> cache;  // when a cache file was set up
};

// The figures as /status.json's "remote" object (its keys in alphabetical
// order; text that is not UTF-8 has U+FFFD in place of each bad sequence).
std::string RemoteFiguresJson(const RemoteFigures& figures);

// text with each sequence that is not UTF-8 replaced by U+FFFD, as the JSON
// above writes it.
std::string ValidUtf8(std::string_view text);

}  // namespace kestrune
