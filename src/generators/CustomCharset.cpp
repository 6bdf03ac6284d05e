// SPDX-License-Identifier: GPL-3.0-or-later
#include "generators/CustomCharset.h"

#include <algorithm>

#include "platform/CodePage.h"

namespace kestrune {

std::string CustomName(std::string_view symbols, std::int64_t index, std::int64_t width) {
  if (width <= 0 || symbols.empty()) return {};
  index = std::max<std::int64_t>(index, 0);
  const auto base = static_cast<std::int64_t>(symbols.size());
  std::string reversed;
  std::int64_t produced = 0;
  do {
    reversed.push_back(symbols[static_cast<std::size_t>(index % base)]);
    index /= base;
    ++produced;
  } while (index != 0 && produced < width);
  reversed.append(static_cast<std::size_t>(width - produced), symbols[0]);
  std::reverse(reversed.begin(), reversed.end());
  return reversed;
}

std::string CustomCharsetSymbols(std::string_view definitionUtf8) {
  std::string symbols = Utf8ToAnsi(definitionUtf8);
  LowerAnsi(symbols);
  return symbols;
}

std::vector<std::string> CustomCharsetPreview(std::string_view definitionUtf8) {
  constexpr std::int64_t kPreviewNames = 100;
  constexpr std::int64_t kPreviewWidth = 5;
  const std::string symbols = Utf8ToAnsi(definitionUtf8);
  std::vector<std::string> names;
  if (symbols.empty()) return names;
  names.reserve(kPreviewNames);
  for (std::int64_t index = 0; index < kPreviewNames; ++index) {
    names.push_back(AnsiToUtf8(CustomName(symbols, index, kPreviewWidth)));
  }
  return names;
}

}  // namespace kestrune
