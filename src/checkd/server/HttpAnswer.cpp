// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/server/HttpAnswer.h"

#include <algorithm>
#include <cstdio>

#include "checkd/pacing/HostPacer.h"

namespace kestrune {
namespace {

// A reason as it may go into a reply body. Reasons come from everywhere: our
// own files, the cache file, RDAP and WHOIS servers that owe us nothing. A
// "<" or ">" could close the answer's marker and open a forged one, a line
// break or another control byte could split the reply for a line-reading
// client; each run of them becomes one space. Bytes from 0x80 up are left
// alone: they are the text's own (UTF-8 or a code page).
// In the evidence group, parentheses go too (a client reads the group from
// the last "(" of the text), and runs of spaces become one.
std::string PlainReason(std::string_view reason, bool group = false) {
  std::string plain;
  plain.reserve(reason.size());
  bool replaced = false;
  for (char c : reason) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '<' || c == '>' ||
        (group && (c == '(' || c == ')' || c == ' '))) {
      if (!replaced && !plain.empty()) plain += ' ';
      replaced = true;
      continue;
    }
    replaced = false;
    plain += c;
  }
  while (!plain.empty() && plain.back() == ' ') plain.pop_back();
  return plain;
}

HttpAnswer PlainAnswer(int status, std::string body) {
  HttpAnswer answer;
  answer.status = status;
  answer.contentType = "text/plain; charset=utf-8";
  answer.body = std::move(body);
  return answer;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    default:
      return "Error";
  }
}

}  // namespace

HttpAnswer BadRequestAnswer() {
  return PlainAnswer(400, "bad request\n");
}

HttpAnswer NotFoundAnswer() {
  return PlainAnswer(404, "not found\n");
}

HttpAnswer MissingNameAnswer() {
  return PlainAnswer(400, "missing area_domain\n");
}

HttpAnswer CheckAnswer(std::string_view echo, const SourceAnswer& answer) {
  HttpAnswer http;
  http.contentType = "text/plain";  // the name is echoed in whatever code page it came
  // Every answer names its evidence, if only the kind of source.
  const std::string evidence =
      PlainReason(answer.evidence.empty() ? answer.source : answer.evidence, true);
  std::string reason = PlainReason(answer.reason);
  // The evidence group is what a client reads most: the reason gives way.
  const std::size_t room =
      kAnswerTextBudget - std::min(kAnswerTextBudget - 40, echo.size() + evidence.size() + 5);
  if (reason.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
    reason.resize(cut);
  }
  // "abc.com is registered (zone com)", "abc.com: registered (service)"
  const bool phrase = reason.rfind("is ", 0) == 0 || reason.rfind("cannot ", 0) == 0;
  http.body.reserve(echo.size() + reason.size() + evidence.size() + 40);
  http.body += "<original>";
  http.body += std::to_string(answer.code);
  http.body += " : ";
  http.body += echo;
  http.body += phrase ? " " : ": ";
  http.body += reason;
  if (!evidence.empty()) {
    http.body += " (";
    http.body += evidence;
    http.body += ")";
  }
  http.body += "</original>";
  if (answer.code == kAnswerBusy) {
    // Never longer than a host's own pause may last: the client would wait
    // on a name we could ask about again well before then.
    http.retryAfterSeconds =
        std::clamp(answer.retryAfterSeconds, 1, static_cast<int>(pacing::kLongestPause.count()));
  }
  return http;
}

std::string FormatReply(const HttpAnswer& answer, bool chunked) {
  std::string reply;
  reply.reserve(answer.body.size() + 160);
  reply += "HTTP/1.1 ";
  reply += std::to_string(answer.status);
  reply += ' ';
  reply += Reason(answer.status);
  reply += "\r\nServer: kestrune-checkd\r\nContent-Type: ";
  reply += answer.contentType;
  reply += "\r\nConnection: close\r\n";
  if (answer.retryAfterSeconds > 0) {
    reply += "Retry-After: ";
    reply += std::to_string(answer.retryAfterSeconds);
    reply += "\r\n";
  }
  if (answer.noStore) reply += "Cache-Control: no-store\r\n";
  if (!chunked) {
    reply += "Content-Length: ";
    reply += std::to_string(answer.body.size());
    reply += "\r\n\r\n";
    reply += answer.body;
    return reply;
  }
  reply += "Transfer-Encoding: chunked\r\n\r\n";
  const std::size_t half = answer.body.size() / 2;
  auto chunk = [&reply](std::string_view data) {
    if (data.empty()) return;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    reply += size;
    reply += data;
    reply += "\r\n";
  };
  chunk(std::string_view(answer.body).substr(0, half));
  chunk(std::string_view(answer.body).substr(half));
  reply += "0\r\n\r\n";
  return reply;
}

}  // namespace kestrune