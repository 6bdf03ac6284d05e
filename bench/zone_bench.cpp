// Zone-source figures of kestrune-checkd: how fast a zone file loads (plain
// and gzip), how many bytes a delegated name takes, how fast one thread looks
// names up, and how long a restart takes when the saved index is mapped.
//
//   zone_bench zone  --names N [--seed S] --dir DIR
//       writes DIR/bench.zone and DIR/bench.zone.gz from the synthetic
//       generator and measures both loads, the restart and the lookups.
//   zone_bench index --names N [--seed S] --dir DIR [--for-zone FILE]
//       builds an index of N generated names without a zone file (for sizes
//       whose zone text would not fit the disk), saves and maps it, measures
//       the lookups. With --for-zone the index is saved as FILE's own, so
//       that kestrune-checkd --zone FILE serves it (for the ab comparison).

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// Processor time of the process: on a shared machine the wall clock also
// counts the time other programs had the processor.
double CpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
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

// Lookups of present names and of absent ones (drawn alike from another
// seed), interleaved, hashing included; returns lookups per second.
double Lookups(const kestrune::ZoneIndex& index, std::vector<std::string> queries,
               const std::string& origin) {
  const std::size_t present = queries.size();
  NameDrawer absent(424242);
  while (queries.size() < 2 * present) queries.push_back(absent.Label() + "x." + origin);
  NameDrawer shuffle(7);
  for (std::size_t i = queries.size(); i > 1; --i) {
    std::swap(queries[i - 1], queries[shuffle.Next() % i]);
  }
  std::size_t found = 0;
  // Once over all of them first so the mapped pages are in.
  for (const std::string& name : queries) found += index.Contains(name) ? 1 : 0;
  found = 0;
  const double cpu = CpuSeconds();
  const auto begin = Clock::now();
  for (const std::string& name : queries) found += index.Contains(name) ? 1 : 0;
  const double wall = Seconds(begin);
  const double seconds = CpuSeconds() - cpu;
  std::printf("  %zu lookups in %.2f s of processor time (%.2f s wall)\n", queries.size(),
              seconds, wall);
  std::printf("  lookups: %zu, found %zu (%.1f %%)\n", queries.size(), found,
              100.0 * found / queries.size());
  return queries.size() / seconds;
}

constexpr std::size_t kPresentQueries = 2000000;

int ZoneMode(std::uint64_t names, std::uint64_t seed, const std::string& dir) {
  const std::string plain = dir + "/bench.zone";
  const std::string gz = dir + "/bench.zone.gz";
  std::vector<std::string> sample;
  if (fs::exists(plain) && fs::exists(gz) && std::getenv("ZONE_BENCH_REUSE")) {
    // The same seed and size give the same zone: collect the sample again.
    kestrune::test::ZoneGeneratorOptions options;
    options.names = std::min<std::uint64_t>(names, kPresentQueries);
    options.seed = seed;
    kestrune::test::GenerateZone(
        options, [](std::string_view) {}, [&](std::string_view name) { sample.emplace_back(name); });
  } else {
    kestrune::test::ZoneGeneratorOptions options;
    options.names = names;
    options.seed = seed;
    const auto begin = Clock::now();
    FILE* out = std::fopen(plain.c_str(), "wb");
    gzFile zipped = ::gzopen(gz.c_str(), "wb6");
    if (!out || !zipped) {
      std::perror("zone_bench: cannot write the zone");
      return 1;
    }
    kestrune::test::GenerateZone(
        options,
        [&](std::string_view text) {
          std::fwrite(text.data(), 1, text.size(), out);
          ::gzwrite(zipped, text.data(), static_cast<unsigned>(text.size()));
        },
        [&](std::string_view name) {
          if (sample.size() < kPresentQueries) sample.emplace_back(name);
        });
    std::fclose(out);
    ::gzclose(zipped);
    std::printf("generated %llu names in %.1f s: %.1f MB plain, %.1f MB gzip\n",
                static_cast<unsigned long long>(names), Seconds(begin), fs::file_size(plain) / 1e6,
                fs::file_size(gz) / 1e6);
  }
  kestrune::ZoneLoadOptions options;
  options.cacheDir = dir + "/cache";
  for (const std::string& path : {plain, gz}) {
    DropSavedIndex(path);
    const long before = ResidentKiB();
    const double cpu = CpuSeconds();
    auto begin = Clock::now();
    std::string error;
    auto zone = kestrune::LoadZone(path, options, &error);
    if (!zone) {
      std::fprintf(stderr, "zone_bench: %s\n", error.c_str());
      return 1;
    }
    const double wall = Seconds(begin);
    const double load = CpuSeconds() - cpu;
    const double size = static_cast<double>(fs::file_size(path));
    std::printf(
        "%s: %llu names, first load %.2f s of processor time (%.2f s wall) = %.1f MB/s of file "
        "(%.1f MB/s of zone text)\n",
        path.c_str(), static_cast<unsigned long long>(zone->index->Size()), load, wall,
        size / 1e6 / load, fs::file_size(plain) / 1e6 / load);
    std::printf("  index %.2f bytes/name (%.1f MB), resident growth %.1f MB\n",
                double(zone->index->Bytes()) / zone->index->Size(), zone->index->Bytes() / 1e6,
                (ResidentKiB() - before) / 1024.0);
    zone.reset();
    begin = Clock::now();
    zone = kestrune::LoadZone(path, options, &error);
    std::printf("  restart from the saved index: %.3f s (mapped: %s)\n", Seconds(begin),
                zone && zone->fromSavedIndex ? "yes" : "NO");
    if (path == plain) {
      std::printf("  one thread: %.1f M lookups/s\n",
                  Lookups(*zone->index, sample, zone->origin) / 1e6);
    }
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
  for (std::uint64_t i = 0; i < names; ++i) {
    std::string name = draw.Label() + ".com";
    hashes.push_back(kestrune::ZoneNameHash(name));
    if (i % 64 == 0 && sample.size() < kPresentQueries) sample.push_back(std::move(name));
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
  begin = Clock::now();
  auto mapped = kestrune::ZoneIndex::Open(path, nullptr, &error);
  if (!mapped) {
    std::fprintf(stderr, "zone_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("mapped in %.3f s\n", Seconds(begin));
  const double rate = Lookups(*mapped, std::move(sample), "com");
  std::printf("one thread: %.1f M lookups/s (%.0f ns each, hashing included)\n", rate / 1e6,
              1e9 / rate);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: zone_bench zone|index --names N [--seed S] --dir DIR [--for-zone FILE]\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::uint64_t names = 10000000;
  std::uint64_t seed = 1;
  std::string dir = ".";
  std::string forZone;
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
  }
  fs::create_directories(dir);
  if (mode == "zone") return ZoneMode(names, seed, dir);
  if (mode == "index") return IndexMode(names, seed, dir, forZone);
  std::fprintf(stderr, "zone_bench: unknown mode %s\n", mode.c_str());
  return 2;
}
