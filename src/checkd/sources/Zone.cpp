// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/Zone.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "checkd/CheckdMessages.h"
#include "checkd/sources/ZoneReader.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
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

bool ZoneFileReadable(const std::string& path, std::string* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || ::access(path.c_str(), R_OK) != 0) {
    return Fail(error, ServiceText(CheckdMessage::ZoneCannotOpen, path, std::strerror(errno)));
  }
  if (!S_ISREG(info.st_mode))
    return Fail(error, ServiceText(CheckdMessage::ZoneNotRegularFile, path));
  return true;
}

std::unique_ptr<Zone> LoadZone(const std::string& path, const ZoneLoadOptions& options,
                               std::string* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    Fail(error, ServiceText(CheckdMessage::ZoneCannotOpen, path, std::strerror(errno)));
    return nullptr;
  }
  // A pipe or a device could feed us without end, or change under us.
  if (!S_ISREG(info.st_mode)) {
    Fail(error, ServiceText(CheckdMessage::ZoneNotRegularFile, path));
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

  ZoneContents contents;
  if (!ReadZoneFile(path, expected.zoneSize, contents, error)) return nullptr;
  expected.serial = contents.serial;
  expected.origin = contents.origin;
  expected.samples = std::move(contents.samples);
  zone->origin = contents.origin;
  zone->serial = contents.serial;
  zone->index = ZoneIndex::Build(std::move(contents.hashes), expected);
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
      answer.reason = "is registered";
      answer.evidence = "zone " + zone->origin;
      return answer;
    }
  }
  return std::nullopt;
}

}  // namespace kestrune
