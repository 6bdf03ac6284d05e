// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-checkd's registry file reader: any bytes as a registry file (read
// from a memory file, as a real file would be), then every name in it looked
// up the way queries look it up.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "checkd/names/NameRules.h"
#include "checkd/sources/Registry.h"

namespace {

std::string_view TrimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  const int fd = ::memfd_create("registry", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  for (std::size_t written = 0; written < size;) {
    const ssize_t n = ::write(fd, data + written, size - written);
    FUZZ_CHECK(n > 0);
    written += static_cast<std::size_t>(n);
  }
  Registry registry;
  std::string error;
  const bool loaded = registry.LoadFile("/proc/self/fd/" + std::to_string(fd), &error);
  ::close(fd);
  FUZZ_CHECK(loaded);

  // What the file says: one name a line, "#" to the end of the line is a
  // comment, blanks around a name trimmed, ASCII case ignored; a name with
  // other than ASCII bytes kept in its A-label form when it is a valid name.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::set<std::string> names;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    line = TrimBlanks(line.substr(0, line.find('#')));
    if (line.empty() || line.size() > Registry::kMaxNameLength) continue;
    const bool ascii = std::all_of(line.begin(), line.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const NameCheck check = ascii ? NameCheck{} : NormaliseUtf8Name(line);
    names.insert(check.valid ? check.name : Lower(line));
  }
  FUZZ_CHECK(registry.Size() == names.size());
  for (const std::string& name : names) {
    FUZZ_CHECK(registry.Contains(name));
    std::string upper = name;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    FUZZ_CHECK(registry.Contains(upper));
    const std::string longer = name + "x";
    FUZZ_CHECK(registry.Contains(longer) == (names.count(longer) == 1));
  }
  FUZZ_CHECK(!registry.Contains(""));
  return 0;
}
