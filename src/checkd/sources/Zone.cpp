#include "checkd/sources/Zone.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <thread>

#include "checkd/names/NameRules.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[8] = {'K', 'S', 'T', 'Z', 'I', 'D', 'X', '1'};
// 1: sorted hashes behind a radix directory. 2: the ordered linear-probing
// table. Files of another version are rebuilt from the zone, never read.
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kOriginBytes = 256;
constexpr std::size_t kSampleBytes = 2048;
constexpr std::size_t kSamples = 8;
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

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

bool EqualsLower(std::string_view token, std::string_view lower) {
  if (token.size() != lower.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (LowerAscii(token[i]) != lower[i]) return false;
  }
  return true;
}

// Reads a master file line by line and keeps what the index needs.
class ZoneParser {
 public:
  explicit ZoneParser(std::string path) : m_path(std::move(path)) {}

  // One line without its line end.
  bool Line(std::string_view line) {
    ++m_lineNumber;
    // Most lines have no comment, quote or parenthesis: one scan tells.
    if (m_depth == 0 && line.find_first_of(";()\"\\") == std::string_view::npos) {
      return Record(line);
    }
    line = StripComment(line);
    if (m_depth > 0) {
      m_joined.append(line);
      m_joined.push_back(' ');
      m_depth += Parens(line);
      if (m_depth > 0) return true;
      m_depth = 0;
      std::string record;
      record.swap(m_joined);
      return Record(record);
    }
    const int depth = Parens(line);
    if (depth > 0) {
      m_depth = depth;
      m_joined.assign(line);
      m_joined.push_back(' ');
      return true;
    }
    return Record(line);
  }

  bool Finish(std::string* error) {
    if (!m_error.empty()) return Fail(error, m_error);
    if (m_depth > 0) return Fail(error, Where() + "the file ends inside parentheses: cut short");
    if (m_soaCount == 0) return Fail(error, m_path + ": no SOA record: not a zone file");
    if (m_soaCount < 2 || !m_lastWasSoa) {
      return Fail(error, m_path +
                             ": the closing SOA record is missing: the file was cut short "
                             "(a zone file starts and ends with its SOA record)");
    }
    return true;
  }

  void SetError(std::string text) {
    if (m_error.empty()) m_error = std::move(text);
  }
  bool Failed() const { return !m_error.empty(); }
  std::vector<std::uint64_t>& Hashes() { return m_hashes; }
  std::vector<std::string>& Samples() { return m_samples; }
  const std::string& ZoneOrigin() const { return m_zoneOrigin; }
  std::uint64_t Serial() const { return m_serial; }

 private:
  std::string Where() const { return m_path + ":" + std::to_string(m_lineNumber) + ": "; }

  bool Error(const std::string& text) {
    SetError(Where() + text);
    return false;
  }

  static std::string_view StripComment(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '"') {
        quoted = !quoted;
      } else if (line[i] == ';' && !quoted) {
        return line.substr(0, i);
      }
    }
    return line;
  }

  static int Parens(std::string_view line) {
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '"') {
        quoted = !quoted;
      } else if (!quoted && line[i] == '(') {
        ++depth;
      } else if (!quoted && line[i] == ')') {
        --depth;
      }
    }
    return depth;
  }

  // The next blank-separated token of text from pos; parentheses count as blanks.
  static std::string_view Token(std::string_view text, std::size_t& pos) {
    auto blank = [](char c) { return IsBlank(c) || c == '(' || c == ')'; };
    while (pos < text.size() && blank(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !blank(text[pos])) ++pos;
    return text.substr(start, pos - start);
  }

  // An owner as written -> out: absolute, lower case, without the final dot.
  void Absolute(std::string_view owner, std::string& out) const {
    if (owner == "@") {
      out = m_origin;
      return;
    }
    const bool absolute = !owner.empty() && owner.back() == '.';
    if (absolute) owner.remove_suffix(1);
    out.resize(owner.size());
    for (std::size_t i = 0; i < owner.size(); ++i) out[i] = LowerAscii(owner[i]);
    if (!absolute && !m_origin.empty()) {
      out.push_back('.');
      out += m_origin;
    }
  }

  bool Directive(std::string_view text) {
    std::size_t pos = 0;
    const std::string_view name = Token(text, pos);
    if (EqualsLower(name, "$origin")) {
      const std::string_view origin = Token(text, pos);
      if (origin.empty()) return Error("$ORIGIN without a name");
      std::string absolute;
      Absolute(origin, absolute);
      m_origin = std::move(absolute);
      return true;
    }
    if (EqualsLower(name, "$ttl")) return true;
    // A zone pulling in other files could make us read anything; registries never use it.
    if (EqualsLower(name, "$include")) return Error("$INCLUDE is not accepted in a zone file");
    return Error("unknown directive " + std::string(name));
  }

  bool Record(std::string_view text) {
    if (text.empty()) return true;
    if (text.front() == '$') return Directive(text);
    std::size_t pos = 0;
    std::string_view ownerText;
    if (!IsBlank(text.front())) ownerText = Token(text, pos);
    std::string_view type = Token(text, pos);
    if (type.empty()) {
      // Blanks only (or an owner alone, which is not a record).
      if (ownerText.empty()) return true;
      return Error("a record without a type");
    }
    // Up to two of TTL and class, in either order, come before the type.
    for (int skipped = 0; skipped < 2; ++skipped) {
      const bool ttl = type.front() >= '0' && type.front() <= '9';
      const bool klass = EqualsLower(type, "in") || EqualsLower(type, "ch") ||
                         EqualsLower(type, "hs") || EqualsLower(type, "cs");
      if (!ttl && !klass) break;
      type = Token(text, pos);
      if (type.empty()) return Error("a record without a type");
    }
    if (!ownerText.empty()) {
      Absolute(ownerText, m_owner);
    } else if (m_records == 0) {
      return Error("the first record has no owner");
    }
    ++m_records;

    if (EqualsLower(type, "soa")) return Soa(text, pos);
    if (m_soaCount == 0) return Error("the file does not start with an SOA record");
    m_lastWasSoa = false;
    if (EqualsLower(type, "ns")) Delegation();
    return true;
  }

  bool Soa(std::string_view text, std::size_t pos) {
    Token(text, pos);  // the primary name server
    Token(text, pos);  // the mailbox
    const std::string_view serialText = Token(text, pos);
    char* end = nullptr;
    const std::string serialCopy(serialText);
    const unsigned long long serial = std::strtoull(serialCopy.c_str(), &end, 10);
    if (serialCopy.empty() || *end != '\0') return Error("an SOA record without a serial");
    if (m_soaCount == 0) {
      if (m_records != 1) return Error("the file does not start with an SOA record");
      m_zoneOrigin = m_owner;
      m_serial = serial;
      if (m_zoneOrigin.empty()) return Error("the root zone is not a TLD zone");
    } else if (m_owner != m_zoneOrigin || serial != m_serial) {
      return Error("an SOA record of another zone or serial");
    }
    ++m_soaCount;
    m_lastWasSoa = true;
    return true;
  }

  // An NS record: counted when its owner is exactly one label below the origin.
  void Delegation() {
    const std::size_t originSize = m_zoneOrigin.size();
    if (m_owner.size() <= originSize + 1) return;
    const std::size_t labelEnd = m_owner.size() - originSize - 1;
    if (m_owner[labelEnd] != '.' || m_owner.compare(labelEnd + 1, originSize, m_zoneOrigin) != 0 ||
        m_owner.find('.') != labelEnd) {
      return;
    }
    std::uint64_t hash;
    if (std::any_of(m_owner.begin(), m_owner.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      const NameCheck check = NormaliseUtf8Name(m_owner);
      hash = ZoneNameHash(check.valid ? check.name : m_owner);
    } else {
      hash = ZoneNameHash(m_owner);
    }
    // A delegation has several NS records in a row; keep one hash for them.
    if (m_hashes.empty() || m_hashes.back() != hash) {
      m_hashes.push_back(hash);
      if (m_samples.size() < kSamples) m_samples.push_back(m_owner);
    }
  }

  std::string m_path;
  std::string m_error;
  std::uint64_t m_lineNumber = 0;
  std::uint64_t m_records = 0;
  int m_depth = 0;
  std::string m_joined;
  std::string m_origin;      // $ORIGIN, absolute, no final dot
  std::string m_owner;       // the owner of the last record
  std::string m_zoneOrigin;  // the owner of the SOA
  std::uint64_t m_serial = 0;
  int m_soaCount = 0;
  bool m_lastWasSoa = false;
  std::vector<std::uint64_t> m_hashes;
  std::vector<std::string> m_samples;
};

// Feeds the file (gzip or plain: zlib reads both) to the parser line by line.
bool ParseZoneFile(const std::string& path, std::uint64_t fileSize, ZoneParser& parser,
                   std::string* error) {
  gzFile file = ::gzopen(path.c_str(), "rb");
  if (!file) return Fail(error, "cannot open zone " + path + ": " + std::strerror(errno));
  // zlib's own buffers (this much for the file, twice as much for the text):
  // large for a large file, small for a small one.
  ::gzbuffer(file, static_cast<unsigned>(std::clamp<std::uint64_t>(fileSize, 8192, 1u << 18)));
  // The buffer holds a read and the unfinished line before it. It starts
  // small and grows, up to the longest line allowed, as the file proves long
  // or a line does not fit; it is never cleared, so a small file costs little.
  constexpr std::size_t kMaxLine = std::size_t{4} << 20;
  constexpr std::size_t kReadSize = std::size_t{1} << 20;
  std::size_t capacity =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(fileSize + 1, 4096, 65536));
  std::unique_ptr<char[]> buffer(new char[capacity]);
  std::size_t kept = 0;  // bytes of an unfinished line at the front of buffer
  bool filled = false;   // the last read took all the room there was
  bool ok = true;
  for (;;) {
    if (kept == capacity || (filled && capacity < kReadSize)) {
      if (kept == kMaxLine) {
        ok = Fail(error, path + ": a line longer than 4 MiB: not a zone file");
        break;
      }
      capacity = std::min(capacity * 4, kMaxLine);
      std::unique_ptr<char[]> grown(new char[capacity]);
      std::memcpy(grown.get(), buffer.get(), kept);
      buffer = std::move(grown);
    }
    const unsigned room = static_cast<unsigned>(capacity - kept);
    const int got = ::gzread(file, buffer.get() + kept, room);
    filled = got == static_cast<int>(room);
    if (got < 0) {
      int code = 0;
      const char* text = ::gzerror(file, &code);
      ok = Fail(error, "cannot read zone " + path + ": " +
                           (code == Z_ERRNO ? std::strerror(errno) : text) + " (damaged file)");
      break;
    }
    if (got == 0) {
      int code = 0;
      const char* text = ::gzerror(file, &code);
      if (code == Z_BUF_ERROR) {
        ok = Fail(error, path + ": the compressed file ends early (" + text + "): cut short");
      } else if (code != Z_OK) {
        ok = Fail(error, "cannot read zone " + path + ": " + text);
      } else if (kept > 0) {
        ok = Fail(error, path + ": the last line has no line end: the file was cut short");
      }
      break;
    }
    const char* data = buffer.get();
    const char* end = data + kept + static_cast<std::size_t>(got);
    const char* line = data;
    for (;;) {
      const char* newline = static_cast<const char*>(std::memchr(line, '\n', end - line));
      if (!newline) break;
      std::string_view text(line, newline - line);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (!parser.Line(text) && parser.Failed()) break;
      line = newline + 1;
    }
    if (parser.Failed()) break;
    kept = static_cast<std::size_t>(end - line);
    std::memmove(buffer.get(), line, kept);
  }
  ::gzclose(file);
  if (!ok) return false;
  return parser.Finish(error);
}

std::string CacheDirectory(const ZoneLoadOptions& options) {
  if (!options.cacheDir.empty()) return options.cacheDir;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
    return std::string(xdg) + "/kestrune";
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::string(home) + "/.cache/kestrune";
  }
  return {};
}

// Where the index of path may be: beside the zone, then in the cache folder
// under a name that tells zones of the same file name apart.
std::vector<std::string> IndexPaths(const std::string& path, const ZoneLoadOptions& options) {
  std::vector<std::string> paths = {path + ".kestrune-index"};
  const std::string cache = CacheDirectory(options);
  if (!cache.empty()) {
    std::error_code ignored;
    const std::string absolute = fs::absolute(path, ignored).string();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(ZoneNameHash(absolute)));
    paths.push_back(cache + "/" + fs::path(path).filename().string() + "-" + hex +
                    ".kestrune-index");
  }
  return paths;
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
  // Reads size bytes at offset, whole.
  auto read = [fd](void* to, std::size_t size, std::uint64_t offset) {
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
  };
  struct stat info {};
  IndexHeader header{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) < kHeaderBytes || !read(&header, sizeof header, 0)) {
    Fail(error, "index " + path + " is not an index file");
    return nullptr;
  }
  const std::uint64_t tableBytes = static_cast<std::uint64_t>(info.st_size) - kHeaderBytes;
  const bool shapeOk = std::memcmp(header.magic, kMagic, sizeof kMagic) == 0 &&
                       header.version == kVersion && header.checksum == HeaderChecksum(header) &&
                       header.flags == 0 && header.origin[kOriginBytes - 1] == '\0' &&
                       tableBytes % sizeof(std::uint64_t) == 0 &&
                       tableBytes / sizeof(std::uint64_t) == header.slots &&
                       header.homes < header.slots && header.count < header.slots;
  if (!shapeOk) {
    Fail(error, "index " + path + " is damaged or of another version");
    return nullptr;
  }
  if (expected &&
      (expected->zoneSize != header.zoneSize || expected->zoneMtimeNs != header.zoneMtimeNs)) {
    Fail(error, "index " + path + " was made from another version of the zone");
    return nullptr;
  }
  std::unique_ptr<ZoneIndex> index(new ZoneIndex);
  index->m_count = header.count;
  index->m_homes = header.homes;
  index->m_slotCount = header.slots;
  index->m_fromFile = true;
  index->m_path = path;
  index->m_tableChecksum = header.tableChecksum;
  index->m_origin.zoneSize = header.zoneSize;
  index->m_origin.zoneMtimeNs = header.zoneMtimeNs;
  index->m_origin.serial = header.serial;
  index->m_origin.origin = header.origin;
  for (std::string_view text(header.samples, strnlen(header.samples, kSampleBytes));
       !text.empty();) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;
    index->m_origin.samples.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }

  if (header.slots < kRegionSlots) {
    // Small: read and check it all now.
    std::uint64_t* table = index->Allocate(header.slots);
    TableCheck check(header.homes, header.slots);
    if (!read(table, header.slots * sizeof(std::uint64_t), kHeaderBytes)) {
      Fail(error, "cannot read index " + path);
      return nullptr;
    }
    check.Add(table, 0, header.slots);
    if (!check.Passed(header.count, header.tableChecksum)) {
      Fail(error, "index " + path + " is damaged");
      return nullptr;
    }
    index->m_slots.store(table, std::memory_order_release);
    return index;
  }

  // Large: answer from the file's pages at once (a restart must not wait
  // for gigabytes to be read), while a thread copies the table into
  // huge-page memory, checking it on the way, and then moves lookups there.
  const std::size_t length = static_cast<std::size_t>(info.st_size);
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    Fail(error, "cannot map index " + path + ": " + std::strerror(errno));
    return nullptr;
  }
  index->m_map = map;
  index->m_mapLength = length;
  const auto* table =
      reinterpret_cast<const std::uint64_t*>(static_cast<const char*>(map) + kHeaderBytes);
  // The end mark bounds every scan, so even a table damaged elsewhere is
  // read safely until the check has run.
  if (table[header.slots - 1] != kEnd) {
    Fail(error, "index " + path + " is damaged");
    return nullptr;
  }
  ::madvise(map, length, MADV_WILLNEED);
  index->m_slots.store(table, std::memory_order_release);
  index->m_checked = index->m_checkResult.get_future().share();
  index->m_checker = std::thread([raw = index.get(), table] { raw->CheckAndMove(table); });
  return index;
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
    std::fprintf(stderr,
                 "kestrune-checkd: index %s is damaged: removed; the next load (SIGHUP or a "
                 "restart) rebuilds it from the zone\n",
                 m_path.c_str());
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

std::unique_ptr<Zone> LoadZone(const std::string& path, const ZoneLoadOptions& options,
                               std::string* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    Fail(error, "cannot open zone " + path + ": " + std::strerror(errno));
    return nullptr;
  }
  // A pipe or a device could feed us without end, or change under us.
  if (!S_ISREG(info.st_mode)) {
    Fail(error, "zone " + path + " is not a regular file");
    return nullptr;
  }
  auto zone = std::make_unique<Zone>();
  zone->path = path;
  zone->modified = info.st_mtim.tv_sec;
  ZoneIndex::Origin expected;
  expected.zoneSize = static_cast<std::uint64_t>(info.st_size);
  expected.zoneMtimeNs = std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;

  const std::vector<std::string> indexPaths = IndexPaths(path, options);
  for (const std::string& indexPath : indexPaths) {
    if (auto index = ZoneIndex::Open(indexPath, &expected, nullptr)) {
      zone->origin = index->Info().origin;
      zone->serial = index->Info().serial;
      zone->index = std::move(index);
      zone->fromSavedIndex = true;
      zone->indexPath = indexPath;
      return zone;
    }
  }

  ZoneParser parser(path);
  if (!ParseZoneFile(path, expected.zoneSize, parser, error)) return nullptr;
  expected.serial = parser.Serial();
  expected.origin = parser.ZoneOrigin();
  expected.samples = std::move(parser.Samples());
  zone->origin = parser.ZoneOrigin();
  zone->serial = parser.Serial();
  zone->index = ZoneIndex::Build(std::move(parser.Hashes()), expected);
  if (!options.saveIndex) return zone;
  for (const std::string& indexPath : indexPaths) {
    std::error_code ignored;
    fs::create_directories(fs::path(indexPath).parent_path(), ignored);
    if (!zone->index->Save(indexPath, nullptr)) continue;
    zone->indexPath = indexPath;
    break;
  }
  return zone;
}

const Zone* ZoneSet::ZoneFor(std::string_view name) const {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return nullptr;
  const std::string_view parent = name.substr(dot + 1);
  for (const auto& zone : m_zones) {
    if (zone->origin == parent) return zone.get();
  }
  return nullptr;
}

std::optional<std::string> ZoneSet::KnownRegistered(std::string_view tld) const {
  for (const auto& zone : m_zones) {
    if (zone->origin == tld && !zone->index->Info().samples.empty()) {
      return zone->index->Info().samples.front();
    }
  }
  return std::nullopt;
}

std::optional<SourceAnswer> ZoneSet::Lookup(std::string_view name) const {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view parent = name.substr(dot + 1);
  std::uint64_t hash = 0;
  bool hashed = false;
  for (const auto& zone : m_zones) {
    if (zone->origin != parent) continue;
    if (!hashed) {
      hash = ZoneNameHash(name);
      hashed = true;
    }
    if (zone->index->Contains(hash)) {
      SourceAnswer answer;
      answer.code = kAnswerTaken;
      answer.source = "zone";
      answer.reason = "is registered: delegated in the zone " + zone->origin;
      return answer;
    }
  }
  return std::nullopt;
}

}  // namespace kestrune
