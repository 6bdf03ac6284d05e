#include "check/CheckDomain.h"

#include <vector>

#include "platform/CodePage.h"

namespace kestrune {

namespace {

constexpr std::string_view kRequestStart = "GET /cgi-bin/check.cgi?area_domain=";
constexpr std::string_view kRequestHost = " HTTP/1.1\r\nHost: ";
constexpr std::string_view kRequestEnd = "\r\n\r\n";

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string BuildCheckRequest(std::string_view name, std::string_view host) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string request;
  request.reserve(kRequestStart.size() + name.size() * 3 + kRequestHost.size() + host.size() +
                  kRequestEnd.size());
  request.append(kRequestStart);
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      request.push_back(ch);
    } else {
      request.push_back('%');
      request.push_back(kHex[c >> 4]);
      request.push_back(kHex[c & 0x0F]);
    }
  }
  request.append(kRequestHost);
  request.append(host);
  request.append(kRequestEnd);
  return request;
}

int ClassifyReplyBody(std::string_view body) {
  std::vector<std::string> pieces;
  if (SplitText(body, "<original>", 0, pieces) < 0) return Unrecognised;
  const std::string afterMarker = std::move(pieces[1]);
  if (SplitText(afterMarker, " : ", 0, pieces) < 0) return Unrecognised;
  if (pieces[0] == "211") return Registered;
  if (pieces[0] == "210") return NotRegistered;
  return Unrecognised;
}

std::string DescribeCheckResult(int result) {
  switch (result) {
    case Unrecognised:
      return "unrecognised answer";
    case ConnectFailed:
      return "cannot connect";
    case SendFailed:
      return "cannot send the query";
    case ReceiveFailed:
      return "no complete answer";
    case NoBodyLength:
      return "answer without a body length";
    case ResolveFailed:
      return "host name does not resolve";
    case NameTooLong:
      return "name longer than 253 bytes";
    case ServiceBusy:
      return "service busy";
    case InvalidName:
      return "not a valid domain name";
    case Unsettled:
      return "no source can settle the name";
    default:
      return "check failed (" + std::to_string(result) + ")";
  }
}

int CheckDomain(std::string_view name, const CheckServiceConfig& config,
                std::string* failureReason) {
  const int result = CheckDomain(name, config);
  if (result <= 0 && failureReason) *failureReason = DescribeCheckResult(result);
  return result;
}

int CheckDomain(std::string_view name, const CheckServiceConfig& config) {
  if (name.size() > kMaxDomainNameBytes) return NameTooLong;
  const std::string request = BuildCheckRequest(name, config.host);
  std::string headers;
  std::string body;
  int result = ConnectFailed;
  for (int attempt = 0; attempt < kCheckAttempts; ++attempt) {
    result = HttpExchange(config.host, request, "http", headers, body, config.exchange);
    if (result == ExchangeOk) return ClassifyReplyBody(body);
  }
  return result;
}

}  // namespace kestrune
