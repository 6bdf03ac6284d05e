// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-checkd's request parser and reply writer. The input is what a
// client sends; like the server, the parser sees everything before the first
// blank line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "check/CheckDomain.h"
#include "checkd/AnswerChain.h"
#include "checkd/server/HttpAnswer.h"
#include "checkd/server/Request.h"
#include "checkd/server/StatusPage.h"

namespace kestrune {
namespace {

// Built once, on the first call, and kept for the life of the process: the static pointer keeps
// the chain reachable and no destructor runs at exit. The names go in before Freeze, and callers
// get only a const reference, so each input meets the same three names.
const AnswerChain& DemoChain() {
  static const AnswerChain* chain = [] {
    auto* c = new AnswerChain;
    c->MutableRegistry().Add("abc.com");
    c->MutableRegistry().Add("registered.cn");
    c->MutableRegistry().Add("\xE4\xB8\xAD\xE6\x96\x87.cn");  // 中文.cn in UTF-8
    c->Freeze();
    return c;
  }();
  return *chain;
}

// A header line of the service's replies; rest starts at the line.
bool IsServiceHeaderLine(std::string_view rest) {
  // Entries ending in CRLF must match a whole line, so text added to their values fails. The
  // others are prefixes because a value follows, except the chunked one, which ends the header
  // block and so has no CRLF within the view searched.
  static constexpr std::string_view kFields[] = {"Server: kestrune-checkd\r\n", "Content-Type: ",
                                                 "Connection: close\r\n",       "Content-Length: ",
                                                 "Transfer-Encoding: chunked",  "Retry-After: ",
                                                 "Cache-Control: no-store\r\n"};
  for (std::string_view field : kFields) {
    if (rest.starts_with(field)) return true;
  }
  return false;
}

// Fixed numbers make the status replies depend on the request kind alone; 3725 seconds is 1 h 2
// min 5 s. Only Check leaves the switch and reaches the chain.
HttpAnswer Answer(const ParsedRequest& request) {
  StatusNumbers numbers;
  numbers.registryNames = 3;
  numbers.queries = 10;
  numbers.byCode[0] = 7;
  numbers.byCode[1] = 3;
  numbers.uptimeSeconds = 3725;
  numbers.mode = "registry";
  switch (request.kind) {
    case ParsedRequest::Bad:
      return BadRequestAnswer();
    case ParsedRequest::NotFound:
      return NotFoundAnswer();
    case ParsedRequest::MissingName:
      return MissingNameAnswer();
    case ParsedRequest::StatusPage: {
      HttpAnswer answer;
      answer.contentType = "text/html; charset=utf-8";
      answer.body = StatusPage(numbers);
      return answer;
    }
    case ParsedRequest::StatusJson: {
      HttpAnswer answer;
      answer.contentType = "application/json";
      answer.body = StatusJson(numbers);
      return answer;
    }
    case ParsedRequest::Check:
      break;
  }
  // Registry mode: every valid name is settled at once.
  const std::optional<SourceAnswer> settled = DemoChain().Answer(
      request.name, [](SourceAnswer) { FUZZ_CHECK(!"registry mode asked a remote source"); });
  // The callback fails the run if it is ever called, since a negated string literal is false, so
  // the answer has to come back as the return value.
  FUZZ_CHECK(settled.has_value());
  FUZZ_CHECK(settled->code >= kAnswerFree && settled->code <= kAnswerUnsettled);
  FUZZ_CHECK(settled->code != kAnswerBusy && settled->code != kAnswerUnsettled);
  return CheckAnswer(request.name, *settled);
}

}  // namespace
}  // namespace kestrune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  std::string_view header(reinterpret_cast<const char*>(data), size);
  // Without a blank line find gives npos and the whole input is kept. "GET / HTTP/1.1\r\n\r\nabc"
  // is cut to its first 14 bytes.
  header = header.substr(0, header.find("\r\n\r\n"));

  const ParsedRequest request = ParseRequest(header);
  // Together with the next check: a name is present exactly when the kind is Check, which is what
  // lets Answer look it up without testing for empty.
  FUZZ_CHECK(request.kind == ParsedRequest::Check || request.name.empty());
  FUZZ_CHECK(request.kind != ParsedRequest::Check || !request.name.empty());
  const HttpAnswer answer = Answer(request);
  FUZZ_CHECK(answer.status == 200 || answer.status == 400 || answer.status == 404);
  FUZZ_CHECK(!answer.contentType.empty());
  if (request.kind == ParsedRequest::Check) {
    // Whatever the name holds, the client reads the code the service meant.
    FUZZ_CHECK(answer.status == 200);
    // The code's digits are read from byte 10 of the body; atoi stops at the first character that
    // is not a digit.
    const int code = std::atoi(answer.body.c_str() + 10);
    const int result = ClassifyReplyBody(answer.body);
    if (code == kAnswerFree) FUZZ_CHECK(result == NotRegistered);
    if (code == kAnswerTaken) FUZZ_CHECK(result == Registered);
    if (code == kAnswerInvalid) FUZZ_CHECK(result != NotRegistered && result != Registered);
  }
  // Nothing of the request reaches the header block of the reply: every line
  // of it is one the service writes itself.
  for (const bool chunked : {false, true}) {
    const std::string reply = FormatReply(answer, chunked);
    const std::size_t blank = reply.find("\r\n\r\n");
    FUZZ_CHECK(blank != std::string::npos);
    const std::string_view head = std::string_view(reply).substr(0, blank);
    FUZZ_CHECK(head.starts_with("HTTP/1.1 "));
    // The search starts at the first CRLF, so the status line is skipped, and at + 2 is where each
    // header line begins.
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
      FUZZ_CHECK(IsServiceHeaderLine(head.substr(at + 2)));
    }
    if (chunked) {
      FUZZ_CHECK(head.ends_with("\r\nTransfer-Encoding: chunked"));
      FUZZ_CHECK(reply.ends_with("0\r\n\r\n"));
    } else {
      FUZZ_CHECK(head.ends_with("\r\nContent-Length: " + std::to_string(answer.body.size())));
      // The 4 is the blank line's own CRLFCRLF: with blank at 100 and a 20-byte body the reply is
      // 124 bytes, with nothing after the body.
      FUZZ_CHECK(blank + 4 + answer.body.size() == reply.size());
    }
  }
  return 0;
}
