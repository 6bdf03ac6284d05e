// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/Registry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "checkd/CheckdMessages.h"
#include "checkd/names/NameRules.h"

namespace kestrune {
namespace {

constexpr int kLengthShift = 16;
constexpr int kOffsetShift = 28;
constexpr std::uint64_t kTagMask = 0xffff;
constexpr std::uint64_t kLengthMask = 0xfff;
constexpr std::size_t kMinCapacity = 1024;

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// FNV-1a with a final mix so that the low bits (the slot) and the high bits
// (the tag) are both well spread.
std::uint64_t HashName(const char* data, std::size_t length) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < length; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 1099511628211ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool Registry::LoadFile(const std::string& path, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  // Non-blocking: opening a FIFO must not wait for a writer (it is refused below).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return fail(ServiceText(CheckdMessage::RegistryCannotOpen, path, std::strerror(errno)));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return fail(ServiceText(CheckdMessage::RegistryCannotRead, path, std::strerror(errno)));
  }
  // A pipe or a device such as /dev/zero could feed us without end.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(ServiceText(CheckdMessage::RegistryNotRegularFile, path));
  }
  const std::size_t begin = m_pool.size();
  std::size_t filled = begin;
  std::size_t want = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  // One spare byte: the read that finds the end needs room, and so may a final "\n".
  m_pool.resize(begin + want + 1);
  for (;;) {
    if (filled == m_pool.size()) m_pool.resize(m_pool.size() + (1u << 20));  // grew, or a pipe
    ssize_t got = ::read(fd, m_pool.data() + filled, m_pool.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      m_pool.resize(begin);
      errno = saved;
      return fail(ServiceText(CheckdMessage::RegistryCannotRead, path, std::strerror(errno)));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  m_pool.resize(filled);
  // A UTF-8 byte order mark would otherwise stick to the first name.
  if (filled - begin >= 3 && std::memcmp(m_pool.data() + begin, "\xEF\xBB\xBF", 3) == 0) {
    std::memset(m_pool.data() + begin, ' ', 3);
  }
  ParseInPlace(begin);
  return true;
}

void Registry::ParseInPlace(std::size_t begin) {
  // Pass 1: each name, trimmed and lower-cased, is moved towards the front of
  // the raw text it came from, followed by "\n"; the write position never
  // passes the read position.
  if (m_pool.size() > begin && m_pool.back() != '\n') m_pool.push_back('\n');
  char* base = m_pool.data();
  const char* end = base + m_pool.size();
  std::size_t write = begin;
  std::size_t names = 0;
  std::vector<std::string> international;
  for (const char* line = base + begin; line < end;) {
    const char* newline = static_cast<const char*>(std::memchr(line, '\n', end - line));
    std::string_view text(line, newline - line);
    if (std::size_t hash = text.find('#'); hash != std::string_view::npos)
      text = text.substr(0, hash);
    text = Trim(text);
    if (!text.empty() && text.size() <= kMaxNameLength && !IsAscii(text)) {
      // UTF-8: added after the others, as its A-label form may be longer.
      international.emplace_back(text);
    } else if (!text.empty() && text.size() <= kMaxNameLength) {
      char* out = base + write;
      for (std::size_t i = 0; i < text.size(); ++i) out[i] = LowerAscii(text[i]);
      out[text.size()] = '\n';
      write += text.size() + 1;
      ++names;
    }
    line = newline + 1;
  }
  m_pool.resize(write);
  Reserve(names);

  // Pass 2: insert. The table is far larger than the caches, so the slot of
  // each name is prefetched a few names ahead of its insertion.
  struct Pending {
    std::size_t offset;
    std::size_t length;
    std::uint64_t hash;
  };
  constexpr std::size_t kAhead = 16;
  Pending ring[kAhead];
  std::size_t queued = 0;
  const std::size_t mask = m_slots.size() - 1;
  base = m_pool.data();
  for (std::size_t offset = begin; offset < write;) {
    const char* name = base + offset;
    const std::size_t length =
        static_cast<const char*>(std::memchr(name, '\n', write - offset)) - name;
    const std::uint64_t hash = HashName(name, length);
    __builtin_prefetch(&m_slots[hash & mask]);
    if (queued >= kAhead) {
      const Pending& oldest = ring[queued % kAhead];
      InsertHashed(oldest.offset, oldest.length, oldest.hash);
    }
    ring[queued % kAhead] = Pending{offset, length, hash};
    ++queued;
    offset += length + 1;
  }
  for (std::size_t i = queued > kAhead ? queued - kAhead : 0; i < queued; ++i) {
    const Pending& pending = ring[i % kAhead];
    InsertHashed(pending.offset, pending.length, pending.hash);
  }
  for (const std::string& name : international) Add(name);
}

void Registry::Add(std::string_view name) {
  name = Trim(name);
  std::string converted;
  if (!IsAscii(name)) {
    const NameCheck check = NormaliseUtf8Name(name);
    if (check.valid) {
      converted = check.name;
      name = converted;
    }
  }
  if (name.empty() || name.size() > kMaxNameLength) return;
  Reserve(1);
  const std::size_t offset = m_pool.size();
  for (char c : name) m_pool.push_back(LowerAscii(c));
  m_pool.push_back('\n');
  if (!InsertHashed(offset, name.size(), HashName(m_pool.data() + offset, name.size()))) {
    m_pool.resize(offset);
  }
}

bool Registry::Contains(std::string_view name) const {
  if (m_count == 0 || name.empty() || name.size() > kMaxNameLength) return false;
  char lower[kMaxNameLength];
  for (std::size_t i = 0; i < name.size(); ++i) lower[i] = LowerAscii(name[i]);
  const std::uint64_t h = HashName(lower, name.size());
  const std::uint64_t tag = h >> 48;
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t entry = m_slots[slot];
    if (entry == 0) return false;
    if ((entry & kTagMask) == tag && ((entry >> kLengthShift) & kLengthMask) == name.size() &&
        std::memcmp(m_pool.data() + (entry >> kOffsetShift), lower, name.size()) == 0) {
      return true;
    }
  }
}

void Registry::Reserve(std::size_t names) {
  // Load factor at most 0.7: short probe runs, and 10 million names fit 2^24 slots.
  const std::size_t needed = m_count + names;
  std::size_t capacity = m_slots.empty() ? kMinCapacity : m_slots.size();
  while (needed * 10 > capacity * 7) capacity *= 2;
  if (capacity != m_slots.size()) Rehash(capacity);
}

void Registry::Rehash(std::size_t capacity) {
  std::vector<std::uint64_t> old;
  old.swap(m_slots);
  m_slots.assign(capacity, 0);
  // Huge pages spare a TLB miss on nearly every probe of a big table.
  const auto address = reinterpret_cast<std::uintptr_t>(m_slots.data());
  const std::uintptr_t huge = std::uintptr_t{2} << 20;
  const std::uintptr_t first = (address + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = (address + capacity * sizeof(std::uint64_t)) & ~(huge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  const std::size_t mask = capacity - 1;
  for (std::uint64_t entry : old) {
    if (entry == 0) continue;
    const std::size_t length = (entry >> kLengthShift) & kLengthMask;
    const std::uint64_t h = HashName(m_pool.data() + (entry >> kOffsetShift), length);
    std::size_t slot = h & mask;
    while (m_slots[slot] != 0) slot = (slot + 1) & mask;
    m_slots[slot] = entry;
  }
}

bool Registry::InsertHashed(std::size_t offset, std::size_t length, std::uint64_t h) {
  const char* name = m_pool.data() + offset;
  const std::uint64_t tag = h >> 48;
  const std::size_t mask = m_slots.size() - 1;
  std::size_t slot = h & mask;
  for (;; slot = (slot + 1) & mask) {
    const std::uint64_t entry = m_slots[slot];
    if (entry == 0) break;
    if ((entry & kTagMask) == tag && ((entry >> kLengthShift) & kLengthMask) == length &&
        std::memcmp(m_pool.data() + (entry >> kOffsetShift), name, length) == 0) {
      return false;
    }
  }
  m_slots[slot] = (static_cast<std::uint64_t>(offset) << kOffsetShift) |
                  (static_cast<std::uint64_t>(length) << kLengthShift) | tag;
  ++m_count;
  return true;
}

std::optional<SourceAnswer> Registry::Lookup(std::string_view name) const {
  if (!Contains(name)) return std::nullopt;
  SourceAnswer answer;
  answer.code = kAnswerTaken;
  answer.reason = "is registered";
  answer.source = "registry";
  answer.evidence = "registry";
  return answer;
}

}  // namespace kestrune
