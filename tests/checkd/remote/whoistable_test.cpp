// SPDX-License-Identifier: GPL-3.0-or-later
// The WHOIS servers' table, read against replies in each registry's shape:
// the files in fixtures/whois hold one reply each: which texts a reply
// carries, and what the service reads in it.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checkd/sources/NotFoundTemplate.h"
#include "checkd/sources/Rdap.h"
#include "checkd/sources/Whois.h"

namespace kestrune {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ContainsAnyOf(const std::string& lowerText, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (lowerText.find(Lower(text)) != std::string::npos) return true;
  }
  return false;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string ReadFixture(const std::string& file) {
  std::ifstream in(std::string(KESTRUNE_WHOIS_FIXTURES) + "/" + file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Entries with no TLD of their own: kept only for a servers-file line's
// patterns=. Listed so that an entry cannot lose its TLDs unnoticed.
const std::set<std::string> kPatternsOnly = {"whois.verisign-grs.com"};

TEST(WhoisTableTest, EveryEntryIsWholeAndServesOnlyTldsWithoutRdap) {
  RdapDirectory rdap;
  std::string error;
  ASSERT_TRUE(rdap.LoadBootstrap(BundledRdapBootstrap(), &error)) << error;
  WhoisDirectory directory;
  std::map<std::string, std::string> servedBy;

  for (const WhoisPatterns& entry : WhoisPatternTable()) {
    SCOPED_TRACE(entry.host);
    // Looked up by its lower-case host, so the host must be lower-case and
    // appear once.
    EXPECT_FALSE(entry.host.empty());
    EXPECT_EQ(entry.host, Lower(entry.host));
    EXPECT_EQ(FindWhoisPatterns(entry.host), &entry);
    EXPECT_FALSE(entry.notFound.empty());
    EXPECT_FALSE(entry.found.empty());
    // A server waits for the end of the line before it answers.
    EXPECT_TRUE(entry.querySuffix.ends_with("\r\n"));
    EXPECT_EQ(entry.queryPrefix.find_first_of("\r\n"), std::string::npos);

    // An empty text matches nothing, and a text inside one of another kind
    // makes every reply with the longer one carry both.
    const std::vector<const std::vector<std::string>*> kinds = {&entry.notFound, &entry.found,
                                                                &entry.limit, &entry.reserved};
    for (std::size_t a = 0; a < kinds.size(); ++a) {
      for (const std::string& text : *kinds[a]) {
        EXPECT_FALSE(text.empty());
        for (std::size_t b = 0; b < kinds.size(); ++b) {
          if (a == b) continue;
          for (const std::string& other : *kinds[b]) {
            EXPECT_TRUE(Lower(other).find(Lower(text)) == std::string::npos)
                << "\"" << text << "\" is inside \"" << other << "\"";
          }
        }
      }
    }

    EXPECT_EQ(entry.tlds.empty(), kPatternsOnly.count(entry.host) == 1);
    for (const std::string& tld : entry.tlds) {
      SCOPED_TRACE(tld);
      EXPECT_EQ(tld, Lower(tld));
      EXPECT_FALSE(tld.empty() || tld.front() == '.' || tld.back() == '.');
      auto [it, fresh] = servedBy.emplace(tld, entry.host);
      EXPECT_TRUE(fresh) << "also served by " << it->second;
      EXPECT_FALSE(rdap.Find("example." + tld)) << "has an RDAP server";
      auto server = directory.Find("example." + tld);
      ASSERT_TRUE(server);
      EXPECT_EQ(server->patterns, &entry);
      EXPECT_EQ(server->host, entry.host);
    }
  }
}

TEST(WhoisTableTest, RegistryRepliesCarryTheirServersTexts) {
  enum class Says { kNotFound, kFound, kReserved };
  struct Fixture {
    const char* file;
    const char* name;  // the name asked about
    const char* host;  // the server that answers for it
    Says says;
  };
  const Fixture fixtures[] = {
      {"io-not-found-2022.txt", "u34jedzcq.io", "whois.nic.io", Says::kNotFound},
      {"io-not-found-old.txt", "u34jedzcq.io", "whois.nic.io", Says::kNotFound},
      {"io-found-2022.txt", "heldname.io", "whois.nic.io", Says::kFound},
      {"me-not-found-2022.txt", "u34jedzcq.me", "whois.nic.me", Says::kNotFound},
      {"me-not-found-bare.txt", "u34jedzcq.me", "whois.nic.me", Says::kNotFound},
      {"me-found-2022.txt", "heldname.me", "whois.nic.me", Says::kFound},
      {"co-not-found-old.txt", "u34jedzcq.co", "whois.registry.co", Says::kNotFound},
      {"co-not-found.txt", "u34jedzcq.co", "whois.registry.co", Says::kNotFound},
      {"us-not-found-old.txt", "u34jedzcq.us", "whois.nic.us", Says::kNotFound},
      {"au-not-found-old.txt", "u34jedzcq.com.au", "whois.auda.org.au", Says::kNotFound},
      {"au-not-found.txt", "u34jedzcq.com.au", "whois.auda.org.au", Says::kNotFound},
      {"au-found.txt", "heldname.com.au", "whois.auda.org.au", Says::kFound},
      {"cn-not-found.txt", "u34jedzcq.cn", "whois.cnnic.cn", Says::kNotFound},
      {"cn-found.txt", "heldname.cn", "whois.cnnic.cn", Says::kFound},
      {"cn-reserved-prohibited.txt", "forbidden.cn", "whois.cnnic.cn", Says::kReserved},
      {"cn-reserved-list.txt", "reserved.cn", "whois.cnnic.cn", Says::kReserved},
      {"de-not-found.txt", "u34jedzcq.de", "whois.denic.de", Says::kNotFound},
      {"de-found.txt", "heldname.de", "whois.denic.de", Says::kFound},
      {"it-not-found.txt", "u34jedzcq.it", "whois.nic.it", Says::kNotFound},
      {"it-found.txt", "heldname.it", "whois.nic.it", Says::kFound},
      {"be-not-found.txt", "u34jedzcq.be", "whois.dns.be", Says::kNotFound},
      {"be-found.txt", "heldname.be", "whois.dns.be", Says::kFound},
      {"se-not-found.txt", "u34jedzcq.se", "whois.iis.se", Says::kNotFound},
      {"se-found.txt", "heldname.se", "whois.iis.se", Says::kFound},
      {"nz-not-found-legacy.txt", "u34jedzcq.co.nz", "whois.irs.net.nz", Says::kNotFound},
      {"nz-found-legacy.txt", "heldname.co.nz", "whois.irs.net.nz", Says::kFound},
      {"nz-reserved-legacy.txt", "gov.nz", "whois.irs.net.nz", Says::kReserved},
      {"kr-not-found.txt", "u34jedzcq.kr", "whois.kr", Says::kNotFound},
      {"kr-found.txt", "heldname.co.kr", "whois.kr", Says::kFound},
      {"sk-not-found.txt", "u34jedzcq.sk", "whois.sk-nic.sk", Says::kNotFound},
      {"sk-found.txt", "heldname.sk", "whois.sk-nic.sk", Says::kFound},
      {"sg-not-found.txt", "u34jedzcq.com.sg", "whois.sgnic.sg", Says::kNotFound},
      {"sg-found.txt", "heldname.com.sg", "whois.sgnic.sg", Says::kFound},
  };

  WhoisDirectory directory;
  std::set<std::string> listed;
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.file);
    listed.insert(fixture.file);
    const std::string raw = ReadFixture(fixture.file);
    ASSERT_FALSE(raw.empty()) << "missing or empty fixture";
    const std::string text = Lower(raw);

    const WhoisPatterns* entry = FindWhoisPatterns(fixture.host);
    ASSERT_NE(entry, nullptr);
    auto server = directory.Find(fixture.name);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->host, fixture.host);
    EXPECT_EQ(server->patterns, entry);

    const bool notFound = ContainsAnyOf(text, entry->notFound);
    const bool found = ContainsAnyOf(text, entry->found);
    const bool reserved = ContainsAnyOf(text, entry->reserved);
    switch (fixture.says) {
      case Says::kNotFound:
        EXPECT_TRUE(notFound);
        EXPECT_FALSE(found);
        EXPECT_FALSE(reserved);
        // The server's shortest real reply must not be taken for a refusal.
        EXPECT_GE(raw.size(), entry->minReply);
        break;
      case Says::kFound:
        EXPECT_TRUE(found);
        EXPECT_FALSE(notFound);
        EXPECT_FALSE(reserved);
        break;
      case Says::kReserved:
        EXPECT_TRUE(reserved);
        EXPECT_FALSE(found);
        break;
    }
    // A server's own limit texts never turn up in an ordinary answer.
    EXPECT_FALSE(ContainsAnyOf(text, entry->limit));

    // What the service reads in it. A not-found reply is the same reply the
    // server gives its canary's random name, so its shape must not depend on
    // the name (which may be echoed in upper case).
    const WhoisVerdict verdict =
        ClassifyWhoisReply({WhoisReply::Transport::kComplete, raw}, *entry, fixture.name);
    switch (fixture.says) {
      case Says::kNotFound: {
        EXPECT_EQ(verdict.kind, WhoisVerdict::Kind::kNotFound) << verdict.reason;
        EXPECT_FALSE(verdict.reservedWording);
        const std::string random =
            "qwhzkvmrtplsdnbxcyfgjaeuoiqwer" +
            std::string(fixture.name).substr(std::string(fixture.name).find('.'));
        std::string asRandom = raw;
        const std::string label = "u34jedzcq";
        for (std::string upper : {label, Upper(label)}) {
          for (std::size_t at; (at = asRandom.find(upper)) != std::string::npos;) {
            asRandom.replace(at, upper.size(),
                             upper == label ? random.substr(0, 30) : Upper(random.substr(0, 30)));
          }
        }
        EXPECT_EQ(NotFoundShape(raw, fixture.name), NotFoundShape(asRandom, random));
        break;
      }
      case Says::kFound:
        EXPECT_EQ(verdict.kind, WhoisVerdict::Kind::kFound) << verdict.reason;
        break;
      case Says::kReserved:
        EXPECT_TRUE(verdict.kind == WhoisVerdict::Kind::kReserved ||
                    (verdict.kind == WhoisVerdict::Kind::kNotFound && verdict.reservedWording))
            << verdict.reason;
        break;
    }
  }

  // A fixture left out of the list above would prove nothing.
  for (const auto& file : std::filesystem::directory_iterator(KESTRUNE_WHOIS_FIXTURES)) {
    EXPECT_TRUE(listed.count(file.path().filename().string()))
        << file.path().filename() << " is not read by this test";
  }
}

}  // namespace
}  // namespace kestrune
