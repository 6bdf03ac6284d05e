// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// kestrune-checkd's answers: the plain ones (bad request, not found, missing
// name), a check's answer, and writing an answer as an HTTP reply.

#include <cstddef>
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
// "<original>CODE : NAME REASON (EVIDENCE)</original>"; the name is echoed
// in whatever code page it came, the reason and the evidence are made plain
// text on the way in (no "<", ">" or control bytes, whichever source gave
// them; no parentheses inside the evidence group), and the reason is cut
// short where the whole text would pass kAnswerTextBudget. A 212's
// Retry-After lies between a second and pacing::kLongestPause.
inline constexpr std::size_t kAnswerTextBudget = 1000;
HttpAnswer CheckAnswer(std::string_view echo, const SourceAnswer& answer);

// The whole reply, "Connection: close", framed by "Content-Length: " or, with
// chunked, by "Transfer-Encoding: chunked" with the body in two chunks.
std::string FormatReply(const HttpAnswer& answer, bool chunked);

}  // namespace kestrune
