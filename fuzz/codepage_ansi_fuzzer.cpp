// SPDX-License-Identifier: GPL-3.0-or-later
// The code page layer from the 8-bit side: any bytes read as code page 936
// (stray lead bytes, a lead byte at the end) converted to UTF-8 and UTF-16,
// and the multibyte-aware helpers that work on such text.
//
// Byte 0 is the length of a delimiter taken from the bytes after it; the rest
// is the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/CodePage.h"

using kestrune::fuzz::IsValidUtf8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t delimiterLength = std::min<std::size_t>(data[0] % 8, input.size());
  const std::string_view delimiter = input.substr(0, delimiterLength);
  const std::string_view text = input.substr(delimiterLength);

  const std::string utf8 = AnsiToUtf8(text);
  FUZZ_CHECK(IsValidUtf8(utf8));
  FUZZ_CHECK(utf8.empty() == text.empty());
  const std::u16string wide = AnsiToUtf16(text);
  FUZZ_CHECK(wide.empty() == text.empty());
  FUZZ_CHECK(Utf16ToUtf8(wide) == utf8);
  // One round trip settles the text: what the converter writes reads back to
  // the same bytes.
  const std::string ansi = Utf8ToAnsi(utf8);
  FUZZ_CHECK(Utf8ToAnsi(AnsiToUtf8(ansi)) == ansi);

  // Lower-casing changes only single-byte A-Z, never a double-byte character.
  std::string lower(text);
  LowerAnsi(lower);
  FUZZ_CHECK(lower.size() == text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t step = CharLength(text, i);
    for (std::size_t k = 0; k < step; ++k) {
      const char before = text[i + k];
      const char after = lower[i + k];
      if (step == 1 && before >= 'A' && before <= 'Z') {
        FUZZ_CHECK(after == before + 32);
      } else {
        FUZZ_CHECK(after == before);
      }
    }
    i += step;
  }

  // Splitting and joining again gives the text back; replacing the delimiter
  // by itself changes nothing.
  std::vector<std::string> pieces;
  const int split = SplitText(text, delimiter, 0, pieces);
  FUZZ_CHECK(!pieces.empty());
  if (split < 0) {
    FUZZ_CHECK(pieces.size() == 1 && pieces[0] == text);
  } else {
    FUZZ_CHECK(split == 1 && pieces.size() >= 2 && !delimiter.empty());
    std::string joined = pieces[0];
    for (std::size_t i = 1; i < pieces.size(); ++i) joined.append(delimiter).append(pieces[i]);
    FUZZ_CHECK(joined == text);
  }
  FUZZ_CHECK(ReplaceAnsi(text, delimiter, delimiter) == text);
  const std::string removed = ReplaceAnsi(text, delimiter, "");
  FUZZ_CHECK(removed.size() + (pieces.size() - 1) * delimiter.size() == text.size());

  const std::int64_t value = ReadFieldInteger(text);
  (void)value;
  return 0;
}
