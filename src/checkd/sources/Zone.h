// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Zone files as a source: the owners of NS records one label below a zone's
// origin are delegated, hence registered. Absence proves nothing (names on
// hold, in redemption or without name servers are not in a zone).
//
// A zone is read once (ZoneReader.h) into an index of its delegated names
// (ZoneIndex.h), which is saved to a file beside the zone (or in the cache
// directory) and mapped on the next start instead of reading the zone again.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkd/sources/Source.h"
#include "checkd/sources/ZoneIndex.h"

namespace kestrune {

// One loaded zone file.
struct Zone {
  std::string path;
  std::string origin;         // "com"
  std::uint64_t serial = 0;   // the SOA serial
  std::int64_t modified = 0;  // the file's time of last change, seconds since 1970
  std::unique_ptr<ZoneIndex> index;
  bool fromSavedIndex = false;  // mapped from an earlier run's index
  std::string indexPath;        // where the index is saved ("" when it could not be)
};

struct ZoneLoadOptions {
  // Where an index goes when the zone's own folder is not writable:
  // $XDG_CACHE_HOME/kestrune (or ~/.cache/kestrune) when empty.
  std::string cacheDir;
  bool saveIndex = true;
};

// Reads a zone file (RFC 1035 master format as registries publish it, plain
// or gzip) or maps its saved index. A file that is cut short, damaged or not a
// zone is refused with the reason: a half index would call names absent.
std::unique_ptr<Zone> LoadZone(const std::string& path, const ZoneLoadOptions& options,
                               std::string* error);
// Whether path is a regular file that can be opened for reading, as
// LoadZone first checks: a cheap look before a long load. False with the
// reason otherwise.
bool ZoneFileReadable(const std::string& path, std::string* error);

// Every loaded zone; immutable once built, swapped whole on reload.
class ZoneSet : public LocalSource {
 public:
  explicit ZoneSet(std::vector<std::unique_ptr<Zone>> zones) : m_zones(std::move(zones)) {}

  // 211 "in the zone com" for a delegated name; nothing otherwise.
  std::optional<SourceAnswer> Lookup(std::string_view name) const override;
  // The zone whose origin is name's parent ("com" for "abc.com"), if any.
  const Zone* ZoneFor(std::string_view name) const;
  // A name the zone of tld delegates (for a remote source's canary), if any.
  std::optional<std::string> KnownRegistered(std::string_view tld) const;
  const std::vector<std::unique_ptr<Zone>>& Zones() const { return m_zones; }
  bool Empty() const { return m_zones.empty(); }

 private:
  std::vector<std::unique_ptr<Zone>> m_zones;
};

}  // namespace kestrune
