#pragma once

// Pieces of kestrune-checkd shared by its files: turning a request header
// block into an answer, and writing the answer as an HTTP reply.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrune {

class Registry;

struct HttpAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
  bool check = false;       // an answer to a name query
  bool registered = false;  // with check: the name is in the registry
};

// Figures for the status page.
struct StatusNumbers {
  std::uint64_t registryNames = 0;
  std::uint64_t queries = 0;
  std::uint64_t free = 0;
  std::uint64_t registered = 0;
  std::uint64_t uptimeSeconds = 0;
};

// "%41" becomes "A"; a "%" without two hex digits after it stays as it is.
std::string PercentDecode(std::string_view text);

// header is everything before the blank line. numbers is called only for
// the status page.
HttpAnswer AnswerRequest(std::string_view header, const Registry& registry,
                         const std::function<StatusNumbers()>& numbers);
HttpAnswer BadRequestAnswer();
std::string StatusPage(const StatusNumbers& numbers);

// The whole reply, "Connection: close", framed by "Content-Length: " or, with
// chunked, by "Transfer-Encoding: chunked" with the body in two chunks.
std::string FormatReply(const HttpAnswer& answer, bool chunked);

// Whether text is a listen address CheckServer accepts (ADDR:PORT, [V6]:PORT).
bool ValidListenAddress(const std::string& text, std::string* error);

}  // namespace kestrune
