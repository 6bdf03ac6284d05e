// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-checkd's reading of an RDAP server's reply: what the reply proves
// about the name asked for. The reply is the input; the name and the URL asked
// are fixed.
//
// Byte 0 picks the HTTP status, byte 1 the transport outcome (bits 0-2) and
// the content type (bits 3-4); the rest is Retry-After, Location and the body,
// separated by NUL bytes. A byte 0x02 in the body stands for the name asked.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "EvidenceCheck.h"
#include "FuzzSupport.h"
#include "checkd/sources/NotFoundTemplate.h"
#include "checkd/sources/Rdap.h"

namespace {

constexpr std::string_view kName = "example.com";
constexpr std::string_view kBaseUrl = "https://rdap.example/";
// The canary's kind of name: a reply about it and one about kName that differ
// only in which name they carry have one shape.
constexpr std::string_view kRandomName = "qwhzkvmrtplsdnbxcyfgjaeuoiqwer.com";

std::string_view NextField(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return field;
}

// The host of an http(s) URL, without user information or port.
std::string_view UrlHost(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  using Kind = RdapVerdict::Kind;
  if (size < 2) return 0;
  static constexpr long kStatuses[] = {200, 404, 429, 500, 503, 403, 301, 302,
                                       307, 308, 400, 410, 0,   204, 999, 399};
  static constexpr const char* kTypes[] = {"application/rdap+json",
                                           "application/json; charset=utf-8", "text/html", ""};
  HttpReply reply;
  reply.status = kStatuses[data[0] % 16];
  reply.transport = static_cast<HttpReply::Transport>((data[1] & 7) % 7);
  reply.contentType = kTypes[(data[1] >> 3) & 3];
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  reply.retryAfter = NextField(rest);
  reply.location = NextField(rest);
  const std::string_view body = rest;
  reply.body = fuzz::WithName(body, '\x02', kName);

  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1765800000));
  const RdapVerdict verdict = ClassifyRdapReply(reply, kName, kBaseUrl, now);

  FUZZ_CHECK(!verdict.reason.empty());
  FUZZ_CHECK(verdict.retryAfterSeconds >= 0);
  const bool complete = reply.transport == HttpReply::Transport::kComplete;
  if (!complete) FUZZ_CHECK(verdict.kind == Kind::kBusy || verdict.kind == Kind::kUnsettled);
  // Evidence about the name comes only from a whole reply with the status that
  // carries it: "free" only from a 404, "registered" only from a 200.
  if (verdict.kind == Kind::kNotFound || verdict.kind == Kind::kReserved) {
    FUZZ_CHECK(complete && reply.status == 404);
  }
  if (verdict.kind == Kind::kFound) {
    FUZZ_CHECK(complete && reply.status == 200);
    FUZZ_CHECK(fuzz::CleanEvidence(verdict.details));
  }
  if (verdict.kind == Kind::kBusy && complete) FUZZ_CHECK(verdict.retryAfterSeconds >= 1);
  // A redirect is followed only to this very query on the host that was asked.
  if (verdict.kind == Kind::kRedirect) {
    FUZZ_CHECK(complete && reply.status >= 300 && reply.status < 400);
    FUZZ_CHECK(verdict.redirectUrl.starts_with("https://"));
    FUZZ_CHECK(UrlHost(verdict.redirectUrl) == "rdap.example");
    FUZZ_CHECK(verdict.redirectUrl.find('?') == std::string::npos);
  } else {
    FUZZ_CHECK(verdict.redirectUrl.empty());
  }
  // A "not found" carries its shape, and the shape does not depend on which
  // name the reply is about: the canary's reply about a random name and a
  // reply about the name asked are compared by it.
  if (verdict.kind == Kind::kNotFound) {
    FUZZ_CHECK(reply.status == 404 && verdict.shape.starts_with("404 "));
    FUZZ_CHECK(!verdict.described.empty());
  }
  if (!fuzz::ContainsNoCase(body, kName) && !fuzz::ContainsNoCase(body, kRandomName) &&
      !fuzz::ContainsNoCase(body, "xn--")) {
    FUZZ_CHECK(NotFoundShape(reply.body, kName) ==
               NotFoundShape(fuzz::WithName(body, '\x02', kRandomName), kRandomName));
  }

  if (const auto wait = ParseRetryAfter(reply.retryAfter, now)) FUZZ_CHECK(*wait >= 0);
  (void)HasReservedWording(reply.body);
  return 0;
}
