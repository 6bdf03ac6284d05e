#pragma once

// The availability query: asks the check service whether one fully
// qualified name (8-bit code page 936 text) is registered.

#include <string>
#include <string_view>

#include "check/HttpExchange.h"
#include "platform/ServiceSettings.h"

namespace kestrune {

enum CheckResult : int {
  Unrecognised = 0,   // a reply was read but carried no known answer code
  NotRegistered = 1,  // the service answered "210"
  Registered = 2,     // the service answered "211"
  NameTooLong = -9,   // over 253 bytes: never sent
  // Negative ExchangeResult values: every attempt failed; the last one's code.
};

inline constexpr std::size_t kMaxDomainNameBytes = 253;
inline constexpr int kCheckAttempts = 4;

struct CheckServiceConfig {
  // "host" or "host:port"; used to connect and, as written, in the Host header.
  std::string host = kDefaultCheckServiceHost;
  ExchangeOptions exchange;
};

// "GET /cgi-bin/check.cgi?area_domain=" + percent-encoded name +
// " HTTP/1.1\r\nHost: " + host + "\r\n\r\n". Bytes outside A-Z a-z 0-9 - . _ ~
// become %XX (upper-case hex), so a name can never change the request.
std::string BuildCheckRequest(std::string_view name, std::string_view host);

// Reads the answer code out of a reply body: "<original>211 : " is
// Registered, "<original>210 : " NotRegistered, anything else Unrecognised.
int ClassifyReplyBody(std::string_view body);

// Runs up to four exchanges, without pause, until one succeeds; classifies its
// body. Blocks the calling thread; keeps no state between calls.
int CheckDomain(std::string_view name, const CheckServiceConfig& config);

}  // namespace kestrune
