#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkd/names/NameRules.h"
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

TEST(NameRules, PercentDecode) {
  EXPECT_EQ(PercentDecode("%61bc.c%4Fm"), "abc.cOm");
  EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
  EXPECT_EQ(PercentDecode("%D6%D0%CE%C4.cn"), Utf8ToAnsi("中文.cn"));
}

}  // namespace
}  // namespace kestrune
