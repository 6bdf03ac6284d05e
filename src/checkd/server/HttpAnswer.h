// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// kestrune-checkd's answers: the plain ones (bad request, not found, missing
// name), a check's answer, and writing an answer as an HTTP reply.

#include <string>
#include <string_view>

#include "checkd/sources/Source.h"

namespace kestrune {

struct HttpAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
  int retryAfterSeconds = 0;  // > 0: a "Retry-After" header
  bool noStore = false;       // "Cache-Control: no-store" (live figures)
};

HttpAnswer BadRequestAnswer();
HttpAnswer NotFoundAnswer();
HttpAnswer MissingNameAnswer();
// "<original>CODE : NAME REASON</original>"; the name is echoed in whatever
// code page it came, the reason is made plain text on the way in (no "<",
// ">" or control bytes, whichever source gave it). A 212's Retry-After lies
// between a second and pacing::kLongestPause.
HttpAnswer CheckAnswer(std::string_view echo, const SourceAnswer& answer);

// The whole reply, "Connection: close", framed by "Content-Length: " or, with
// chunked, by "Transfer-Encoding: chunked" with the body in two chunks.
std::string FormatReply(const HttpAnswer& answer, bool chunked);

}  // namespace kestrune
