// kestrune-checkd's request parser and reply writer. The input is what a
// client sends; like the server, the parser sees everything before the first
// blank line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "check/CheckDomain.h"
#include "checkd/CheckdInternal.h"
#include "checkd/Registry.h"

namespace kestrune {
namespace {

const Registry& DemoRegistry() {
  static const Registry* registry = [] {
    auto* r = new Registry;
    r->Add("abc.com");
    r->Add("registered.cn");
    r->Add("\xD6\xD0\xCE\xC4.cn");  // a code page 936 name
    return r;
  }();
  return *registry;
}

// A header line of the service's replies; rest starts at the line.
bool IsServiceHeaderLine(std::string_view rest) {
  static constexpr std::string_view kFields[] = {
      "Server: kestrune-checkd\r\n", "Content-Type: text/",
      "Connection: close\r\n",       "Content-Length: ",
      "Transfer-Encoding: chunked",  "Retry-After: "};
  for (std::string_view field : kFields) {
    if (rest.starts_with(field)) return true;
  }
  return false;
}

}  // namespace
}  // namespace kestrune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  std::string_view header(reinterpret_cast<const char*>(data), size);
  header = header.substr(0, header.find("\r\n\r\n"));

  bool askedForNumbers = false;
  const HttpAnswer answer = AnswerRequest(header, DemoRegistry(), [&] {
    askedForNumbers = true;
    return StatusNumbers{3, 10, 7, 3, 3725};
  });
  FUZZ_CHECK(answer.status == 200 || answer.status == 400 || answer.status == 404);
  FUZZ_CHECK(!answer.contentType.empty());
  FUZZ_CHECK(!askedForNumbers || (answer.status == 200 && !answer.check));
  if (answer.check) {
    // Whatever the name holds, the client reads the code the service meant.
    FUZZ_CHECK(answer.status == 200);
    FUZZ_CHECK(ClassifyReplyBody(answer.body) == (answer.registered ? Registered : NotRegistered));
  } else {
    FUZZ_CHECK(!answer.registered);
  }
  // Nothing of the request reaches the header block of the reply: every line
  // of it is one the service writes itself.
  for (const bool chunked : {false, true}) {
    const std::string reply = FormatReply(answer, chunked);
    const std::size_t blank = reply.find("\r\n\r\n");
    FUZZ_CHECK(blank != std::string::npos);
    const std::string_view head = std::string_view(reply).substr(0, blank);
    FUZZ_CHECK(head.starts_with("HTTP/1.1 "));
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
      FUZZ_CHECK(IsServiceHeaderLine(head.substr(at + 2)));
    }
    if (chunked) {
      FUZZ_CHECK(head.ends_with("\r\nTransfer-Encoding: chunked"));
      FUZZ_CHECK(reply.ends_with("0\r\n\r\n"));
    } else {
      FUZZ_CHECK(head.ends_with("\r\nContent-Length: " + std::to_string(answer.body.size())));
      FUZZ_CHECK(blank + 4 + answer.body.size() == reply.size());
    }
  }
  return 0;
}
