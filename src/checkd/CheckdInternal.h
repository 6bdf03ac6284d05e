#pragma once

// Pieces of kestrune-checkd shared by its files: reading a request header
// block, the answers and pages, and writing an answer as an HTTP reply.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checkd/sources/Source.h"

namespace kestrune {

struct HttpAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
  int retryAfterSeconds = 0;  // > 0: a "Retry-After" header
  bool noStore = false;       // "Cache-Control: no-store" (live figures)
};

// What a request asks for.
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
HttpAnswer BadRequestAnswer();
HttpAnswer NotFoundAnswer();
HttpAnswer MissingNameAnswer();
// "<original>CODE : NAME REASON</original>"; the name is echoed in whatever
// code page it came, the reason is made plain text on the way in (no "<",
// ">" or control bytes, whichever source gave it). A 212's Retry-After lies
// between a second and pacing::kLongestPause.
HttpAnswer CheckAnswer(std::string_view echo, const SourceAnswer& answer);

// Figures for the status page and /status.json.
struct ZoneFigures {
  std::string origin;
  std::string path;
  std::uint64_t serial = 0;
  std::int64_t modified = 0;  // seconds since 1970
  std::uint64_t names = 0;
  std::uint64_t indexBytes = 0;
  bool fromSavedIndex = false;
};

struct StatusNumbers {
  std::uint64_t registryNames = 0;
  std::uint64_t reservedEntries = 0;
  std::uint64_t queries = 0;
  std::uint64_t byCode[5] = {};  // 210 … 214
  std::vector<std::pair<std::string, std::uint64_t>> bySource;
  std::uint64_t asking = 0;  // queries waiting for the remote source now
  std::uint64_t uptimeSeconds = 0;
  std::string mode;  // "demo" (made-up answers) or "real"
  std::vector<ZoneFigures> zones;
  std::uint64_t zoneReloads = 0;
  std::string remoteJson;  // the remote source's object, "" when there is none
  std::uint64_t Free() const { return byCode[0]; }
  std::uint64_t Registered() const { return byCode[1]; }
};

// In Chinese, or in English.
std::string StatusPage(const StatusNumbers& numbers, bool english = false);
std::string StatusJson(const StatusNumbers& numbers);
// text as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

// The whole reply, "Connection: close", framed by "Content-Length: " or, with
// chunked, by "Transfer-Encoding: chunked" with the body in two chunks.
std::string FormatReply(const HttpAnswer& answer, bool chunked);

// Whether text is a listen address CheckServer accepts (ADDR:PORT, [V6]:PORT).
bool ValidListenAddress(const std::string& text, std::string* error);

}  // namespace kestrune
