// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkd/names/NameRules.h"
#include "checkd/names/PublicSuffix.h"
#include "platform/CodePage.h"

namespace kestrune {
namespace {

std::string Repeat(char c, std::size_t count) {
  return std::string(count, c);
}

// A name of exactly length bytes under .com, of labels no longer than 63 bytes.
std::string NameOfLength(std::size_t length) {
  std::string name = "com";
  while (name.size() + 64 < length) name = Repeat('a', 63) + "." + name;
  return Repeat('b', length - name.size() - 1) + "." + name;
}

TEST(NameRules, QueriedNamesTable) {
  ASSERT_EQ(NameOfLength(253).size(), 253u);
  ASSERT_EQ(NameOfLength(254).size(), 254u);
  struct Case {
    std::string query;  // code page 936, as the client sends it after percent-decoding
    bool valid;
    std::string expected;  // with valid: the normalised name; otherwise a piece of the rule
  };
  const std::vector<Case> cases = {
      {"abc.com", true, "abc.com"},
      {"ABC.Com", true, "abc.com"},
      {Utf8ToAnsi("中文.cn"), true, "xn--fiq228c.cn"},
      {Utf8ToAnsi("中文.CN"), true, "xn--fiq228c.cn"},
      {Utf8ToAnsi("中文。cn"), true, "xn--fiq228c.cn"},  // the ideographic full stop
      {"xn--fiq228c.cn", true, "xn--fiq228c.cn"},
      {Utf8ToAnsi("中国.中国"), true, "xn--fiqs8s.xn--fiqs8s"},
      {"abc.com.", true, "abc.com"},  // one trailing dot names the root
      {"abc.com..", false, "empty label"},
      {"a..com", false, "empty label"},
      {".com", false, "empty label"},
      {"", false, "empty name"},
      {".", false, "empty label"},
      {"-abc.com", false, "hyphen"},
      {"abc-.com", false, "hyphen"},
      {"a-b-c.com", true, "a-b-c.com"},
      {"123.com", true, "123.com"},
      {Repeat('a', 63) + ".com", true, Repeat('a', 63) + ".com"},
      {Repeat('a', 64) + ".com", false, "longer than 63"},
      {NameOfLength(253), true, NameOfLength(253)},
      {NameOfLength(254), false, "longer than 253"},
      {"has space.com", false, "a space"},
      {" net", false, "a space"},
      {"abc. net", false, "a space"},
      {"a_b.com", false, "\"_\""},
      {"abc.nosuchtld", false, "unknown TLD"},
      {"com", false, "TLD alone"},
      {"abc", false, "TLD alone"},
      {std::string("abc.com\0", 8), false, "0x00"},
      {"abc.com\r\n", false, "0x0D"},
      {"xn--zzzz.com", false, "internationalised"},  // not a valid punycode label
      {"\xFF\xFF.com", false, "internationalised"},  // not code page 936 text
      {"abc.test", true, "abc.test"},                // special use: valid, then reserved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("query: " + c.query);
    const NameCheck check = NormaliseQueryName(c.query);
    EXPECT_EQ(check.valid, c.valid) << check.rule;
    if (c.valid) {
      EXPECT_EQ(check.name, c.expected);
    } else {
      EXPECT_NE(check.rule.find(c.expected), std::string::npos) << check.rule;
    }
  }
}

TEST(NameRules, FileNamesAreUtf8) {
  EXPECT_EQ(NormaliseUtf8Name("中文.cn").name, "xn--fiq228c.cn");
  EXPECT_EQ(NormaliseUtf8Name("Bücher.DE").name, "xn--bcher-kva.de");
  EXPECT_FALSE(NormaliseUtf8Name("a b.com").valid);
}

TEST(NameRules, BundledTlds) {
  // The RDAP snapshot and the well-known country codes it lacks are both known.
  for (const char* tld : {"com", "net", "org", "cn", "io", "co", "de", "me", "ru", "jp", "eu", "au",
                          "us", "uk", "xn--fiqs8s", "test", "localhost"}) {
    EXPECT_TRUE(KnownTld(tld)) << tld;
  }
  for (const char* tld : {"", "registry", "c0m", "xn--", "#"}) EXPECT_FALSE(KnownTld(tld)) << tld;
  EXPECT_GT(KnownTldCount(), 1200u);
}

TEST(NameRules, RegistrablePartByThePublicSuffixList) {
  const std::string under = "it is under ";
  const std::string suffix = "it is a public suffix";
  const std::string arpa = "nothing under .arpa";
  struct Case {
    std::string query;  // code page 936, normalised first as the server does
    std::string rule;   // empty: registrable; otherwise a piece of the rule
    std::string found;  // the public suffix
  };
  const std::vector<Case> cases = {
      {"google.com", "", "com"},
      {"www.google.com", under + "google.com, which is the name that can be registered", "com"},
      {"mail.google.com", under + "google.com,", "com"},
      {"a.b.c.google.com", under + "google.com,", "com"},
      {"www.nic.com", under + "nic.com,", "com"},
      // Second-level suffixes: a name is one label below them, never the suffix itself.
      {"abc.com.cn", "", "com.cn"},
      {"com.cn", suffix, "com.cn"},
      {"abc.co.uk", "", "co.uk"},
      {"co.uk", suffix, "co.uk"},
      {"www.abc.co.uk", under + "abc.co.uk,", "co.uk"},
      {"com.com", "", "com"},  // a suffix's labels elsewhere in a name change nothing
      // Rules the list writes in U-labels match the A-labels of queries.
      {Utf8ToAnsi("公司.cn"), suffix, "xn--55qx5d.cn"},
      {Utf8ToAnsi("中文.公司.cn"), "", "xn--55qx5d.cn"},
      {"xn--fiq228c.xn--55qx5d.cn", "", "xn--55qx5d.cn"},
      {Utf8ToAnsi("www.中文.公司.cn"), under + "xn--fiq228c.xn--55qx5d.cn,", "xn--55qx5d.cn"},
      {Utf8ToAnsi("公司.香港"), suffix, "xn--55qx5d.xn--j6w193g"},
      // "*.ck" makes every name under .ck a suffix, except "!www.ck".
      {"abc.ck", suffix, "abc.ck"},
      {"shop.abc.ck", "", "abc.ck"},
      {"www.shop.abc.ck", under + "shop.abc.ck,", "abc.ck"},
      {"www.ck", "", "ck"},
      {"a.www.ck", under + "www.ck,", "ck"},
      {"x.kawasaki.jp", suffix, "x.kawasaki.jp"},
      {"y.x.kawasaki.jp", "", "x.kawasaki.jp"},
      {"city.kawasaki.jp", "", "kawasaki.jp"},
      {"www.city.kawasaki.jp", under + "city.kawasaki.jp,", "kawasaki.jp"},
      // A TLD the list does not name: one label below it.
      {"abc.test", "", "test"},
      {"www.abc.test", under + "abc.test,", "test"},
      // Nothing under .arpa, although the list names arpa like any TLD.
      {"abc.arpa", arpa, "arpa"},
      {"4.3.2.1.in-addr.arpa", arpa, "in-addr.arpa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("query: " + c.query);
    const NameCheck name = NormaliseQueryName(c.query);
    ASSERT_TRUE(name.valid) << name.rule;
    EXPECT_EQ(PublicSuffixOf(name.name), c.found);
    const RegistrableCheck check = CheckRegistrable(name.name);
    EXPECT_EQ(check.registrable, c.rule.empty()) << check.rule;
    if (c.rule.empty()) {
      EXPECT_EQ(check.rule, "");
    } else {
      EXPECT_NE(check.rule.find(c.rule), std::string::npos) << check.rule;
    }
  }
}

TEST(NameRules, PercentDecode) {
  EXPECT_EQ(PercentDecode("%61bc.c%4Fm"), "abc.cOm");
  EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
  EXPECT_EQ(PercentDecode("%D6%D0%CE%C4.cn"), Utf8ToAnsi("中文.cn"));
}

}  // namespace
}  // namespace kestrune
