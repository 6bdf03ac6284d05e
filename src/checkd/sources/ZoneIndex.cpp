// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/ZoneIndex.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "checkd/CheckdMessages.h"

namespace kestrune {
namespace {

constexpr char kMagic[8] = {'K', 'S', 'T', 'Z', 'I', 'D', 'X', '1'};
// 1: sorted hashes behind a radix directory. 2: the ordered linear-probing
// table. Files of another version are rebuilt from the zone, never read.
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kOriginBytes = 256;
constexpr std::size_t kSampleBytes = 2048;
constexpr std::size_t kHeaderBytes = 4096;  // the table starts on a page of its own
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Tables smaller than this stay on the heap: a huge page would be mostly empty.
constexpr std::uint64_t kRegionSlots = kHugePage / sizeof(std::uint64_t);

// The saved form: this header, then the table of slots uint64 (the last
// one the end mark).
struct IndexHeader {
  char magic[8];
  std::uint32_t version;
  std::uint32_t flags;  // none yet: 0
  std::uint64_t count;  // distinct keys
  std::uint64_t homes;  // a key's home slot is key * homes / 2^64
  std::uint64_t slots;  // the table's length
  std::uint64_t tableChecksum;
  std::uint64_t zoneSize;
  std::int64_t zoneMtimeNs;
  std::uint64_t serial;
  char origin[kOriginBytes];
  char samples[kSampleBytes];  // a few delegated names, "\n" after each
  std::uint64_t checksum;      // ZoneNameHash of every byte above
};
static_assert(sizeof(IndexHeader) <= kHeaderBytes);

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// The table's checksum, over four lanes so that it keeps up with reading.
class TableSum {
 public:
  void Add(const std::uint64_t* slots, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      for (int lane = 0; lane < 4; ++lane) {
        m_lanes[lane] = (m_lanes[lane] ^ slots[i + lane]) * 0x9e3779b97f4a7c15ull;
      }
    }
    for (; i < n; ++i) m_lanes[0] = (m_lanes[0] ^ slots[i]) * 0xc2b2ae3d27d4eb4full;
  }
  std::uint64_t Value() const {
    return Mix(m_lanes[0] ^ std::rotl(m_lanes[1], 16) ^ std::rotl(m_lanes[2], 32) ^
               std::rotl(m_lanes[3], 48));
  }

 private:
  std::uint64_t m_lanes[4] = {1, 2, 3, 4};
};

// Checks a table piece by piece, in order: the checksum, the order, every
// key at or after its home slot, the count, the end mark. A table that
// passes answers exactly as the one that was saved.
class TableCheck {
 public:
  TableCheck(std::uint64_t homes, std::uint64_t slots) : m_homes(homes), m_slots(slots) {}

  // piece holds slots [at, at + n).
  void Add(const std::uint64_t* piece, std::uint64_t at, std::uint64_t n) {
    m_sum.Add(piece, n);
    __extension__ using Wide = unsigned __int128;
    for (std::uint64_t j = 0; j < n && m_ok; ++j) {
      const std::uint64_t i = at + j;
      const std::uint64_t key = piece[j];
      if (i > 0 && key == m_previous) continue;
      // m_previous ended at i - 1, and its lookup starts at its home slot.
      const auto home = static_cast<std::uint64_t>((static_cast<Wide>(m_previous) * m_homes) >> 64);
      if (key < m_previous || (i > 0 && home > i - 1)) m_ok = false;
      m_distinct += key != ZoneIndex::kEnd ? 1 : 0;
      m_previous = key;
    }
    if (at + n == m_slots) m_last = piece[n - 1];
  }
  bool Passed(std::uint64_t count, std::uint64_t checksum) const {
    return m_ok && m_last == ZoneIndex::kEnd && m_distinct == count && m_sum.Value() == checksum;
  }

 private:
  std::uint64_t m_homes;
  std::uint64_t m_slots;
  TableSum m_sum;
  std::uint64_t m_previous = 0;
  std::uint64_t m_distinct = 0;
  std::uint64_t m_last = 0;
  bool m_ok = true;
};

constexpr std::uint64_t kPiece = std::uint64_t{1} << 19;  // slots checked at a time: 4 MiB

std::uint64_t HeaderChecksum(const IndexHeader& header) {
  return ZoneNameHash(
      std::string_view(reinterpret_cast<const char*>(&header), offsetof(IndexHeader, checksum)));
}

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Reads size bytes of fd at offset, whole.
bool ReadAt(int fd, void* to, std::size_t size, std::uint64_t offset) {
  char* at = static_cast<char*>(to);
  while (size > 0) {
    const ssize_t got = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// The header of the saved index open as fd, checked for its shape and, when
// expected is given, for the version of the zone it was made from.
bool ReadHeader(int fd, const std::string& path, const ZoneIndex::Origin* expected,
                IndexHeader& header, std::uint64_t& fileBytes, std::string* error) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) < kHeaderBytes ||
      !ReadAt(fd, &header, sizeof header, 0)) {
    return Fail(error, "index " + path + " is not an index file");
  }
  fileBytes = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t tableBytes = fileBytes - kHeaderBytes;
  const bool shapeOk = std::memcmp(header.magic, kMagic, sizeof kMagic) == 0 &&
                       header.version == kVersion && header.checksum == HeaderChecksum(header) &&
                       header.flags == 0 && header.origin[kOriginBytes - 1] == '\0' &&
                       tableBytes % sizeof(std::uint64_t) == 0 &&
                       tableBytes / sizeof(std::uint64_t) == header.slots &&
                       header.homes < header.slots && header.count < header.slots;
  if (!shapeOk) return Fail(error, "index " + path + " is damaged or of another version");
  if (expected &&
      (expected->zoneSize != header.zoneSize || expected->zoneMtimeNs != header.zoneMtimeNs)) {
    return Fail(error, "index " + path + " was made from another version of the zone");
  }
  return true;
}

// What the header says of the zone the index was made from.
ZoneIndex::Origin OriginOf(const IndexHeader& header) {
  ZoneIndex::Origin origin;
  origin.zoneSize = header.zoneSize;
  origin.zoneMtimeNs = header.zoneMtimeNs;
  origin.serial = header.serial;
  origin.origin = header.origin;
  for (std::string_view text(header.samples, strnlen(header.samples, kSampleBytes));
       !text.empty();) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;
    origin.samples.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return origin;
}

}  // namespace

std::uint64_t ZoneNameHash(std::string_view name) {
  const auto* data = reinterpret_cast<const unsigned char*>(name.data());
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ (name.size() * 0x2545f4914f6cdd1dull);
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    h = std::rotl((h ^ word) * 0x87c37b91114253d5ull, 31) * 0x4cf5ad432745937full;
  }
  // The last 0-7 bytes in a few fixed-size reads (a copy of variable length
  // is a call and a mispredicted branch per name); with the length mixed in
  // above, the overlapping reads still tell every tail apart.
  const std::size_t rest = name.size() - i;
  std::uint64_t tail = 0;
  if (rest >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, data + i, 4);
    std::memcpy(&last, data + i + rest - 4, 4);
    tail = first | (std::uint64_t{last} << 32);
  } else if (rest > 0) {
    tail = data[i] | (std::uint64_t{data[i + rest / 2]} << 8) |
           (std::uint64_t{data[i + rest - 1]} << 16);
  }
  h = std::rotl((h ^ tail) * 0x87c37b91114253d5ull, 31) * 0x4cf5ad432745937full;
  return Mix(h);
}

std::uint64_t* ZoneIndex::Allocate(std::uint64_t slots) {
  if (slots < kRegionSlots) {
    m_heap.assign(slots, kEnd);
    return m_heap.data();
  }
  const std::size_t bytes = (slots * sizeof(std::uint64_t) + kHugePage - 1) / kHugePage * kHugePage;
  // One huge page more than needed, trimmed so that the table starts on a
  // huge-page boundary.
  void* map = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(map);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  if (aligned > start) ::munmap(map, aligned - start);
  const std::uintptr_t end = start + bytes + kHugePage;
  if (end > aligned + bytes)
    ::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  m_region = reinterpret_cast<void*>(aligned);
  m_regionLength = bytes;
  // Lookups land anywhere in the table: on 4 KiB pages nearly each one would
  // also miss the TLB and walk the page tables. Where the kernel has no huge
  // page to give, this is only a hint.
  ::madvise(m_region, m_regionLength, MADV_HUGEPAGE);
  return static_cast<std::uint64_t*>(m_region);
}

std::unique_ptr<ZoneIndex> ZoneIndex::Build(std::vector<std::uint64_t> hashes, Origin origin) {
  std::unique_ptr<ZoneIndex> index(new ZoneIndex);
  for (std::uint64_t& hash : hashes) hash = Key(hash);
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  const std::uint64_t count = hashes.size();
  index->m_count = count;
  index->m_origin = std::move(origin);
  // 0.8 keys a slot: 10 bytes a name, and a lookup scans about three slots.
  index->m_homes = count + count / 4;
  // Each key goes to its home slot or, when that is taken, the next free one
  // after the key before it; in sorted order that keeps the table sorted.
  std::uint64_t used = 0;
  for (const std::uint64_t key : hashes) used = std::max(index->Home(key), used) + 1;
  index->m_slotCount = std::max(used, index->m_homes) + 1;
  std::uint64_t* table = index->Allocate(index->m_slotCount);
  std::uint64_t next = 0;
  for (const std::uint64_t key : hashes) {
    const std::uint64_t at = std::max(index->Home(key), next);
    // A free slot holds the key after it: a scan from any home slot stops
    // at the first key not below the one sought, and the table stays sorted.
    std::fill(table + next, table + at + 1, key);
    next = at + 1;
  }
  std::fill(table + next, table + index->m_slotCount, kEnd);
  if (index->m_region) ::mprotect(index->m_region, index->m_regionLength, PROT_READ);
  index->m_slots.store(table, std::memory_order_release);
  return index;
}

std::unique_ptr<ZoneIndex> ZoneIndex::Open(const std::string& path, const Origin* expected,
                                           std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail(error, "cannot open index " + path + ": " + std::strerror(errno));
    return nullptr;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  IndexHeader header{};
  std::uint64_t fileBytes = 0;
  if (!ReadHeader(fd, path, expected, header, fileBytes, error)) return nullptr;
  std::unique_ptr<ZoneIndex> index(new ZoneIndex);
  index->m_count = header.count;
  index->m_homes = header.homes;
  index->m_slotCount = header.slots;
  index->m_fromFile = true;
  index->m_path = path;
  index->m_tableChecksum = header.tableChecksum;
  index->m_origin = OriginOf(header);
  const bool loaded = header.slots < kRegionSlots ? index->ReadTable(fd, error)
                                                  : index->MapTable(fd, fileBytes, error);
  if (!loaded) return nullptr;
  return index;
}

// Small: read and check it all now.
bool ZoneIndex::ReadTable(int fd, std::string* error) {
  std::uint64_t* table = Allocate(m_slotCount);
  TableCheck check(m_homes, m_slotCount);
  if (!ReadAt(fd, table, m_slotCount * sizeof(std::uint64_t), kHeaderBytes)) {
    return Fail(error, "cannot read index " + m_path);
  }
  check.Add(table, 0, m_slotCount);
  if (!check.Passed(m_count, m_tableChecksum))
    return Fail(error, "index " + m_path + " is damaged");
  m_slots.store(table, std::memory_order_release);
  return true;
}

// Large: answer from the file's pages at once (a restart must not wait
// for gigabytes to be read), while a thread copies the table into
// huge-page memory, checking it on the way, and then moves lookups there.
bool ZoneIndex::MapTable(int fd, std::uint64_t fileBytes, std::string* error) {
  const std::size_t length = static_cast<std::size_t>(fileBytes);
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    return Fail(error, "cannot map index " + m_path + ": " + std::strerror(errno));
  }
  m_map = map;
  m_mapLength = length;
  const auto* table =
      reinterpret_cast<const std::uint64_t*>(static_cast<const char*>(map) + kHeaderBytes);
  // The end mark bounds every scan, so even a table damaged elsewhere is
  // read safely until the check has run.
  if (table[m_slotCount - 1] != kEnd) return Fail(error, "index " + m_path + " is damaged");
  ::madvise(map, length, MADV_WILLNEED);
  m_slots.store(table, std::memory_order_release);
  m_checked = m_checkResult.get_future().share();
  m_checker = std::thread([this, table] { CheckAndMove(table); });
  return true;
}

// On the checker thread.
void ZoneIndex::CheckAndMove(const std::uint64_t* mapped) {
  bool passed = false;
  try {
    std::uint64_t* copy = Allocate(m_slotCount);
    TableCheck check(m_homes, m_slotCount);
    std::uint64_t at = 0;
    for (; at < m_slotCount && !m_stop.load(std::memory_order_relaxed); at += kPiece) {
      const std::uint64_t n = std::min(kPiece, m_slotCount - at);
      std::memcpy(copy + at, mapped + at, n * sizeof(std::uint64_t));
      check.Add(copy + at, at, n);
    }
    if (at < m_slotCount) {  // stopped: the index is going away
      m_checkResult.set_value(false);
      return;
    }
    passed = check.Passed(m_count, m_tableChecksum);
    if (passed) {
      ::mprotect(m_region, m_regionLength, PROT_READ);
      m_slots.store(copy, std::memory_order_release);
      // Lookups that still read the file's pages fault them in again.
      ::madvise(m_map, m_mapLength, MADV_DONTNEED);
    }
  } catch (const std::bad_alloc&) {
    // No room for the copy: go on answering from the file's pages, unchecked
    // beyond its header and end mark, as an index of this kind always was.
    m_checkResult.set_value(true);
    return;
  }
  if (!passed) {
    // Its answers can only be wrong on the safe side here (a zone's "absent"
    // never means free), but it is not to be trusted again.
    ::unlink(m_path.c_str());
    const std::string line =
        "kestrune-checkd: " + ServiceText(CheckdMessage::ZoneIndexDamaged, m_path) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  m_checkResult.set_value(passed);
}

bool ZoneIndex::WaitChecked() const {
  return m_checked.valid() ? m_checked.get() : true;
}

ZoneIndex::~ZoneIndex() {
  if (m_checker.joinable()) {
    m_stop.store(true);
    m_checker.join();
  }
  if (m_region) ::munmap(m_region, m_regionLength);
  if (m_map) ::munmap(m_map, m_mapLength);
}

bool ZoneIndex::HugePages() const {
  const std::uint64_t* now = m_slots.load(std::memory_order_acquire);
  // m_region is the checker's to set until lookups have moved to it.
  if (m_map && now == reinterpret_cast<const std::uint64_t*>(static_cast<const char*>(m_map) +
                                                             kHeaderBytes)) {
    return false;
  }
  if (!m_region || now != m_region) return false;
  // The kernel tells per mapping; find ours in smaps.
  FILE* smaps = std::fopen("/proc/self/smaps", "r");
  if (!smaps) return false;
  char line[512];
  bool ours = false;
  long huge = 0;
  const auto begin = reinterpret_cast<std::uintptr_t>(m_region);
  while (std::fgets(line, sizeof line, smaps)) {
    unsigned long from = 0;
    unsigned long to = 0;
    if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2) {
      ours = from <= begin && begin < to;
    } else if (ours && std::strncmp(line, "AnonHugePages:", 14) == 0) {
      huge = std::atol(line + 14);
      break;
    }
  }
  std::fclose(smaps);
  return huge > 0;
}

bool ZoneIndex::Save(const std::string& path, std::string* error) const {
  IndexHeader header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.version = kVersion;
  header.count = m_count;
  header.homes = m_homes;
  header.slots = m_slotCount;
  TableSum sum;
  const std::uint64_t* slots = m_slots.load(std::memory_order_acquire);
  sum.Add(slots, m_slotCount);
  header.tableChecksum = sum.Value();
  header.zoneSize = m_origin.zoneSize;
  header.zoneMtimeNs = m_origin.zoneMtimeNs;
  header.serial = m_origin.serial;
  if (m_origin.origin.size() >= kOriginBytes) return Fail(error, "zone origin too long");
  std::memcpy(header.origin, m_origin.origin.data(), m_origin.origin.size());
  std::size_t at = 0;
  for (const std::string& sample : m_origin.samples) {
    if (at + sample.size() + 1 >= kSampleBytes) break;
    std::memcpy(header.samples + at, sample.data(), sample.size());
    header.samples[at + sample.size()] = '\n';
    at += sample.size() + 1;
  }
  header.checksum = HeaderChecksum(header);

  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(error, "cannot write index " + temporary + ": " + std::strerror(errno));
  auto write = [fd](const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t done = ::write(fd, at, std::min<std::size_t>(size, std::size_t{1} << 30));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      at += done;
      size -= static_cast<std::size_t>(done);
    }
    return true;
  };
  std::vector<char> front(kHeaderBytes, 0);
  std::memcpy(front.data(), &header, sizeof header);
  bool ok = write(front.data(), front.size()) && write(slots, m_slotCount * sizeof(std::uint64_t));
  ok = ok && ::fsync(fd) == 0;
  const int saved = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(ok ? errno : saved);
    ::unlink(temporary.c_str());
    return Fail(error, "cannot write index " + path + ": " + reason);
  }
  return true;
}

}  // namespace kestrune
