// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/server/Request.h"

#include <algorithm>

#include "checkd/names/NameRules.h"

namespace kestrune {
namespace {

bool HasControlBytes(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// A language range's weight, "q=0.5" -> 500; anything else counts as 1.
long Quality(std::string_view parameter) {
  if (parameter.size() < 3 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=') {
    return 1000;
  }
  const std::string_view value = parameter.substr(2);
  if (value[0] != '0') return 1000;
  long q = 0;
  long scale = 100;
  for (std::size_t i = 2; value.size() > 1 && value[1] == '.' && i < value.size() && scale > 0;
       ++i, scale /= 10) {
    if (value[i] < '0' || value[i] > '9') break;
    q += (value[i] - '0') * scale;
  }
  return q;
}

}  // namespace

bool PrefersEnglish(std::string_view acceptLanguage) {
  // The most wanted zh and en ranges: the higher q, then the earlier one.
  // Ranks are q in thousandths times 1000 less the position; -1: not named.
  long bestZh = -1, bestEn = -1;
  bool otherLanguage = false;
  long position = 0;
  for (std::size_t start = 0; start < acceptLanguage.size(); ++position) {
    std::size_t comma = acceptLanguage.find(',', start);
    if (comma == std::string_view::npos) comma = acceptLanguage.size();
    std::string_view range = Trim(acceptLanguage.substr(start, comma - start));
    start = comma + 1;
    long q = 1000;
    if (const std::size_t semicolon = range.find(';'); semicolon != std::string_view::npos) {
      q = Quality(Trim(range.substr(semicolon + 1)));
      range = Trim(range.substr(0, semicolon));
    }
    if (range.empty() || q == 0 || position >= 1000) continue;  // q=0: not acceptable
    const long rank = q * 1000 - position;
    const std::string_view language = range.substr(0, range.find('-'));
    if (EqualsIgnoringCase(language, "zh")) {
      bestZh = std::max(bestZh, rank);
    } else if (EqualsIgnoringCase(language, "en")) {
      bestEn = std::max(bestEn, rank);
    } else if (range != "*") {
      otherLanguage = true;
    }
  }
  if (bestZh < 0 && bestEn < 0) return otherLanguage;
  return bestEn > bestZh;
}

ParsedRequest ParseRequest(std::string_view header) {
  ParsedRequest request;
  const std::size_t lineEnd = header.find("\r\n");
  const std::string_view requestLine = header.substr(0, lineEnd);
  // Of the header lines only Accept-Language is used (the status page's
  // language), but each must at least look like a field.
  std::string_view acceptLanguage;
  for (std::size_t pos = lineEnd; pos != std::string_view::npos;) {
    const std::size_t start = pos + 2;
    const std::size_t next = header.find("\r\n", start);
    const std::string_view field = header.substr(
        start, next == std::string_view::npos ? std::string_view::npos : next - start);
    const std::size_t colon = field.find(':');
    if (colon == 0 || colon == std::string_view::npos) return request;
    if (EqualsIgnoringCase(field.substr(0, colon), "accept-language")) {
      acceptLanguage = field.substr(colon + 1);
    }
    pos = next;
  }
  if (HasControlBytes(requestLine)) return request;
  const std::size_t firstSpace = requestLine.find(' ');
  const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
  if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos ||
      requestLine.find(' ', secondSpace + 1) != std::string_view::npos) {
    return request;
  }
  const std::string_view method = requestLine.substr(0, firstSpace);
  const std::string_view target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const std::string_view version = requestLine.substr(secondSpace + 1);
  if (method != "GET" || target.empty() || target.front() != '/' || version.size() != 8 ||
      version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9') {
    return request;
  }
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  if (path == "/ad/reg.php") {
    request.kind = ParsedRequest::StatusPage;
    request.english = PrefersEnglish(acceptLanguage);
    return request;
  }
  if (path == "/status.json") {
    request.kind = ParsedRequest::StatusJson;
    return request;
  }
  if (path != "/cgi-bin/check.cgi") {
    request.kind = ParsedRequest::NotFound;
    return request;
  }
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view pair = query.substr(start, amp - start);
    const std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == "area_domain") {
      if (equals != std::string_view::npos) request.name = PercentDecode(pair.substr(equals + 1));
      break;
    }
    start = amp + 1;
  }
  request.kind = request.name.empty() ? ParsedRequest::MissingName : ParsedRequest::Check;
  return request;
}

}  // namespace kestrune
