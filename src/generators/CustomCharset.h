// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Names over a character set of the user's own: each byte of the definition
// (in code page 936) is one symbol, the first byte is the zero digit and the
// fill symbol. Pure functions, safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The index (>= 0; a negative index reads as 0) as `width` symbols of base
// symbols.size(), most significant first; digits above the `width` lowest are
// dropped, so the name shows index mod base^width. Width <= 0 or no symbols
// give "".
std::string CustomName(std::string_view symbols, std::int64_t index, std::int64_t width);

// The symbols a search uses: the definition in code page 936, lower-cased.
std::string CustomCharsetSymbols(std::string_view definitionUtf8);

// The dialog's preview: the names of indexes 0 to 99 at width 5 over the
// definition as typed (not lower-cased), each converted back to UTF-8 as it
// stands; a double-byte character that the rule splits shows as U+FFFD. An
// empty definition has no symbols and gives no names.
std::vector<std::string> CustomCharsetPreview(std::string_view definitionUtf8);

}  // namespace kestrune
