#pragma once

// Zone files as a source: the owners of NS records one label below a zone's
// origin are delegated, hence registered. Absence proves nothing (names on
// hold, in redemption or without name servers are not in a zone).
//
// Each zone keeps an index of 64-bit hashes of its delegated names: sorted,
// with a directory on the top bits of the hash, saved to a file beside the
// zone (or in the cache directory) and mapped on the next start. A hash
// collision can only make an absent name look present, never the reverse.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkd/sources/Source.h"

namespace kestrune {

// The hash the index keeps; stable across runs and machines of one byte order.
std::uint64_t ZoneNameHash(std::string_view name);

class ZoneIndex {
 public:
  // What ties a saved index to the zone file it was made from.
  struct Origin {
    std::uint64_t zoneSize = 0;
    std::int64_t zoneMtimeNs = 0;
    std::uint64_t serial = 0;
    std::string origin;                // "com"
    std::vector<std::string> samples;  // the first few delegated names ("abc.com")
  };

  // hashes need not be sorted or unique.
  static std::unique_ptr<ZoneIndex> Build(std::vector<std::uint64_t> hashes, Origin origin);
  // Maps a saved index; nothing (with a reason) when it is missing, damaged
  // or was made from another version of the zone (expected, when given).
  static std::unique_ptr<ZoneIndex> Map(const std::string& path, const Origin* expected,
                                        std::string* error);
  ~ZoneIndex();
  ZoneIndex(const ZoneIndex&) = delete;
  ZoneIndex& operator=(const ZoneIndex&) = delete;

  // Writes the index to path (through a temporary file and a rename).
  bool Save(const std::string& path, std::string* error) const;

  bool Contains(std::uint64_t hash) const {
    const std::uint64_t bucket = hash >> m_shift;
    const std::uint64_t* it = m_hashes + m_directory[bucket];
    const std::uint64_t* end = m_hashes + m_directory[bucket + 1];
    for (; it != end; ++it) {
      if (*it >= hash) return *it == hash;
    }
    return false;
  }
  bool Contains(std::string_view name) const { return Contains(ZoneNameHash(name)); }

  std::uint64_t Size() const { return m_count; }
  std::uint64_t Bytes() const;  // the directory and the hashes
  bool Mapped() const { return m_map != nullptr; }
  const Origin& Info() const { return m_origin; }

 private:
  ZoneIndex() = default;

  Origin m_origin;
  std::uint32_t m_bits = 0;  // directory of 2^bits buckets on the top bits
  std::uint32_t m_shift = 64;
  std::uint64_t m_count = 0;
  const std::uint32_t* m_directory = nullptr;  // 2^bits + 1 start positions
  const std::uint64_t* m_hashes = nullptr;     // sorted, unique
  std::vector<std::uint32_t> m_ownDirectory;   // when built and not mapped
  std::vector<std::uint64_t> m_ownHashes;
  void* m_map = nullptr;
  std::size_t m_mapLength = 0;
};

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
