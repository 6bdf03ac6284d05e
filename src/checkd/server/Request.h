// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading a request's header block: what the client asks for.

#include <string>
#include <string_view>

namespace kestrune {

struct ParsedRequest {
  enum Kind { Bad, NotFound, MissingName, Check, StatusPage, StatusJson };
  Kind kind = Bad;
  std::string name;      // with Check: area_domain, percent-decoded, as the client sent it
  bool english = false;  // with StatusPage: the client prefers English (Accept-Language)
};

// Whether an Accept-Language value prefers English to Chinese: the more
// wanted (higher q, then earlier) of the zh and en ranges wins; a value that
// names neither but some other language gets English too (the language our
// English speakers share); absent, empty or only "*" is Chinese, the page's
// own language.
bool PrefersEnglish(std::string_view acceptLanguage);

// header is everything before the blank line.
ParsedRequest ParseRequest(std::string_view header);

}  // namespace kestrune
