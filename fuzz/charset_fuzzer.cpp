// SPDX-License-Identifier: GPL-3.0-or-later
// The custom character set: the definition as typed (any UTF-8), the symbols a
// search uses, the dialog's preview and the names built over the symbols.
//
// Bytes 0-7 are the candidate index, byte 8 the name length (0 to 255); the
// rest is the definition.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "generators/CustomCharset.h"
#include "generators/SequentialName.h"
#include "platform/CodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  if (size < 9) return 0;
  std::int64_t index;
  std::memcpy(&index, data, sizeof index);
  const std::int64_t width = data[8];
  const std::string_view definition(reinterpret_cast<const char*>(data) + 9, size - 9);

  const std::string symbols = CustomCharsetSymbols(definition);
  FUZZ_CHECK(symbols.empty() == definition.empty());
  for (std::size_t at = 0; at < symbols.size(); at += CharLength(symbols, at)) {
    FUZZ_CHECK(CharLength(symbols, at) == 2 || symbols[at] < 'A' || symbols[at] > 'Z');
  }

  const std::vector<std::string> preview = CustomCharsetPreview(definition);
  FUZZ_CHECK(preview.size() == (symbols.empty() ? 0u : 100u));
  for (const std::string& name : preview) FUZZ_CHECK(fuzz::IsValidUtf8(name));

  // Every name is `width` symbols of the set, whatever the index.
  const std::string name = CustomName(symbols, index, width);
  FUZZ_CHECK(name.size() == (symbols.empty() ? 0u : static_cast<std::size_t>(width)));
  for (char c : name) FUZZ_CHECK(symbols.find(c) != std::string::npos);
  if (!symbols.empty() && width > 0) {
    // The last symbol is the index's lowest digit.
    const std::int64_t base = static_cast<std::int64_t>(symbols.size());
    const std::int64_t lowest = index < 0 ? 0 : index % base;
    FUZZ_CHECK(name.back() == symbols[static_cast<std::size_t>(lowest)]);
    // The candidate count is exact or refused, never wrapped.
    const auto count = CandidatePower(base, width);
    if (count) FUZZ_CHECK(*count >= 1);
  }
  const std::string repeated = ApplyRepeat(name, data[8] % 12);
  FUZZ_CHECK(repeated.size() >= name.size());
  return 0;
}
