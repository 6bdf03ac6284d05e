// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The DNS wire format as far as the live DNS source needs it: a DS question
// for a name, and what the reply to it says. Replies come from outside, so
// the reader trusts no count, length or pointer in them.
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::dns {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeNs = 2;
inline constexpr std::uint16_t kTypeSoa = 6;
inline constexpr std::uint16_t kTypeOpt = 41;
inline constexpr std::uint16_t kTypeDs = 43;
inline constexpr std::uint16_t kClassIn = 1;

inline constexpr int kRcodeNoError = 0;
inline constexpr int kRcodeServFail = 2;
inline constexpr int kRcodeNxDomain = 3;
inline constexpr int kRcodeRefused = 5;

// The UDP payload size offered in the EDNS record: large enough for any DS
// answer without the DNSSEC records, small enough to avoid fragments.
inline constexpr std::uint16_t kUdpPayload = 1232;

// The wire form of a name ("abc.com", no final dot) with its root label;
// empty when it cannot be one (an empty label, a label over 63 bytes, over
// 255 bytes in all).
std::string EncodeName(std::string_view name);

// A question for the DS records of name: RD set as asked, an EDNS(0) record
// without the DO bit (no signatures wanted). Empty when the name cannot be
// encoded.
std::string BuildDsQuery(std::string_view name, std::uint16_t id, bool recursionDesired);

// What a reply holds, read against the question it should answer.
struct ReplySummary {
  bool ok = false;    // a well-formed reply to this very question
  bool ours = false;  // its id and question are ours, well-formed or not
  std::string error;  // why not, in a few plain words, when !ok
  int rcode = 0;      // with the EDNS record's upper bits when it has one
  bool authoritative = false;
  bool truncated = false;
  int answers = 0;    // answer records owned by the name asked
  int dsRecords = 0;  // of which DS records
  bool authoritySoa = false;
  bool authorityNs = false;
};

// Reads reply as the answer to a DS question for name with id. Any bytes are
// safe; a reply whose id, flags or question differ from ours is !ok.
ReplySummary ParseReply(std::string_view reply, std::uint16_t id, std::string_view name);

enum class ReplyKind {
  kDelegated,     // the name is in its parent's zone
  kNotDelegated,  // NXDOMAIN
  kFailed,        // no usable answer
};

struct JudgedReply {
  ReplyKind kind = ReplyKind::kFailed;
  std::string why;  // with kFailed: what was wrong, in a few plain words
};

// What a reply means. Asked of the parent zone's own servers
// (authoritativeRequired), only an answer with the AA bit counts: a referral
// or a cached answer from a server that should be authoritative is a lame
// server, not evidence. A resolver's answer carries no AA bit, but a referral
// from it (no answer, name servers and no SOA in the authority section) is
// not an answer either.
JudgedReply JudgeReply(const ReplySummary& reply, bool authoritativeRequired);

}  // namespace kestrune::dns
