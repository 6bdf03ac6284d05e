// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-checkd's zone file reader: any bytes as a zone file (plain or
// gzip, read from a memory file as a real file would be). A file is either
// refused with a reason or gives an index of its delegations; looking names
// up in it then works.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "checkd/sources/Zone.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  const int fd = ::memfd_create("zone", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  for (std::size_t written = 0; written < size;) {
    const ssize_t n = ::write(fd, data + written, size - written);
    FUZZ_CHECK(n > 0);
    written += static_cast<std::size_t>(n);
  }
  ZoneLoadOptions options;
  options.saveIndex = false;
  options.cacheDir = "/nonexistent/kestrune-fuzz";
  std::string error;
  std::unique_ptr<Zone> zone = LoadZone("/proc/self/fd/" + std::to_string(fd), options, &error);
  ::close(fd);
  if (!zone) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(!zone->origin.empty());
  FUZZ_CHECK(zone->index != nullptr);
  // No more delegations than lines of the file.
  std::size_t lines = 1;
  for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  FUZZ_CHECK(zone->index->Size() <= lines);

  std::vector<std::unique_ptr<Zone>> zones;
  const std::string origin = zone->origin;
  zones.push_back(std::move(zone));
  const ZoneSet set(std::move(zones));
  for (const char* label : {"abc", "example", "xn--fiq228c", "a"}) {
    const std::string name = std::string(label) + "." + origin;
    FUZZ_CHECK(set.ZoneFor(name) != nullptr);
    if (const auto answer = set.Lookup(name)) (void)answer;
  }
  return 0;
}
