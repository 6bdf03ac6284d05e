// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/dns/DnsMessage.h"

#include <array>
#include <cstddef>

namespace kestrune::dns {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxNameLength = 255;
// Compression pointers followed while reading one name: a name has at most
// 127 labels, so more jumps than that can only be a loop.
constexpr int kMaxJumps = 128;
// Records read from one reply. A record takes at least 11 bytes, so a UDP
// reply cannot hold more than a few thousand; the cap keeps the work bounded
// whatever the counts in the header claim.
constexpr int kMaxRecords = 4096;

constexpr std::uint16_t kFlagQr = 0x8000;
constexpr std::uint16_t kFlagAa = 0x0400;
constexpr std::uint16_t kFlagTc = 0x0200;
constexpr std::uint16_t kFlagRd = 0x0100;

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

void PutU16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xff));
}

// A reader over the reply that never steps outside it.
class Reader {
 public:
  explicit Reader(std::string_view data) : m_data(data) {}

  std::size_t Size() const { return m_data.size(); }

  bool U16(std::size_t at, std::uint16_t* value) const {
    if (at + 2 > m_data.size()) return false;
    *value = static_cast<std::uint16_t>((Byte(at) << 8) | Byte(at + 1));
    return true;
  }
  bool U32(std::size_t at, std::uint32_t* value) const {
    std::uint16_t high = 0;
    std::uint16_t low = 0;
    if (!U16(at, &high) || !U16(at + 2, &low)) return false;
    *value = (static_cast<std::uint32_t>(high) << 16) | low;
    return true;
  }

  // Reads the name at *at (labels and compression pointers) into out, lower
  // case, dot-separated, no final dot ("" for the root). *at moves past the
  // name as it is written there.
  bool Name(std::size_t* at, std::string* out) const {
    out->clear();
    std::size_t position = *at;
    std::size_t wireLength = 1;
    bool jumped = false;
    for (int jumps = 0; jumps <= kMaxJumps;) {
      if (position >= m_data.size()) return false;
      const unsigned length = Byte(position);
      if ((length & 0xc0) == 0xc0) {
        if (position + 1 >= m_data.size()) return false;
        if (!jumped) *at = position + 2;
        jumped = true;
        position = ((length & 0x3f) << 8) | Byte(position + 1);
        ++jumps;
        continue;
      }
      if ((length & 0xc0) != 0) return false;  // the obsolete label types
      if (length == 0) {
        if (!jumped) *at = position + 1;
        return true;
      }
      wireLength += length + 1;
      if (wireLength > kMaxNameLength || position + 1 + length > m_data.size()) return false;
      if (!out->empty()) out->push_back('.');
      for (std::size_t i = 0; i < length; ++i) out->push_back(Lower(m_data[position + 1 + i]));
      position += 1 + length;
    }
    return false;
  }

 private:
  unsigned Byte(std::size_t at) const { return static_cast<unsigned char>(m_data[at]); }
  std::string_view m_data;
};

bool SameName(std::string_view read, std::string_view asked) {
  if (read.size() != asked.size()) return false;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i] != Lower(asked[i])) return false;
  }
  return true;
}

ReplySummary Refused(std::string why, bool ours = false) {
  ReplySummary summary;
  summary.error = std::move(why);
  summary.ours = ours;
  return summary;
}

// Reads the question section; it must be our question.
bool ReadQuestion(const Reader& reader, std::size_t* at, std::string_view name, std::string* why) {
  std::string owner;
  std::uint16_t type = 0;
  std::uint16_t klass = 0;
  if (!reader.Name(at, &owner) || !reader.U16(*at, &type) || !reader.U16(*at + 2, &klass)) {
    *why = "malformed question";
    return false;
  }
  *at += 4;
  if (!SameName(owner, name) || type != kTypeDs || klass != kClassIn) {
    *why = "reply to another question";
    return false;
  }
  return true;
}

enum class Section { kAnswer, kAuthority, kAdditional };

// Reads one record at *at and notes what it says in summary.
bool ReadRecord(const Reader& reader, std::size_t* at, Section section, std::string_view name,
                ReplySummary* summary, int* optRecords) {
  std::string owner;
  std::uint16_t type = 0;
  std::uint16_t klass = 0;
  std::uint32_t ttl = 0;
  std::uint16_t length = 0;
  if (!reader.Name(at, &owner) || !reader.U16(*at, &type) || !reader.U16(*at + 2, &klass) ||
      !reader.U32(*at + 4, &ttl) || !reader.U16(*at + 8, &length)) {
    return false;
  }
  *at += 10;
  if (length > reader.Size() - *at) return false;
  *at += length;
  switch (section) {
    case Section::kAnswer:
      if (SameName(owner, name)) {
        ++summary->answers;
        if (type == kTypeDs) ++summary->dsRecords;
      }
      break;
    case Section::kAuthority:
      if (type == kTypeSoa) summary->authoritySoa = true;
      if (type == kTypeNs) summary->authorityNs = true;
      break;
    case Section::kAdditional:
      if (type == kTypeOpt) {
        // One EDNS record at most, owned by the root; its TTL's top byte
        // holds the upper eight bits of the reply code.
        if (++*optRecords > 1 || !owner.empty()) return false;
        summary->rcode |= static_cast<int>(ttl >> 24) << 4;
      }
      break;
  }
  return true;
}

}  // namespace

std::string EncodeName(std::string_view name) {
  std::string wire;
  if (name.empty() || name.size() + 2 > kMaxNameLength) return {};
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    const std::size_t length = dot - start;
    if (length == 0 || length > 63) return {};
    wire.push_back(static_cast<char>(length));
    for (std::size_t i = start; i < dot; ++i) wire.push_back(Lower(name[i]));
    start = dot + 1;
  }
  wire.push_back('\0');
  return wire;
}

std::string BuildDsQuery(std::string_view name, std::uint16_t id, bool recursionDesired) {
  const std::string wireName = EncodeName(name);
  if (wireName.empty()) return {};
  std::string query;
  query.reserve(kHeaderSize + wireName.size() + 4 + 11);
  PutU16(query, id);
  PutU16(query, recursionDesired ? kFlagRd : 0);
  PutU16(query, 1);  // one question
  PutU16(query, 0);
  PutU16(query, 0);
  PutU16(query, 1);  // the EDNS record
  query += wireName;
  PutU16(query, kTypeDs);
  PutU16(query, kClassIn);
  // EDNS(0): owner the root, type OPT, class the payload size, TTL 0 (no
  // extended code, version 0, DO clear), no options.
  query.push_back('\0');
  PutU16(query, kTypeOpt);
  PutU16(query, kUdpPayload);
  PutU16(query, 0);
  PutU16(query, 0);
  PutU16(query, 0);
  return query;
}

ReplySummary ParseReply(std::string_view reply, std::uint16_t id, std::string_view name) {
  const Reader reader(reply);
  std::array<std::uint16_t, 6> header{};
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (!reader.U16(i * 2, &header[i])) return Refused("reply too short");
  }
  const std::uint16_t flags = header[1];
  if (header[0] != id) return Refused("reply with another id");
  if ((flags & kFlagQr) == 0) return Refused("not a reply");
  if (((flags >> 11) & 0xf) != 0) return Refused("reply to another kind of query");
  if (header[2] != 1) return Refused("reply without our question");

  ReplySummary summary;
  summary.rcode = flags & 0xf;
  summary.authoritative = (flags & kFlagAa) != 0;
  summary.truncated = (flags & kFlagTc) != 0;
  std::size_t at = kHeaderSize;
  if (!ReadQuestion(reader, &at, name, &summary.error)) return Refused(summary.error);
  summary.ours = true;
  // A truncated reply is judged by its header alone: its records may be cut.
  if (summary.truncated) {
    summary.ok = true;
    return summary;
  }
  const Section sections[] = {Section::kAnswer, Section::kAuthority, Section::kAdditional};
  int read = 0;
  int optRecords = 0;
  for (int s = 0; s < 3; ++s) {
    for (int i = 0; i < header[3 + s]; ++i) {
      if (++read > kMaxRecords ||
          !ReadRecord(reader, &at, sections[s], name, &summary, &optRecords)) {
        return Refused("malformed record", true);
      }
    }
  }
  summary.ok = true;
  return summary;
}

JudgedReply JudgeReply(const ReplySummary& reply, bool authoritativeRequired) {
  if (!reply.ok) return {ReplyKind::kFailed, reply.error};
  if (reply.truncated) return {ReplyKind::kFailed, "truncated reply"};
  switch (reply.rcode) {
    case kRcodeNoError:
      if (authoritativeRequired && !reply.authoritative) {
        return {ReplyKind::kFailed, "answer without authority (a lame server)"};
      }
      if (reply.answers == 0 && reply.authorityNs && !reply.authoritySoa && !reply.authoritative) {
        return {ReplyKind::kFailed, "a referral instead of an answer"};
      }
      return {ReplyKind::kDelegated, {}};
    case kRcodeNxDomain:
      if (authoritativeRequired && !reply.authoritative) {
        return {ReplyKind::kFailed, "answer without authority (a lame server)"};
      }
      return {ReplyKind::kNotDelegated, {}};
    case kRcodeServFail:
      return {ReplyKind::kFailed, "SERVFAIL"};
    case kRcodeRefused:
      return {ReplyKind::kFailed, "REFUSED"};
    default:
      return {ReplyKind::kFailed, "reply code " + std::to_string(reply.rcode)};
  }
}

}  // namespace kestrune::dns
