// SPDX-License-Identifier: GPL-3.0-or-later
// Zone-source figures of kestrune-checkd: how fast a zone file loads (plain
// and gzip), how many bytes a delegated name takes, how fast one thread looks
// names up, and how long a restart takes when the saved index is mapped.
//
//   zone_bench zone  --names N [--seed S] --dir DIR [--gzip-only 1]
//       writes DIR/bench.zone and DIR/bench.zone.gz from the synthetic
//       generator and measures both loads, the restart and the lookups.
//       With --gzip-only only the .gz is written and loaded (a zone too big
//       for the disk as text).
//   zone_bench index --names N [--seed S] --dir DIR [--for-zone FILE]
//       builds an index of N generated names without a zone file (for sizes
//       whose zone text would not fit the disk), saves and maps it, measures
//       the lookups. With --for-zone the index is saved as FILE's own, so
//       that kestrune-checkd --zone FILE serves it (for the ab comparison).
//   zone_bench open --index FILE
//       opens a saved index as a restart does and waits for its check.

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "checkd/sources/Zone.h"
#include "support/ZoneGenerator.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using kestrune::test::NameDrawer;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Processor time: on a shared machine the wall clock also counts the time
// other programs had the processor.
double CpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

double ThreadCpuSeconds() {
  return CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

std::string Load() {
  double load[3] = {};
  if (::getloadavg(load, 3) != 3) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

long ResidentKiB() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
  }
  std::fclose(status);
  return kib;
}

void DropSavedIndex(const std::string& zone) {
  std::error_code ignored;
  fs::remove(zone + ".kestrune-index", ignored);
}

// Names back to back, so that reading a query costs one sequential read.
struct Queries {
  std::string text;
  std::vector<std::uint32_t> ends;
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
  std::size_t size() const { return ends.size(); }
};

// What one read of memory costs on this machine now: a chain of dependent
// loads through a random cycle of cache lines in a buffer as big as the
// index (huge pages asked for). No lookup can answer faster than one of these.
void MemoryRoundTrip(std::uint64_t bytes) {
  constexpr std::size_t kLine = 64;
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t length = (bytes + kHuge - 1) / kHuge * kHuge;
  void* map =
      ::mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  auto* base = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(map) + kHuge - 1) &
                                       ~std::uintptr_t{kHuge - 1});
  ::madvise(base, length, MADV_HUGEPAGE);
  const std::size_t lines = length / kLine;
  std::vector<std::uint32_t> order(lines);
  for (std::size_t i = 0; i < lines; ++i) order[i] = static_cast<std::uint32_t>(i);
  NameDrawer shuffle(11);
  for (std::size_t i = lines; i > 1; --i) std::swap(order[i - 1], order[shuffle.Next() % i]);
  for (std::size_t i = 0; i < lines; ++i) {
    char* from = base + std::size_t{order[i]} * kLine;
    char* to = base + std::size_t{order[(i + 1) % lines]} * kLine;
    std::memcpy(from, &to, sizeof to);
  }
  constexpr std::size_t kSteps = 2000000;
  char* at = base;
  const double cpu = ThreadCpuSeconds();
  for (std::size_t i = 0; i < kSteps; ++i) std::memcpy(&at, at, sizeof at);
  const double seconds = ThreadCpuSeconds() - cpu;
  std::printf("    memory   %6.1f ns for one read of a random line of %.0f MB (load %s)%s\n",
              seconds / kSteps * 1e9, length / 1e6, Load().c_str(), at == nullptr ? "!" : "");
  ::munmap(map, length + kHuge);
}

// Lookups of present names and of absent ones (drawn alike from another
// seed), shuffled, timed on this thread's processor clock:
// - index: the hashes computed beforehand, the lookups independent (the
//   processor may overlap the memory reads of neighbouring lookups);
// - name: hashing included;
// - latency: each lookup's name chosen by the answer before it, so that
//   nothing overlaps (one memory round trip each at least);
// - batch: eight at a time, their slots prefetched first.
// Returns lookups per second with hashing included.
double Lookups(const kestrune::ZoneIndex& index, std::vector<std::string> present,
               const std::string& origin) {
  std::vector<std::string> all = std::move(present);
  const std::size_t presentCount = all.size();
  NameDrawer absent(424242);
  while (all.size() < 2 * presentCount) all.push_back(absent.Label() + "x." + origin);
  NameDrawer shuffle(7);
  for (std::size_t i = all.size(); i > 1; --i) std::swap(all[i - 1], all[shuffle.Next() % i]);
  Queries queries;
  std::vector<std::uint64_t> hashes;
  for (const std::string& name : all) {
    queries.text += name;
    queries.ends.push_back(static_cast<std::uint32_t>(queries.text.size()));
    hashes.push_back(kestrune::ZoneNameHash(name));
  }
  all.clear();
  all.shrink_to_fit();
  const std::size_t n = queries.size();
  std::printf("  lookups (load %s), index %s huge pages:\n", Load().c_str(),
              index.HugePages() ? "on" : "NOT on");

  std::size_t found = 0;
  // Once over all of them first so that every page of the table is in.
  for (std::size_t i = 0; i < n; ++i) found += index.Contains(hashes[i]) ? 1 : 0;
  const std::size_t expected = found;

  auto report = [&](const char* what, double seconds, std::size_t hits) {
    std::printf("    %-8s %6.1f ns each (%.1f M/s, %zu lookups in %.2f s of thread time)%s\n", what,
                seconds / n * 1e9, n / seconds / 1e6, n, seconds,
                hits == expected ? "" : "  WRONG COUNT");
  };
  double cpu = ThreadCpuSeconds();
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += kestrune::ZoneNameHash(queries[i]);
  const double hashing = ThreadCpuSeconds() - cpu;
  std::printf("    hashing  %6.1f ns each, no lookup (%llx)\n", hashing / n * 1e9,
              static_cast<unsigned long long>(sum & 0xf));

  cpu = ThreadCpuSeconds();
  found = 0;
  for (std::size_t i = 0; i < n; ++i) found += index.Contains(hashes[i]) ? 1 : 0;
  report("index", ThreadCpuSeconds() - cpu, found);

  cpu = ThreadCpuSeconds();
  found = 0;
  for (std::size_t i = 0; i < n; ++i) found += index.Contains(queries[i]) ? 1 : 0;
  const double named = ThreadCpuSeconds() - cpu;
  report("name", named, found);

  // Visits every query once, in an order the answers decide.
  cpu = ThreadCpuSeconds();
  found = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool hit = index.Contains(queries[(at + i) % n]);
    found += hit ? 1 : 0;
    // The same query either way, but only once the answer is known: a
    // data dependency (a branch here would be predicted and run ahead).
    at += n & (std::size_t{0} - static_cast<std::size_t>(hit));
  }
  report("latency", ThreadCpuSeconds() - cpu, found);

  cpu = ThreadCpuSeconds();
  found = 0;
  constexpr std::size_t kBatch = 8;
  std::uint64_t batch[kBatch];
  for (std::size_t i = 0; i + kBatch <= n; i += kBatch) {
    for (std::size_t j = 0; j < kBatch; ++j) {
      batch[j] = kestrune::ZoneNameHash(queries[i + j]);
      index.Prefetch(batch[j]);
    }
    for (std::size_t j = 0; j < kBatch; ++j) found += index.Contains(batch[j]) ? 1 : 0;
  }
  for (std::size_t i = n / kBatch * kBatch; i < n; ++i) found += index.Contains(queries[i]);
  report("batch", ThreadCpuSeconds() - cpu, found);
  std::printf("    found %zu of %zu (%.1f %%)\n", expected, n, 100.0 * expected / n);
  MemoryRoundTrip(index.Bytes());
  return n / named;
}

constexpr std::size_t kPresentQueries = 2000000;

// Loads path (a zone, no saved index), then again from its saved index;
// prints the figures. Keeps the restarted zone in zone.
bool LoadTwice(const std::string& path, double textBytes, const std::string& dir,
               std::unique_ptr<kestrune::Zone>& zone) {
  kestrune::ZoneLoadOptions options;
  options.cacheDir = dir + "/cache";
  DropSavedIndex(path);
  long before = ResidentKiB();
  double cpu = CpuSeconds();
  auto begin = Clock::now();
  std::string error;
  zone = kestrune::LoadZone(path, options, &error);
  if (!zone) {
    std::fprintf(stderr, "zone_bench: %s\n", error.c_str());
    return false;
  }
  double wall = Seconds(begin);
  const double load = CpuSeconds() - cpu;
  const double size = static_cast<double>(fs::file_size(path));
  const double names = static_cast<double>(zone->index->Size());
  std::printf(
      "%s: %llu names, first load %.2f s of processor time (%.2f s wall, load %s) = %.1f MB/s "
      "of file (%.1f MB/s of zone text)\n",
      path.c_str(), static_cast<unsigned long long>(zone->index->Size()), load, wall,
      Load().c_str(), size / 1e6 / load, textBytes / 1e6 / load);
  std::printf("  index %.2f bytes/name (%.1f MB), resident growth %.1f MB, saved: %s\n",
              zone->index->Bytes() / names, zone->index->Bytes() / 1e6,
              (ResidentKiB() - before) / 1024.0, zone->indexPath.empty() ? "NO" : "yes");
  zone.reset();
  before = ResidentKiB();
  cpu = CpuSeconds();
  begin = Clock::now();
  zone = kestrune::LoadZone(path, options, &error);
  wall = Seconds(begin);
  if (!zone || !zone->fromSavedIndex) {
    std::fprintf(stderr, "zone_bench: the restart did not use the saved index\n");
    return false;
  }
  const double startCpu = CpuSeconds() - cpu;
  const long startKiB = ResidentKiB();
  const bool passed = zone->index->WaitChecked();
  std::printf(
      "  restart from the saved index: %.3f s wall, %.3f s of processor time; checked and moved "
      "in %.2f s wall, %.2f s of processor time (passed: %s, huge pages: %s); resident %.2f "
      "bytes/name at the start, %.2f after the move\n",
      wall, startCpu, Seconds(begin), CpuSeconds() - cpu, passed ? "yes" : "NO",
      zone->index->HugePages() ? "yes" : "no", (startKiB - before) * 1024.0 / names,
      (ResidentKiB() - before) * 1024.0 / names);
  return true;
}

int ZoneMode(std::uint64_t names, std::uint64_t seed, const std::string& dir, bool gzipOnly) {
  const std::string plain = dir + "/bench.zone";
  const std::string gz = dir + "/bench.zone.gz";
  const std::string textSize = dir + "/bench.zone.text-bytes";
  std::vector<std::string> sample;
  double textBytes = 0;
  if (fs::exists(gz) && fs::exists(textSize) && (gzipOnly || fs::exists(plain)) &&
      std::getenv("ZONE_BENCH_REUSE")) {
    // The same seed and size give the same zone: collect the sample again.
    kestrune::test::ZoneGeneratorOptions options;
    options.names = std::min<std::uint64_t>(names, kPresentQueries);
    options.seed = seed;
    kestrune::test::GenerateZone(
        options, [](std::string_view) {},
        [&](std::string_view name) { sample.emplace_back(name); });
    FILE* in = std::fopen(textSize.c_str(), "r");
    if (in) {
      if (std::fscanf(in, "%lf", &textBytes) != 1) textBytes = 0;
      std::fclose(in);
    }
  } else {
    kestrune::test::ZoneGeneratorOptions options;
    options.names = names;
    options.seed = seed;
    const auto begin = Clock::now();
    FILE* out = gzipOnly ? nullptr : std::fopen(plain.c_str(), "wb");
    gzFile zipped = ::gzopen(gz.c_str(), "wb6");
    if ((!gzipOnly && !out) || !zipped) {
      std::perror("zone_bench: cannot write the zone");
      return 1;
    }
    ::gzbuffer(zipped, 1u << 20);
    kestrune::test::GenerateZone(
        options,
        [&](std::string_view text) {
          textBytes += static_cast<double>(text.size());
          if (out) std::fwrite(text.data(), 1, text.size(), out);
          ::gzwrite(zipped, text.data(), static_cast<unsigned>(text.size()));
        },
        [&](std::string_view name) {
          if (sample.size() < kPresentQueries) sample.emplace_back(name);
        });
    if (out) std::fclose(out);
    ::gzclose(zipped);
    if (FILE* size = std::fopen(textSize.c_str(), "w")) {
      std::fprintf(size, "%.0f\n", textBytes);
      std::fclose(size);
    }
    std::printf("generated %llu names in %.1f s: %.1f MB of text, %.1f MB gzip\n",
                static_cast<unsigned long long>(names), Seconds(begin), textBytes / 1e6,
                fs::file_size(gz) / 1e6);
  }
  std::unique_ptr<kestrune::Zone> zone;
  if (!gzipOnly) {
    if (!LoadTwice(plain, textBytes, dir, zone)) return 1;
    std::printf("  one thread: %.1f M lookups/s\n",
                Lookups(*zone->index, sample, zone->origin) / 1e6);
    zone.reset();
  }
  if (!LoadTwice(gz, textBytes, dir, zone)) return 1;
  if (gzipOnly) {
    std::printf("  one thread: %.1f M lookups/s\n",
                Lookups(*zone->index, sample, zone->origin) / 1e6);
  }
  return 0;
}

int IndexMode(std::uint64_t names, std::uint64_t seed, const std::string& dir,
              const std::string& forZone) {
  std::vector<std::uint64_t> hashes;
  hashes.reserve(names);
  auto begin = Clock::now();
  NameDrawer draw(seed);
  std::vector<std::string> sample;
  const std::uint64_t step = std::max<std::uint64_t>(1, names / kPresentQueries);
  for (std::uint64_t i = 0; i < names; ++i) {
    std::string name = draw.Label() + ".com";
    hashes.push_back(kestrune::ZoneNameHash(name));
    if (i % step == 0 && sample.size() < kPresentQueries) sample.push_back(std::move(name));
  }
  std::printf("drew %llu names in %.1f s\n", static_cast<unsigned long long>(names),
              Seconds(begin));
  kestrune::ZoneIndex::Origin origin;
  origin.origin = "com";
  std::string path = dir + "/bench.kestrune-index";
  if (!forZone.empty()) {
    struct stat info {};
    if (::stat(forZone.c_str(), &info) != 0) {
      std::perror(forZone.c_str());
      return 1;
    }
    origin.zoneSize = static_cast<std::uint64_t>(info.st_size);
    origin.zoneMtimeNs = std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    path = forZone + ".kestrune-index";
  }
  begin = Clock::now();
  auto built = kestrune::ZoneIndex::Build(std::move(hashes), origin);
  std::printf("built the index in %.1f s: %llu distinct names, %.2f bytes/name (%.1f MB)\n",
              Seconds(begin), static_cast<unsigned long long>(built->Size()),
              double(built->Bytes()) / built->Size(), built->Bytes() / 1e6);
  std::string error;
  begin = Clock::now();
  if (!built->Save(path, &error)) {
    std::fprintf(stderr, "zone_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("saved in %.1f s\n", Seconds(begin));
  built.reset();
  const long before = ResidentKiB();
  const double cpu = CpuSeconds();
  begin = Clock::now();
  auto opened = kestrune::ZoneIndex::Open(path, nullptr, &error);
  if (!opened) {
    std::fprintf(stderr, "zone_bench: %s\n", error.c_str());
    return 1;
  }
  const double startWall = Seconds(begin);
  const double startCpu = CpuSeconds() - cpu;
  const long startKiB = ResidentKiB();
  const bool passed = opened->WaitChecked();
  std::printf(
      "opened in %.3f s wall, %.3f s of processor time (load %s); checked and moved in %.2f s "
      "wall, %.2f s of processor time (passed: %s); resident %.2f bytes/name at the start, %.2f "
      "after the move\n",
      startWall, startCpu, Load().c_str(), Seconds(begin), CpuSeconds() - cpu,
      passed ? "yes" : "NO", (startKiB - before) * 1024.0 / opened->Size(),
      (ResidentKiB() - before) * 1024.0 / opened->Size());
  const double rate = Lookups(*opened, std::move(sample), "com");
  std::printf("one thread: %.1f M lookups/s (%.0f ns each, hashing included)\n", rate / 1e6,
              1e9 / rate);
  return 0;
}

int OpenMode(const std::string& path) {
  const long before = ResidentKiB();
  const double cpu = CpuSeconds();
  const auto begin = Clock::now();
  std::string error;
  auto index = kestrune::ZoneIndex::Open(path, nullptr, &error);
  if (!index) {
    std::fprintf(stderr, "zone_bench: %s\n", error.c_str());
    return 1;
  }
  const double startWall = Seconds(begin);
  const double startCpu = CpuSeconds() - cpu;
  const bool passed = index->WaitChecked();
  std::printf(
      "%llu names: opened in %.3f s wall, %.3f s of processor time (load %s); checked and "
      "moved in %.2f s wall, %.2f s of processor time (passed: %s, huge pages: %s); resident "
      "%.2f bytes/name\n",
      static_cast<unsigned long long>(index->Size()), startWall, startCpu, Load().c_str(),
      Seconds(begin), CpuSeconds() - cpu, passed ? "yes" : "NO", index->HugePages() ? "yes" : "no",
      (ResidentKiB() - before) * 1024.0 / static_cast<double>(index->Size()));
  return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: zone_bench zone|index --names N [--seed S] --dir DIR [--gzip-only 1] "
                 "[--for-zone FILE]\n       zone_bench open --index FILE\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::uint64_t names = 10000000;
  std::uint64_t seed = 1;
  std::string dir = ".";
  std::string forZone;
  bool gzipOnly = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--names")
      names = std::strtoull(argv[i + 1], nullptr, 10);
    else if (option == "--seed")
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (option == "--dir")
      dir = argv[i + 1];
    else if (option == "--for-zone")
      forZone = argv[i + 1];
    else if (option == "--index")
      forZone = argv[i + 1];
    else if (option == "--gzip-only")
      gzipOnly = std::strcmp(argv[i + 1], "0") != 0;
  }
  if (mode != "open") fs::create_directories(dir);
  if (mode == "zone") return ZoneMode(names, seed, dir, gzipOnly);
  if (mode == "index") return IndexMode(names, seed, dir, forZone);
  if (mode == "open") return OpenMode(forZone);
  std::fprintf(stderr, "zone_bench: unknown mode %s\n", mode.c_str());
  return 2;
}
