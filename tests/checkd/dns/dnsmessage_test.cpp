// SPDX-License-Identifier: GPL-3.0-or-later
// The DNS wire format: DS questions, and replies read as the outside input
// they are (hand-built bytes, hostile ones included), and the server
// addresses the options name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkd/dns/DnsAddress.h"
#include "checkd/dns/DnsMessage.h"

namespace kestrune::dns {
namespace {

// Builds DNS messages byte by byte and checks how they are parsed, judged and written. U16,
// Question, Record and Reply nest into a whole reply. ParseReply checks that reply against the id
// and name that were asked and fills a summary, which JudgeReply then turns into a verdict.
// Parsing and judging are tested apart, so a well-formed SERVFAIL parses without error and fails
// only when judged. The remaining tests check the bytes of an outgoing query, the length limits on
// names, and the text forms of server addresses.
constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kQr = 0x8000;
constexpr std::uint16_t kAa = 0x0400;
constexpr std::uint16_t kTc = 0x0200;

// Network byte order: 0x1234 becomes the bytes 12 34. The braces build the string from two chars,
// so a zero byte is kept rather than ending it.
std::string U16(unsigned value) {
  return {static_cast<char>((value >> 8) & 0xff), static_cast<char>(value & 0xff)};
}

std::string Question(const std::string& name, unsigned type = kTypeDs) {
  return EncodeName(name) + U16(type) + U16(kClassIn);
}

// owner: wire form (a name, or a compression pointer).
std::string Record(const std::string& owner, unsigned type, const std::string& rdata,
                   unsigned klass = kClassIn, std::uint32_t ttl = 300) {
  // The 32-bit TTL goes out as two halves, high first: 300 is 0 then 300. The length field is
  // taken from rdata, so a record built here is consistent until a test cuts or patches it.
  return owner + U16(type) + U16(klass) + U16(ttl >> 16) + U16(ttl & 0xffff) +
         U16(static_cast<unsigned>(rdata.size())) + rdata;
}

// The counts come from the vectors, but the question count is fixed at 1 even if the question
// passed in is cut short. The header takes 12 bytes, so the question starts at offset 12, which
// the compression pointers in the tests rely on.
std::string Reply(unsigned flags, const std::string& question,
                  const std::vector<std::string>& answer,
                  const std::vector<std::string>& authority = {},
                  const std::vector<std::string>& additional = {}, unsigned id = kId) {
  std::string bytes = U16(id) + U16(flags) + U16(1) + U16(static_cast<unsigned>(answer.size())) +
                      U16(static_cast<unsigned>(authority.size())) +
                      U16(static_cast<unsigned>(additional.size())) + question;
  // Records carry no section marker: a reader tells sections apart by the header's counts alone,
  // so this order must match theirs.
  for (const auto* section : {&answer, &authority, &additional}) {
    for (const std::string& record : *section) bytes += record;
  }
  return bytes;
}

const std::string kName = "abc.test";
// The data of this record and of kDs is filler; the tests rely on owner and type.
const std::string kSoa = Record(EncodeName("test"), kTypeSoa, std::string(22, '\1'));
const std::string kNs = Record(EncodeName("abc.test"), kTypeNs, EncodeName("ns1.abc.test"));
const std::string kDs = Record(EncodeName("abc.test"), kTypeDs, std::string(24, '\7'));
// An EDNS record; ttl's top byte is the upper part of the reply code.
std::string Opt(std::uint32_t ttl = 0) {
  // An OPT record reuses the class field for the payload size, here 1232. Its owner is the root, a
  // single zero byte, which needs the counted constructor because a "\0" literal would convert to
  // an empty string.
  return Record(std::string(1, '\0'), kTypeOpt, "", 1232, ttl);
}

TEST(DnsMessageTest, ReadsRepliesAsTheParentZoneOrAResolverMeansThem) {
  const std::string q = Question(kName);
  struct Case {
    const char* what;
    std::string reply;
    ReplyKind fromZoneServer;  // root mode: AA required
    ReplyKind fromResolver;    // forward mode
  };
  using K = ReplyKind;
  // The two columns differ only for NODATA and NXDOMAIN without AA, which a resolver may send but
  // a zone's own server may not. A referral also has code 0 and no answers; its NS record in place
  // of the SOA tells it from NODATA. In the BADVERS row, Opt(1u << 24) supplies an upper part of
  // 1, so the full code is 1 * 16 + 0 = 16, although the header alone says NOERROR.
  const Case cases[] = {
      {"authoritative NODATA", Reply(kQr | kAa, q, {}, {kSoa}), K::kDelegated, K::kDelegated},
      {"authoritative DS", Reply(kQr | kAa, q, {kDs}), K::kDelegated, K::kDelegated},
      {"authoritative NXDOMAIN", Reply(kQr | kAa | kRcodeNxDomain, q, {}, {kSoa}), K::kNotDelegated,
       K::kNotDelegated},
      {"a referral", Reply(kQr, q, {}, {kNs}), K::kFailed, K::kFailed},
      {"NODATA without AA", Reply(kQr, q, {}, {kSoa}), K::kFailed, K::kDelegated},
      {"NXDOMAIN without AA", Reply(kQr | kRcodeNxDomain, q, {}, {kSoa}), K::kFailed,
       K::kNotDelegated},
      {"SERVFAIL", Reply(kQr | kRcodeServFail, q, {}), K::kFailed, K::kFailed},
      {"REFUSED", Reply(kQr | kRcodeRefused, q, {}), K::kFailed, K::kFailed},
      {"truncated", Reply(kQr | kAa | kTc, q, {}), K::kFailed, K::kFailed},
      {"extended code BADVERS", Reply(kQr | kAa, q, {}, {kSoa}, {Opt(1u << 24)}), K::kFailed,
       K::kFailed},
      {"EDNS record, code 0", Reply(kQr | kAa, q, {kDs}, {}, {Opt()}), K::kDelegated,
       K::kDelegated},
      {"question echoed in upper case", Reply(kQr | kAa, Question("ABC.Test"), {kDs}),
       K::kDelegated, K::kDelegated},
      {"owner compressed to the question", Reply(kQr | kAa, q, {Record("\xc0\x0c", kTypeDs, "x")}),
       K::kDelegated, K::kDelegated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReplySummary summary = ParseReply(c.reply, kId, kName);
    ASSERT_TRUE(summary.ok) << summary.error;
    EXPECT_EQ(JudgeReply(summary, true).kind, c.fromZoneServer);
    EXPECT_EQ(JudgeReply(summary, false).kind, c.fromResolver);
  }
}

TEST(DnsMessageTest, RefusesRepliesThatAreNotOursOrNotWellFormed) {
  const std::string q = Question(kName);
  std::string manyAnswers = Reply(kQr | kAa, q, {kDs});
  manyAnswers[6] = '\xff';  // claims 65,280 more answers than it holds
  // Bytes 6 and 7 are the answer count, now 65,535 with one record present.
  manyAnswers[7] = '\xff';
  struct Case {
    const char* what;
    std::string reply;
    bool ours;  // the id and question are ours; the rest is broken
  };
  // The rows with false break the header or question, so the reply can't be tied to the query; the
  // rows with true break only what follows. The question for abc.test takes 10 + 4 bytes, so the
  // first record starts at 12 + 14 = 26, or 0x1a: the pointer c0 1a there points to itself. The
  // pointer c3 ff means offset 1023, far beyond the message.
  const Case cases[] = {
      {"empty", "", false},
      {"header cut short", Reply(kQr, q, {}).substr(0, 11), false},
      {"another id", Reply(kQr | kAa, q, {kDs}, {}, {}, kId + 1), false},
      {"a query, not a reply", Reply(kAa, q, {kDs}), false},
      {"another opcode", Reply(kQr | kAa | 0x2800, q, {kDs}), false},
      {"another name", Reply(kQr | kAa, Question("abd.test"), {kDs}), false},
      {"another type", Reply(kQr | kAa, Question(kName, kTypeNs), {kDs}), false},
      {"question cut short", Reply(kQr | kAa, q.substr(0, 5), {}), false},
      {"compression loop", Reply(kQr | kAa, q, {Record("\xc0\x1a", kTypeDs, "x")}), true},
      {"pointer past the end", Reply(kQr | kAa, q, {Record("\xc3\xff", kTypeDs, "x")}), true},
      {"obsolete label type", Reply(kQr | kAa, q, {Record("\x41x", kTypeDs, "x")}), true},
      {"data past the end", Reply(kQr | kAa, q, {kDs}).substr(0, 40), true},
      {"counts beyond the bytes", manyAnswers, true},
      {"two EDNS records", Reply(kQr | kAa, q, {}, {kSoa}, {Opt(), Opt()}), true},
      {"EDNS record not owned by the root",
       Reply(kQr | kAa, q, {}, {}, {Record(EncodeName("x"), kTypeOpt, "")}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReplySummary summary = ParseReply(c.reply, kId, kName);
    EXPECT_FALSE(summary.ok);
    EXPECT_EQ(summary.ours, c.ours);
    EXPECT_FALSE(summary.error.empty());
    // Judged by the looser resolver rule, so the failure can't come from a missing AA.
    EXPECT_EQ(JudgeReply(summary, false).kind, ReplyKind::kFailed);
  }
}

TEST(DnsMessageTest, AsksForDsWithoutSignaturesAndRecursionOnlyOfAResolver) {
  for (bool recursion : {false, true}) {
    const std::string query = BuildDsQuery("ABC.test", 0xbeef, recursion);
    // Header, name, type and class, then an empty OPT record: 1 owner + 2 type + 2 class + 4 TTL +
    // 2 length = 11.
    ASSERT_EQ(query.size(), 12u + 10 + 4 + 11);
    EXPECT_EQ(query.substr(0, 2), "\xbe\xef");
    // 0x0100 is the RD bit, the only flag that may be set.
    EXPECT_EQ(query.substr(2, 2), recursion ? U16(0x0100) : U16(0));
    EXPECT_EQ(query.substr(4, 8), U16(1) + U16(0) + U16(0) + U16(1));
    // The name was given as ABC.test, so this also pins that it is sent in lower case.
    EXPECT_EQ(query.substr(12, 14), Question("abc.test"));
    // EDNS: payload 1232, extended code, version and the DO bit all zero.
    EXPECT_EQ(query.substr(26),
              std::string(1, '\0') + U16(kTypeOpt) + U16(1232) + U16(0) + U16(0) + U16(0));
  }
  // Labels of 63, 63, 63 and 61 plus three dots make 253 characters. On the wire each label gains
  // a length byte and the root adds one: 64 + 64 + 64 + 62 + 1 = 255, the protocol's limit.
  const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                              std::string(63, 'c') + "." + std::string(61, 'd');
  ASSERT_EQ(longest.size(), 253u);
  EXPECT_EQ(EncodeName(longest).size(), 255u);
  // Adding "e" gives a last label of 62, which is legal, so that row fails on total length alone.
  // A trailing dot is refused too, even though it is common notation for a full name.
  for (const std::string& bad :
       {std::string(), std::string("a..b"), std::string(".a"), std::string("a."),
        std::string(64, 'a') + ".test", longest + "e"}) {
    EXPECT_EQ(EncodeName(bad), "") << bad;
    EXPECT_EQ(BuildDsQuery(bad, 1, false), "") << bad;
  }
}

TEST(DnsAddressTest, ReadsAddressesWithAndWithoutPortsAndNamesThemAsRatesAreKeyed) {
  struct Case {
    const char* text;
    const char* described;  // nullptr: refused
    bool loopback;
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1", false},
      {"192.0.2.1:53", "192.0.2.1", false},
      {"127.0.0.1:5353", "127.0.0.1:5353", true},
      {"127.9.9.9", "127.9.9.9", true},
      {"2001:db8::1", "2001:db8::1", false},
      {"[2001:db8::1]:5353", "[2001:db8::1]:5353", false},
      {"[::1]", "::1", true},
      {"", nullptr, false},
      {"192.0.2.1:", nullptr, false},
      {"192.0.2.1:0", nullptr, false},
      {"192.0.2.1:65536", nullptr, false},
      {"192.0.2.1:53x", nullptr, false},
      {"ns.example", nullptr, false},
      {"[::1", nullptr, false},
      {"[::1]53", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<DnsAddress> address = ParseDnsAddress(c.text);
    ASSERT_EQ(address.has_value(), c.described != nullptr);
    // A refused text has no address to describe; the assertion above has already confirmed that
    // refusal was expected.
    if (!address) continue;
    EXPECT_EQ(address->Describe(), c.described);
    EXPECT_EQ(address->IsLoopback(), c.loopback);
  }
}

}  // namespace
}  // namespace kestrune::dns
