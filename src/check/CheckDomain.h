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
  ServiceBusy = -10,  // the service answered "212" until the busy budget ran out, or Stop
  InvalidName = -11,  // the service answered "213": not a valid domain name
  Unsettled = -12,    // the service answered "214": no source can settle the name
  // Negative ExchangeResult values: every attempt failed; the last one's code.
};

inline constexpr std::size_t kMaxDomainNameBytes = 253;
inline constexpr int kCheckAttempts = 4;

struct CheckServiceConfig {
  // "host" or "host:port"; used to connect and, as written, in the Host header.
  std::string host = kDefaultCheckServiceHost;
  ExchangeOptions exchange;
  // How long one name may keep waiting on "212" answers before it is
  // recorded as ServiceBusy.
  std::chrono::milliseconds busyBudget{300000};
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
// The same; when the result is 0 or below, *failureReason says why in plain
// English (e.g. "cannot connect to 127.0.0.1:8210: connection refused").
int CheckDomain(std::string_view name, const CheckServiceConfig& config,
                std::string* failureReason);

// A short English description of a result code of 0 or below.
std::string DescribeCheckResult(int result);

}  // namespace kestrune
