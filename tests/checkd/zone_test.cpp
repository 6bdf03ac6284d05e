// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "checkd/sources/Zone.h"
#include "support/MessageLanguage.h"
#include "support/TempDir.h"
#include "support/ZoneGenerator.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

const std::string kSoa =
    "com.\t900\tin\tsoa\ta.gtld-servers.net. nstld.verisign-grs.com. 1765800000 1800 900 "
    "604800 86400\n";

// Delegated: example, google, xn--fiq228c, upper (written in capitals),
// split (its SOA-style record spread over lines does not disturb it).
const std::string kZoneBody =
    "com.\t172800\tin\tns\ta.gtld-servers.net.\n"
    "example.com.\t172800\tin\tns\ta.iana-servers.net.\n"
    "example.com.\t172800\tin\tns\tb.iana-servers.net.\n"
    "google.com.\t172800\tin\tns\tns1.google.com.\n"
    "ns1.google.com.\t172800\tin\ta\t216.239.32.10\n"               // glue
    "ns1.google.com.\t172800\tin\taaaa\t2001:4860:4802:32::a\n"     // glue
    "signed.com.\t86400\tin\tds\t12345 8 2 49FD46E6C4B45C55D4AC\n"  // DS alone
    "www.deeper.com.\t172800\tin\tns\tns.deeper.net.\n"             // two labels below
    "xn--fiq228c.com.\t172800\tin\tns\tns1.example.net. ; a comment\n"
    "UPPER.COM.\t172800\tIN\tNS\tNS.UPPER.NET.\n"
    "\n"
    "; a comment line\n"
    "split.com. 172800 in ns (\n"
    "   ns.split.net. )\n"
    "notns.com.\t3600\tin\ttxt\t\"ns ; not a delegation\"\n";

class ZoneTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = m_dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  std::string WriteGz(const std::string& name, const std::string& text) {
    const std::string path = (m_dir / name).string();
    gzFile file = ::gzopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    ::gzwrite(file, text.data(), static_cast<unsigned>(text.size()));
    ::gzclose(file);
    return path;
  }

  std::unique_ptr<Zone> Load(const std::string& path, std::string* error = nullptr) {
    ZoneLoadOptions options;
    options.cacheDir = (m_dir / "cache").string();
    std::string ignored;
    return LoadZone(path, options, error ? error : &ignored);
  }

  static void ExpectFixtureAnswers(const Zone& zone) {
    EXPECT_EQ(zone.origin, "com");
    EXPECT_EQ(zone.serial, 1765800000u);
    EXPECT_EQ(zone.index->Size(), 5u);
    for (const char* present :
         {"example.com", "google.com", "xn--fiq228c.com", "upper.com", "split.com"}) {
      EXPECT_TRUE(zone.index->Contains(std::string_view(present))) << present;
    }
    for (const char* absent : {"ns1.google.com", "signed.com", "www.deeper.com", "deeper.com",
                               "notns.com", "com", "free.com", "UPPER.COM"}) {
      EXPECT_FALSE(zone.index->Contains(std::string_view(absent))) << absent;
    }
  }

  test::ScopedMessageLanguage m_english{Language::English};  // the texts asserted
  test::TempDir m_tmp{"zone-test"};
  const fs::path m_dir = m_tmp.Path();
};

TEST_F(ZoneTest, CountsOnlyDelegationsOneLabelBelow) {
  std::string error;
  auto zone = Load(Write("com.zone", kSoa + kZoneBody + kSoa), &error);
  ASSERT_TRUE(zone) << error;
  ExpectFixtureAnswers(*zone);
  EXPECT_FALSE(zone->fromSavedIndex);

  // A delegated name for a remote source's canary, kept in the saved index too.
  ASSERT_FALSE(zone->index->Info().samples.empty());
  EXPECT_EQ(zone->index->Info().samples.front(), "example.com");

  // The set answers for names one label below its origin only.
  std::vector<std::unique_ptr<Zone>> zones;
  zones.push_back(std::move(zone));
  const ZoneSet set(std::move(zones));
  ASSERT_TRUE(set.Lookup("google.com"));
  EXPECT_EQ(set.Lookup("google.com")->code, kAnswerTaken);
  EXPECT_EQ(set.Lookup("google.com")->source, "zone");
  EXPECT_FALSE(set.Lookup("free.com"));
  EXPECT_FALSE(set.Lookup("google.net"));
  EXPECT_NE(set.ZoneFor("free.com"), nullptr);
  EXPECT_EQ(set.ZoneFor("free.net"), nullptr);
  EXPECT_EQ(set.ZoneFor("a.free.com"), nullptr);
  EXPECT_EQ(set.KnownRegistered("com"), "example.com");
  EXPECT_EQ(set.KnownRegistered("net"), std::nullopt);
}

TEST_F(ZoneTest, ReadsGzipAndRelativeNames) {
  std::string error;
  auto zone = Load(WriteGz("com.zone.gz", kSoa + kZoneBody + kSoa), &error);
  ASSERT_TRUE(zone) << error;
  ExpectFixtureAnswers(*zone);

  const std::string relative =
      "$ORIGIN net.\n$TTL 3600\n"
      "@ IN SOA a.nic.net. host.nic.net. 7 1800 900 604800 86400\n"
      "  IN NS a.nic.net.\n"
      "relative 3600 IN NS ns1.relative.net.\n"
      "         3600 IN NS ns2.relative.net.\n"
      "absolute.net. IN 3600 NS ns1.example.\n"
      "sub.relative IN NS ns.example.\n"
      "@ IN SOA a.nic.net. host.nic.net. 7 1800 900 604800 86400\n";
  zone = Load(Write("net.zone", relative), &error);
  ASSERT_TRUE(zone) << error;
  EXPECT_EQ(zone->origin, "net");
  EXPECT_EQ(zone->index->Size(), 2u);
  EXPECT_TRUE(zone->index->Contains(std::string_view("relative.net")));
  EXPECT_TRUE(zone->index->Contains(std::string_view("absolute.net")));
}

// Inside quoted text ";" starts no comment and parentheses do not group
// lines; an escaped quote does not end the text. Read wrongly, a record
// swallows the lines after it or the file is refused.
TEST_F(ZoneTest, QuotedTextHidesCommentsAndParentheses) {
  const std::string body =
      "open.com. 3600 in txt \"unbalanced ( inside quotes\"\n"
      "one.com. 172800 in ns ns.one.net.\n"
      "escaped.com. 3600 in txt \"a \\\" ( ; still quoted\" ; a comment (with a parenthesis\n"
      "two.com. 172800 in ns ns.two.net.\n"
      "multi.com. 3600 in txt ( \"text with ) inside\"\n"
      "   \"more\" )\n"
      "three.com. 172800 in ns ns.three.net.\n";
  std::string error;
  auto zone = Load(Write("com.zone", kSoa + body + kSoa), &error);
  ASSERT_TRUE(zone) << error;
  EXPECT_EQ(zone->index->Size(), 3u);
  for (const char* name : {"one.com", "two.com", "three.com"}) {
    EXPECT_TRUE(zone->index->Contains(std::string_view(name))) << name;
  }
}

TEST_F(ZoneTest, DamagedFilesAreRefusedWithAReason) {
  const std::string whole = kSoa + kZoneBody + kSoa;
  std::string gz;
  {
    const std::string path = WriteGz("whole.gz", whole);
    std::ifstream in(path, std::ios::binary);
    gz.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(gz.size(), 40u);
  struct Case {
    std::string file;
    std::string text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"cut.zone", kSoa + kZoneBody, "cut short"},
      {"cut-line.zone", whole.substr(0, whole.size() - 10), "cut short"},
      {"cut.zone.gz", gz.substr(0, gz.size() - 30), "cut short"},
      {"crc.zone.gz", gz.substr(0, gz.size() - 8) + std::string(8, '\x55'), "damaged"},
      {"no-soa.zone", kZoneBody, "SOA"},
      {"soa-late.zone", kZoneBody + kSoa + kSoa, "SOA"},
      {"other-serial.zone", kSoa + kZoneBody + "com. 900 in soa a. b. 9 1 1 1 1\n", "serial"},
      {"include.zone", kSoa + "$INCLUDE /etc/passwd\n" + kSoa, "$INCLUDE"},
      {"empty.zone", "", "not a zone"},
      {"no-type.zone", kSoa + "orphan.com.\n" + kSoa, "without a type"},
      {"open-paren.zone", kSoa + "x.com. in ns ( a.\n", "cut short"},
      {"long-line.zone",
       kSoa + "x.com. in txt \"" + std::string(std::size_t{4} << 20, 'a') + "\"\n" + kSoa,
       "longer than 4 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    EXPECT_FALSE(Load(Write(c.file, c.text), &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(c.file), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(m_dir / (c.file + ".kestrune-index")));
  }

  std::string error;
  EXPECT_FALSE(Load((m_dir / "missing.zone").string(), &error));
  EXPECT_NE(error.find("missing.zone"), std::string::npos);
  EXPECT_FALSE(Load(m_dir.string(), &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos);
  const std::string fifo = (m_dir / "fifo.zone").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(Load(fifo, &error));  // must not block waiting for a writer
  EXPECT_NE(error.find("not a regular file"), std::string::npos);
}

TEST_F(ZoneTest, SavedIndexIsMappedUntilTheZoneChanges) {
  const std::string path = Write("com.zone", kSoa + kZoneBody + kSoa);
  auto built = Load(path);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->indexPath, path + ".kestrune-index");
  ASSERT_TRUE(fs::exists(built->indexPath));

  auto mapped = Load(path);
  ASSERT_TRUE(mapped);
  EXPECT_TRUE(mapped->fromSavedIndex);
  EXPECT_TRUE(mapped->index->FromFile());
  ExpectFixtureAnswers(*mapped);
  EXPECT_EQ(mapped->index->Info().samples, built->index->Info().samples);

  // A new version of the zone (another size and time) is read again.
  Write("com.zone", kSoa + kZoneBody + "added.com.\t172800\tin\tns\tns.added.net.\n" + kSoa);
  auto reread = Load(path);
  ASSERT_TRUE(reread);
  EXPECT_FALSE(reread->fromSavedIndex);
  EXPECT_TRUE(reread->index->Contains(std::string_view("added.com")));

  // A damaged index, in its header or in its table, is ignored and rebuilt,
  // never trusted.
  const auto tableStart =
      static_cast<std::streamoff>(fs::file_size(path + ".kestrune-index") - reread->index->Bytes());
  for (const std::streamoff at : {std::streamoff{20}, tableStart + 8}) {
    SCOPED_TRACE(at);
    {
      std::fstream index(path + ".kestrune-index", std::ios::in | std::ios::out | std::ios::binary);
      index.seekg(at);
      const char was = static_cast<char>(index.get());
      index.seekp(at);
      index.put(static_cast<char>(was ^ 0x10));
    }
    auto repaired = Load(path);
    ASSERT_TRUE(repaired);
    EXPECT_FALSE(repaired->fromSavedIndex);
    EXPECT_TRUE(repaired->index->Contains(std::string_view("added.com")));
    EXPECT_TRUE(Load(path)->fromSavedIndex);
  }
}

// An index saved in the earlier format (sorted hashes behind a radix
// directory) is rebuilt from the zone, never read as today's table.
TEST_F(ZoneTest, IndexOfAnEarlierFormatIsRebuilt) {
  const std::string path = Write("com.zone", kSoa + kZoneBody + kSoa);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  struct OldHeader {
    char magic[8] = {'K', 'S', 'T', 'Z', 'I', 'D', 'X', '1'};
    std::uint32_t version = 1;
    std::uint32_t bits = 1;
    std::uint64_t count = 0;
    std::uint64_t zoneSize = 0;
    std::int64_t zoneMtimeNs = 0;
    std::uint64_t serial = 1765800000;
    char origin[256] = "com";
    char samples[2048] = "example.com\n";
    std::uint64_t checksum = 0;
  } header;
  std::vector<std::uint64_t> hashes;
  for (const char* name : {"example.com", "google.com", "xn--fiq228c.com", "upper.com"}) {
    hashes.push_back(ZoneNameHash(name));
  }
  std::sort(hashes.begin(), hashes.end());
  header.count = hashes.size();
  header.zoneSize = static_cast<std::uint64_t>(info.st_size);
  header.zoneMtimeNs = std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  header.checksum = ZoneNameHash(
      std::string_view(reinterpret_cast<const char*>(&header), offsetof(OldHeader, checksum)));
  std::string file(4096 + 16, '\0');  // the header's page, then a directory of two buckets
  std::memcpy(file.data(), &header, sizeof header);
  const auto lower = static_cast<std::uint32_t>(
      std::count_if(hashes.begin(), hashes.end(), [](std::uint64_t h) { return h >> 63 == 0; }));
  const std::uint32_t directory[3] = {0, lower, static_cast<std::uint32_t>(hashes.size())};
  std::memcpy(file.data() + 4096, directory, sizeof directory);
  file.append(reinterpret_cast<const char*>(hashes.data()), hashes.size() * 8);
  Write("com.zone.kestrune-index", file);

  auto zone = Load(path);
  ASSERT_TRUE(zone);
  EXPECT_FALSE(zone->fromSavedIndex);
  ExpectFixtureAnswers(*zone);  // split.com too, which the old file lacked
  auto again = Load(path);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->fromSavedIndex);
  ExpectFixtureAnswers(*again);
}

TEST_F(ZoneTest, IndexGoesToTheCacheWhenItCannotSitBesideTheZone) {
  const std::string path = Write("com.zone", kSoa + kZoneBody + kSoa);
  fs::create_directory(path + ".kestrune-index");  // the rename over it fails
  auto built = Load(path);
  ASSERT_TRUE(built);
  EXPECT_EQ(fs::path(built->indexPath).parent_path(), m_dir / "cache");
  auto mapped = Load(path);
  ASSERT_TRUE(mapped);
  EXPECT_TRUE(mapped->fromSavedIndex);
  ExpectFixtureAnswers(*mapped);
}

TEST_F(ZoneTest, GeneratedZoneEveryNameFoundAbsentNamesNot) {
  constexpr std::uint64_t kNames = 100000;
  std::unordered_set<std::string> names;
  std::string text;
  test::ZoneGeneratorOptions options;
  options.names = kNames;
  options.seed = 7;
  test::GenerateZone(
      options, [&](std::string_view piece) { text += piece; },
      [&](std::string_view name) { names.emplace(name); });
  std::string error;
  auto zone = Load(Write("gen.zone", text), &error);
  ASSERT_TRUE(zone) << error;
  EXPECT_EQ(zone->index->Size(), names.size());
  // At most 12 bytes a name, directory included.
  EXPECT_LE(zone->index->Bytes(), 12 * names.size());
  std::size_t missing = 0;
  for (const std::string& name : names) missing += zone->index->Contains(name) ? 0 : 1;
  EXPECT_EQ(missing, 0u);

  // Absent names: drawn alike from another seed, minus the few that exist.
  test::NameDrawer other(99);
  std::size_t absent = 0;
  std::size_t claimed = 0;
  while (absent < 50000) {
    const std::string name = other.Label() + ".com";
    if (names.count(name)) continue;
    ++absent;
    claimed += zone->index->Contains(name) ? 1 : 0;
  }
  EXPECT_EQ(claimed, 0u);  // a 64-bit collision here would be a one in 10^8 event
  // Deeper delegations and glue owners are not names of the zone.
  EXPECT_FALSE(zone->index->Contains("sub." + *names.begin()));
}

// Small tables live on the heap, large ones in a mapping of their own: both
// must find every key and no neighbour of one.
TEST(ZoneIndex, BuildSaveOpenAgree) {
  test::TempDir dir("zone-index");
  for (const std::uint64_t n : {50000u, 400000u}) {
    SCOPED_TRACE(n);
    std::vector<std::uint64_t> hashes;
    for (std::uint64_t i = 0; i < n; ++i) hashes.push_back(ZoneNameHash(std::to_string(i)));
    hashes.push_back(hashes.front());  // a duplicate
    hashes.push_back(0);               // the smallest and largest hashes sit at the edges
    hashes.push_back(~std::uint64_t{0});
    ZoneIndex::Origin origin;
    origin.origin = "test";
    auto built = ZoneIndex::Build(hashes, origin);
    EXPECT_EQ(built->Size(), n + 2);
    EXPECT_LE(built->Bytes(), 12 * built->Size());
    const std::string path = (dir.Path() / "x.index").string();
    std::string error;
    ASSERT_TRUE(built->Save(path, &error)) << error;
    auto opened = ZoneIndex::Open(path, nullptr, &error);
    ASSERT_TRUE(opened) << error;
    EXPECT_TRUE(opened->FromFile());
    EXPECT_EQ(opened->Info().origin, "test");
    EXPECT_EQ(opened->Size(), n + 2);

    // The largest hash shares its key with the one below it (the safe direction).
    std::vector<std::uint64_t> keys;
    for (const std::uint64_t h : hashes) keys.push_back(ZoneIndex::Key(h));
    std::sort(keys.begin(), keys.end());
    auto present = [&](std::uint64_t h) {
      return std::binary_search(keys.begin(), keys.end(), ZoneIndex::Key(h));
    };
    std::size_t wrong = 0;
    auto check = [&](const ZoneIndex& index) {
      for (const std::uint64_t h : hashes) {
        wrong += index.Contains(h) ? 0 : 1;
        // Just beside a key: the values a scan meets at the edges of a run.
        for (const std::uint64_t near : {h - 1, h + 1}) {
          wrong += index.Contains(near) == present(near) ? 0 : 1;
        }
      }
      for (std::uint64_t i = n; i < n + 10000; ++i) {
        wrong += index.Contains(std::to_string(i)) ? 1 : 0;
      }
    };
    check(*built);
    check(*opened);  // a large one from the file's pages, or already from its copy
    EXPECT_TRUE(opened->WaitChecked());
    check(*opened);
    EXPECT_EQ(wrong, 0u);
    opened.reset();

    // Truncated index files are refused.
    const std::string cut = (dir.Path() / "cut.index").string();
    fs::copy_file(path, cut, fs::copy_options::overwrite_existing);
    fs::resize_file(cut, fs::file_size(cut) - 8);
    EXPECT_FALSE(ZoneIndex::Open(cut, nullptr, &error));
    // A changed byte in the table: a small table is refused at once, a large
    // one is found out by its check, which removes the file.
    {
      const auto middle = static_cast<std::streamoff>(fs::file_size(path) / 2);
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(middle);
      const char was = static_cast<char>(file.get());
      file.seekp(middle);
      file.put(static_cast<char>(was ^ 0x01));
    }
    auto damaged = ZoneIndex::Open(path, nullptr, &error);
    if (n < 100000) {
      EXPECT_FALSE(damaged);
    } else {
      ASSERT_TRUE(damaged) << error;
      EXPECT_FALSE(damaged->WaitChecked());
      EXPECT_FALSE(fs::exists(path));
    }
  }
  // An empty index answers "absent" without touching memory it does not have.
  auto empty = ZoneIndex::Build({}, ZoneIndex::Origin{});
  EXPECT_FALSE(empty->Contains(std::uint64_t{12345}));
  EXPECT_FALSE(empty->Contains(ZoneIndex::kEnd));
}

}  // namespace
}  // namespace kestrune
