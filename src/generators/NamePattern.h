// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Names of the pattern search (command line only): a pattern gives one
// position per symbol, and the candidates are every combination of the
// positions' characters. Pure functions, safe from any thread.
//
//   L   any letter a-z            D   any digit 0-9
//   C   a consonant (the 21 letters other than a e i o u)
//   V   a vowel: a e i o u
//   [abc]  one of the characters between the brackets ("[]" has none);
//          [a-e] and [0-4] are ranges of letters or digits, and a "-" first
//          or last in the brackets is itself ("[-x]", "[x-]")
//   \X  the character X itself ("\L", "\[", "\\")
//   anything else stands for itself
//
// Characters are read from UTF-8 one character at a time, converted to code
// page 936 and lower-cased, as the other modes' names are.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

struct NamePattern {
  // The 8-bit characters each position may take, in the order they are
  // counted through; a set's repeated characters appear once.
  std::vector<std::vector<std::string>> positions;
};

// The pattern, or nullopt with the reason in *error (an unclosed "[", a "\"
// at the end), in the process's message language.
std::optional<NamePattern> ParseNamePattern(std::string_view patternUtf8, std::string* error);

// How many names the pattern makes: 0 when a position has no character,
// nullopt when the count is beyond the 64-bit range.
std::optional<std::int64_t> PatternCount(const NamePattern& pattern);

// The name of candidate `index` (0 <= index < PatternCount): the index as a
// numeral whose digits are the positions, the last position changing
// fastest. A negative index reads as 0.
std::string PatternName(const NamePattern& pattern, std::int64_t index);

}  // namespace kestrune
