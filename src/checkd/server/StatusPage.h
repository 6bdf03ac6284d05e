// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// kestrune-checkd's status page (/ad/reg.php) and its figures as JSON
// (/status.json).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checkd/sources/DnsLookup.h"
#include "checkd/sources/RemoteFigures.h"

namespace kestrune {

// Figures for the status page and /status.json.
struct ZoneFigures {
  std::string origin;
  std::string path;
  std::uint64_t serial = 0;
  std::int64_t modified = 0;  // seconds since 1970
  std::uint64_t names = 0;
  std::uint64_t indexBytes = 0;
  bool fromSavedIndex = false;
};

struct StatusNumbers {
  std::uint64_t registryNames = 0;
  std::uint64_t reservedEntries = 0;
  std::uint64_t queries = 0;
  std::uint64_t byCode[5] = {};  // 210 … 214
  std::vector<std::pair<std::string, std::uint64_t>> bySource;
  std::uint64_t asking = 0;  // queries waiting for the remote source now
  std::uint64_t uptimeSeconds = 0;
  std::string mode;  // "demo" (made-up answers) or "real"
  std::vector<ZoneFigures> zones;
  std::uint64_t zoneReloads = 0;
  bool zonesLoading = false;            // the zone files are still being loaded
  std::optional<RemoteFigures> remote;  // none without a remote source
  std::optional<DnsFigures> dns;        // none while the live DNS is not asked
  std::uint64_t Free() const { return byCode[0]; }
  std::uint64_t Registered() const { return byCode[1]; }
};

// In Chinese, or in English.
std::string StatusPage(const StatusNumbers& numbers, bool english = false);
std::string StatusJson(const StatusNumbers& numbers);
// text as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

}  // namespace kestrune
