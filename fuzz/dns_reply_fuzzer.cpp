// SPDX-License-Identifier: GPL-3.0-or-later
// The live DNS source's reading of a reply to its DS question: any bytes as
// the datagram a server sent back. The id asked is taken from the input's
// first two bytes, so the fuzzer reaches past the id check. A reply is either
// refused with a reason or read, and what it is judged to say is consistent
// with its header; a question we build reads back as its own reply.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "checkd/dns/DnsMessage.h"

namespace {

using kestrune::dns::JudgeReply;
using kestrune::dns::ReplyKind;
using kestrune::dns::ReplySummary;

void CheckJudgement(const ReplySummary& reply) {
  for (bool authoritativeRequired : {true, false}) {
    const kestrune::dns::JudgedReply judged = JudgeReply(reply, authoritativeRequired);
    if (!reply.ok || reply.truncated) FUZZ_CHECK(judged.kind == ReplyKind::kFailed);
    if (judged.kind == ReplyKind::kFailed) FUZZ_CHECK(!judged.why.empty());
    if (judged.kind == ReplyKind::kDelegated) {
      FUZZ_CHECK(reply.rcode == kestrune::dns::kRcodeNoError);
      FUZZ_CHECK(reply.authoritative || !authoritativeRequired);
    }
    if (judged.kind == ReplyKind::kNotDelegated) {
      FUZZ_CHECK(reply.rcode == kestrune::dns::kRcodeNxDomain);
    }
  }
}

// Our own question, answered with nothing but the QR bit: a well-formed
// NOERROR reply to itself.
void CheckOwnQuestion(std::string_view name, std::uint16_t id) {
  std::string query = kestrune::dns::BuildDsQuery(name, id, false);
  if (query.empty()) return;
  FUZZ_CHECK(query.size() <= 12 + 255 + 4 + 11);
  query[2] = static_cast<char>(query[2] | 0x80);
  const ReplySummary reply = kestrune::dns::ParseReply(query, id, name);
  FUZZ_CHECK(reply.ok && reply.ours);
  FUZZ_CHECK(reply.rcode == 0 && reply.answers == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::uint16_t id = size >= 2 ? static_cast<std::uint16_t>((data[0] << 8) | data[1]) : 0;
  for (std::string_view name : {"abc.test", "xn--fiq228c.cn"}) {
    const ReplySummary reply = kestrune::dns::ParseReply(bytes, id, name);
    if (reply.ok) {
      FUZZ_CHECK(reply.ours && reply.error.empty());
      FUZZ_CHECK(reply.rcode >= 0 && reply.rcode <= 4095);
      FUZZ_CHECK(reply.dsRecords >= 0 && reply.dsRecords <= reply.answers);
    } else {
      FUZZ_CHECK(!reply.error.empty());
    }
    CheckJudgement(reply);
  }
  CheckOwnQuestion(bytes.substr(0, 300), id);
  return 0;
}
