// SPDX-License-Identifier: GPL-3.0-or-later
// The code page layer from the UTF-8 side: text as fields, files and
// arguments bring it (any bytes; invalid sequences included) converted to code
// page 936 and UTF-16 and lower-cased.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/CodePage.h"

using kestrune::fuzz::IsValidUtf8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  const std::string_view utf8(reinterpret_cast<const char*>(data), size);

  // Every character becomes something ("?" when the code page lacks it): a
  // conversion never silently yields nothing, which would check a bare suffix.
  const std::string ansi = Utf8ToAnsi(utf8);
  FUZZ_CHECK(ansi.empty() == utf8.empty());
  const std::u16string wide = Utf8ToUtf16(utf8);
  FUZZ_CHECK(wide.empty() == utf8.empty());
  FUZZ_CHECK(Utf16ToAnsi(wide) == ansi);

  // Back to UTF-8: always valid, and exact for text that was valid.
  const std::string again = Utf16ToUtf8(wide);
  FUZZ_CHECK(IsValidUtf8(again));
  if (IsValidUtf8(utf8)) FUZZ_CHECK(again == utf8);

  // What the converter wrote reads back to the same bytes.
  const std::string shown = AnsiToUtf8(ansi);
  FUZZ_CHECK(IsValidUtf8(shown));
  FUZZ_CHECK(Utf8ToAnsi(shown) == ansi);
  FUZZ_CHECK(AnsiToUtf16(ansi) == Utf8ToUtf16(shown));

  const std::string lower = LowerUtf8(utf8);
  FUZZ_CHECK(IsValidUtf8(lower));
  FUZZ_CHECK(lower.empty() == utf8.empty());
  FUZZ_CHECK(LowerUtf8(lower) == lower);
  return 0;
}
