// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A synthetic TLD zone in the format registries publish: the SOA first and
// last, two to four NS records per delegated name, glue (A/AAAA) for some,
// DS records for others, a few delegations deeper than one label. Label
// lengths follow a long-tailed spread around ten letters like real names.
// The same options give the same zone, byte for byte.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrune::test {

struct ZoneGeneratorOptions {
  std::string origin = "com";
  std::uint64_t names = 1000;  // delegated names one label below the origin (before duplicates)
  std::uint64_t seed = 1;
  std::uint64_t serial = 1765800000;
};

// write receives the text in pieces; onName (when set) each delegated name
// ("abc.com"), duplicates included.
void GenerateZone(const ZoneGeneratorOptions& options,
                  const std::function<void(std::string_view text)>& write,
                  const std::function<void(std::string_view name)>& onName = {});

// Names drawn like the zone's, for lookups of absent names (use another seed).
class NameDrawer {
 public:
  explicit NameDrawer(std::uint64_t seed) : m_state(seed * 0x9e3779b97f4a7c15ull + 1) {}
  std::string Label();
  std::uint64_t Next();

 private:
  std::uint64_t m_state;
};

}  // namespace kestrune::test
