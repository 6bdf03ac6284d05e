// SPDX-License-Identifier: GPL-3.0-or-later
// The word list as the word-list search reads its editor's text (or a words
// file, converted the same way): one word per CRLF-ended line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "generators/NameLists.h"
#include "platform/CodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> words = ParseWordList(text);

  // One word per line break and one more; nothing dropped, nothing invented.
  FUZZ_CHECK(words.size() == fuzz::CountOf(text, "\r\n") + 1);
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += "\r\n";
    joined += words[i];
    // Lower case at every character boundary.
    for (std::size_t at = 0; at < words[i].size(); at += CharLength(words[i], at)) {
      const char c = words[i][at];
      FUZZ_CHECK(CharLength(words[i], at) == 2 || c < 'A' || c > 'Z');
    }
  }
  std::string expected = Utf8ToAnsi(text);
  LowerAnsi(expected);
  FUZZ_CHECK(joined == expected);
  return 0;
}
