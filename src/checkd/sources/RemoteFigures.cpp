// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/RemoteFigures.h"

#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

using Json = nlohmann::json;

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

// The length of the UTF-8 sequence that starts at text[at], or 0 when the
// bytes there do not make one (Unicode's well-formed sequences: no overlong
// forms, no surrogates, nothing past U+10FFFF). *bad is how many bytes to
// replace by one U+FFFD then: the longest start of a sequence that was
// still well-formed, at least one byte.
std::size_t SequenceAt(std::string_view text, std::size_t at, std::size_t* bad) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  *bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const bool fits = at + i < text.size() && byte(at + i) >= (i == 1 ? low : 0x80) &&
                      byte(at + i) <= (i == 1 ? high : 0xBF);
    if (!fits) {
      *bad = i;
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t bad = 1;
    if (const std::size_t length = SequenceAt(text, at, &bad)) {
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
