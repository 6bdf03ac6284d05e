// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The set of registered names of kestrune-checkd. Names live back to back in
// one buffer; an open-addressing table of packed entries (offset, length, a
// few hash bits) points into it, so loading costs no allocation per name and
// a lookup is a hash and, almost always, one comparison.
//
// Not synchronised: fill it before the server starts, then only Contains()
// runs, from any number of threads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checkd/sources/Source.h"

namespace kestrune {

class Registry : public LocalSource {
 public:
  // Reads a registry file: one name per line, "#" starts a comment, blanks
  // around a name are trimmed, CR LF or LF. Names are lower-cased (ASCII);
  // a UTF-8 name is kept in its A-label form ("中文.cn" as "xn--fiq228c.cn").
  bool LoadFile(const std::string& path, std::string* error);
  // Adds one name (trimmed and lower-cased like a line of a file).
  void Add(std::string_view name);
  // name is compared without regard to ASCII case.
  bool Contains(std::string_view name) const;
  std::size_t Size() const { return m_count; }
  // 211 "is registered" for a listed name; nothing otherwise (absence is
  // decided by the order of sources, not here).
  std::optional<SourceAnswer> Lookup(std::string_view name) const override;

  // Longest name kept; longer lines are skipped (no domain name comes close).
  static constexpr std::size_t kMaxNameLength = 4095;

 private:
  void Reserve(std::size_t names);
  void Rehash(std::size_t capacity);
  // The name must already sit in m_pool at offset, hashed to hash; the table
  // must have room. Returns false when the name was there already.
  bool InsertHashed(std::size_t offset, std::size_t length, std::uint64_t hash);
  void ParseInPlace(std::size_t begin);

  std::string m_pool;                  // every name, lower case, back to back
  std::vector<std::uint64_t> m_slots;  // 0 = empty; else offset:36 | length:12 | tag:16
  std::size_t m_count = 0;
};

}  // namespace kestrune
