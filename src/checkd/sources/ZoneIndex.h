// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The index of a zone's delegated names: 64-bit hashes of the names in an
// ordered linear-probing table (a hash sits at or after its home slot,
// hash * homes / 2^64, and the table is sorted), so a lookup reads one or two
// neighbouring cache lines. It can be saved to a file and mapped on the next
// start; a thread then checks the saved table and moves it into memory that
// may use huge pages. A hash collision can only make an absent name look
// present, never the reverse.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
  // A saved index; nothing (with a reason) when it is missing, damaged, of
  // another format version or was made from another version of the zone
  // (expected, when given). A small table is read and checked whole at once;
  // a large one answers from the file's pages at once and is checked by a
  // thread of its own (see WaitChecked).
  static std::unique_ptr<ZoneIndex> Open(const std::string& path, const Origin* expected,
                                         std::string* error);
  ~ZoneIndex();
  ZoneIndex(const ZoneIndex&) = delete;
  ZoneIndex& operator=(const ZoneIndex&) = delete;

  // Writes the index to path (through a temporary file and a rename).
  bool Save(const std::string& path, std::string* error) const;

  bool Contains(std::uint64_t hash) const {
    const std::uint64_t key = Key(hash);
    const std::uint64_t* slot = m_slots.load(std::memory_order_acquire) + Home(key);
    // The last slot holds kEnd, which no key reaches: the scan stops there at the latest.
    while (*slot < key) ++slot;
    return *slot == key;
  }
  bool Contains(std::string_view name) const { return Contains(ZoneNameHash(name)); }
  // Starts loading the slot a lookup of hash will read first (for callers
  // that look several names up at once).
  void Prefetch(std::uint64_t hash) const {
    __builtin_prefetch(m_slots.load(std::memory_order_acquire) + Home(Key(hash)));
  }
  // Waits until the table of an index read from a file has been checked
  // whole: true when it passed (lookups have moved to the checked copy),
  // false when it is damaged (the file is removed so that the next load
  // rebuilds it from the zone). At once true for any other index.
  bool WaitChecked() const;

  std::uint64_t Size() const { return m_count; }
  std::uint64_t Bytes() const { return m_slotCount * sizeof(std::uint64_t); }
  bool FromFile() const { return m_fromFile; }
  // Whether the table sits on huge pages (the kernel's choice; for the figures).
  bool HugePages() const;
  const Origin& Info() const { return m_origin; }

  // A free slot and the end of the table; a hash of this value is kept as kEnd - 1.
  static constexpr std::uint64_t kEnd = ~std::uint64_t{0};
  static std::uint64_t Key(std::uint64_t hash) { return hash == kEnd ? kEnd - 1 : hash; }

 private:
  ZoneIndex() = default;
  std::uint64_t Home(std::uint64_t key) const {
    __extension__ using Wide = unsigned __int128;
    return static_cast<std::uint64_t>((static_cast<Wide>(key) * m_homes) >> 64);
  }
  // Room for slots table slots: on the heap when small, else in an anonymous
  // mapping aligned for huge pages.
  std::uint64_t* Allocate(std::uint64_t slots);
  // The table of a saved index: read and checked now (ReadTable), or
  // mapped and checked by a thread (MapTable). Both with m_path and the
  // header's figures set.
  bool ReadTable(int fd, std::string* error);
  bool MapTable(int fd, std::uint64_t fileBytes, std::string* error);
  void CheckAndMove(const std::uint64_t* mapped);

  Origin m_origin;
  std::uint64_t m_count = 0;      // distinct keys
  std::uint64_t m_homes = 0;      // home slots; the table has a few more at its end
  std::uint64_t m_slotCount = 1;  // table length, the end mark included
  std::atomic<const std::uint64_t*> m_slots{&kEmptyTable};  // moves once, see WaitChecked
  std::vector<std::uint64_t> m_heap;                        // the table when small
  void* m_region = nullptr;                                 // or this mapping, m_regionLength bytes
  std::size_t m_regionLength = 0;
  bool m_fromFile = false;
  // A large index read from a file: its mapping, and the checker thread
  // that copies the table from it into m_region.
  std::string m_path;
  std::uint64_t m_tableChecksum = 0;
  void* m_map = nullptr;
  std::size_t m_mapLength = 0;
  std::atomic<bool> m_stop{false};
  std::promise<bool> m_checkResult;
  std::shared_future<bool> m_checked;
  std::thread m_checker;
  static constexpr std::uint64_t kEmptyTable = kEnd;
};

}  // namespace kestrune
