// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The word list and the syllable list as the word-list and pinyin searches
// read them from their editors' text, and the pinyin index-to-name rule.
// Pure functions, safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// One entry per line (lines end in "\r\n"), in code page 936, lower-cased.
// Nothing is trimmed or dropped: a blank line is an empty word, a final line
// break gives an empty last word, a lone "\r" or "\n" is part of a word, and
// the empty text gives one empty word.
std::vector<std::string> ParseWordList(std::string_view textUtf8);

// The text lower-cased, every "\r\n" deleted (line breaks join, they do not
// separate), converted to code page 936 and split at ",". Empty entries stay.
std::vector<std::string> ParseSyllableList(std::string_view textUtf8);

// The index (>= 0; a negative index reads as 0) as k digits in base
// syllables.size(), each digit d written as syllables[d], most significant
// first, leading zero digits written as syllables[0]. Digits above the k
// lowest are dropped. An empty list gives "".
// Whether candidate `index` is the first of the search to spell its name:
// "xian" is both xi+an and xian, and only the smaller index (the syllables
// earlier in the list, the first one first) is the first spelling.
bool FirstSpelling(const std::vector<std::string>& syllables, std::int64_t index, std::int64_t k);

std::string SyllableName(const std::vector<std::string>& syllables, std::int64_t index,
                         std::int64_t k);

}  // namespace kestrune
