// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading a zone file: RFC 1035 master format as registries publish it,
// plain or gzip. Of its records only what the zone's index needs is kept:
// the SOA (origin and serial) and the owners of NS records one label below
// the origin, the delegated names.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

struct ZoneContents {
  std::string origin;                 // the SOA's owner, "com"
  std::uint64_t serial = 0;           // the SOA serial
  std::vector<std::uint64_t> hashes;  // ZoneNameHash of each delegated name, in file order
  std::vector<std::string> samples;   // the first few delegated names ("abc.com")
};

// Reads the zone file at path (fileSize bytes, to size the buffers). A file
// that is cut short, damaged or not a zone is refused with the reason: a
// half index would call names absent.
bool ReadZoneFile(const std::string& path, std::uint64_t fileSize, ZoneContents& out,
                  std::string* error);

}  // namespace kestrune
