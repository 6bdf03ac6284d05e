// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-checkd's reading of a WHOIS server's reply, with the patterns of
// each server in our table.
//
// Byte 0 picks the server's patterns, byte 1 the transport outcome; the rest
// is the reply text, where a byte 0x02 stands for the name asked.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "EvidenceCheck.h"
#include "FuzzSupport.h"
#include "checkd/sources/NotFoundTemplate.h"
#include "checkd/sources/Whois.h"

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool ContainsAny(const std::string& lowerText, const std::vector<std::string>& needles) {
  for (const std::string& needle : needles) {
    if (!needle.empty() && lowerText.find(Lower(needle)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  using Kind = WhoisVerdict::Kind;
  if (size < 2) return 0;
  const std::vector<WhoisPatterns>& table = WhoisPatternTable();
  FUZZ_CHECK(!table.empty());
  const WhoisPatterns& patterns = table[data[0] % table.size()];
  WhoisReply reply;
  reply.transport = static_cast<WhoisReply::Transport>(data[1] % 5);
  const std::string_view raw(reinterpret_cast<const char*>(data) + 2, size - 2);
  constexpr std::string_view kName = "abc.test";
  constexpr std::string_view kRandomName = "qwhzkvmrtplsdnbxcyfgjaeuoiqwer.test";
  reply.text = fuzz::WithName(raw, '\x02', kName);

  const WhoisVerdict verdict = ClassifyWhoisReply(reply, patterns, kName);

  FUZZ_CHECK(!verdict.reason.empty());
  FUZZ_CHECK(verdict.retryAfterSeconds >= 0);
  const bool complete = reply.transport == WhoisReply::Transport::kComplete;
  if (!complete) FUZZ_CHECK(verdict.kind == Kind::kBusy || verdict.kind == Kind::kUnsettled);
  const std::string text = Lower(reply.text);
  // "Not found" needs the server's own not-found words and none of its found
  // words; what else the reply carries is kept for when its shape differs
  // from the server's reply for a random name.
  if (verdict.kind == Kind::kNotFound) {
    FUZZ_CHECK(complete);
    FUZZ_CHECK(ContainsAny(text, patterns.notFound));
    FUZZ_CHECK(!ContainsAny(text, patterns.found));
    FUZZ_CHECK(!verdict.shape.empty());
    FUZZ_CHECK(verdict.limitWording || !ContainsAny(text, patterns.limit));
    FUZZ_CHECK(verdict.shortReply == (reply.text.size() < patterns.minReply));
  }
  // The shape does not depend on which name the reply is about.
  if (!fuzz::ContainsNoCase(raw, kName) && !fuzz::ContainsNoCase(raw, kRandomName) &&
      !fuzz::ContainsNoCase(raw, "xn--")) {
    FUZZ_CHECK(NotFoundShape(reply.text, kName) ==
               NotFoundShape(fuzz::WithName(raw, '\x02', kRandomName), kRandomName));
  }
  if (verdict.kind == Kind::kFound) {
    FUZZ_CHECK(complete && ContainsAny(text, patterns.found));
    FUZZ_CHECK(fuzz::CleanEvidence(verdict.details));
  }
  return 0;
}
