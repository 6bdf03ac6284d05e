// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Names of the sequential search: a candidate index written as a fixed-width
// numeral over one of three fixed alphabets, and the repeat rule that the
// sequential, custom-charset and word-list workers share. Pure functions,
// safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

enum class SequentialKind { Letters, Digits, LettersDigits };

// 26, 10 or 36.
int SequentialBase(SequentialKind kind);

// The index (>= 0; a negative index reads as 0) as a numeral of `length`
// symbols, most significant first, filled on the left with the symbol of
// value 0. Letters and LettersDigits keep only the `length` lowest digits;
// Digits is the decimal text of the index, never cut. Length 0 gives "" for
// Letters and LettersDigits and "0" for Digits.
std::string SequentialName(SequentialKind kind, std::int64_t index, std::int64_t length);

// The name followed by itself, repeatCount times over: 2^repeatCount copies.
// repeatCount <= 0 leaves it unchanged. Doubling stops once the result is
// longer than 253 bytes, as no such name can be checked, so a huge count never
// allocates more than about twice that.
std::string ApplyRepeat(std::string_view name, std::int64_t repeatCount);

// base^exponent as an exact integer, or nullopt when it does not fit in int64.
// Exponent 0 gives 1, whatever the base. A negative exponent gives the
// reciprocal truncated toward zero: 1 for base 1 (-1 gives 1 or -1), 0 for
// every base of 2 or more in size, and nullopt for base 0 (no finite count).
std::optional<std::int64_t> CandidatePower(std::int64_t base, std::int64_t exponent);

}  // namespace kestrune
