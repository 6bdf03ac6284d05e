// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/RemoteFigures.h"

#include <nlohmann/json.hpp>

#include "platform/CodePage.h"

namespace kestrune {
namespace {

using Json = nlohmann::json;

// Each not-found shape becomes a string, or JSON null when the optional is empty, so a reader can
// tell a TLD whose probes failed from one that is not listed at all.
Json HostJson(const RemoteHostFigures& host) {
  Json replies = Json::object();
  for (const auto& [tld, shape] : host.notFoundReplies) {
    replies[tld] = shape ? Json(*shape) : Json(nullptr);
  }
  return {
      {"host", host.host},
      {"protocol", host.protocol},
      {"rate", host.rate},
      {"currentRate", host.currentRate},
      {"queue", host.queue},
      {"inFlight", host.inFlight},
      {"queries", host.queries},
      {"2xx", host.ok2xx},
      {"404", host.notFound404},
      {"429", host.limited429},
      {"5xx", host.failed5xx},
      {"other", host.otherReplies},
      {"failures", host.transportFailures},
      {"backOffSeconds", host.backOffSeconds},
      {"waitSeconds", host.waitSeconds},
      {"canary", host.canary},
      {"notFoundReplies", replies},
  };
}

}  // namespace

// Copies valid sequences whole and writes U+FFFD for each bad stretch, so "a", 0xFF, "b" comes out
// as five bytes when that stretch is one byte long. The result can therefore outgrow the reserved
// size.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // Set again on each round, so that a length from an earlier bad sequence is not carried over.
    // Both branches must move at forward, or the loop would not end.
    std::size_t bad = 1;
    if (const std::size_t length = Utf8SequenceAt(text, at, &bad)) {
      out.append(text.substr(at, length));
      at += length;
    } else {
      out += "\xEF\xBF\xBD";
      at += bad;
    }
  }
  return out;
}

std::string RemoteFiguresJson(const RemoteFigures& figures) {
  Json hosts = Json::array();
  for (const RemoteHostFigures& host : figures.hosts) hosts.push_back(HostJson(host));
  Json status = {
      {"rdap", figures.rdap},
      {"whois", figures.whois},
      {"rdapBootstrap", figures.rdapBootstrap},
      {"remoteRequests", figures.remoteRequests},
      {"mergedQueries", figures.mergedQueries},
      {"hosts", hosts},
  };
  // The "cache" key is left out, not written as null, when no cache was set up, so readers must
  // allow for its absence.
  if (const auto& cache = figures.cache) {
    status["cache"] = {
        {"file", cache->file},       {"state", cache->state},   {"hits", cache->hits},
        {"misses", cache->misses},   {"stored", cache->stored}, {"entries", cache->entries},
        {"dropped", cache->dropped},
    };
  }
  // Host names, the cache's path and the registries' replies are outside
  // text: whatever bytes they hold, the object stays valid JSON.
  return status.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kestrune
