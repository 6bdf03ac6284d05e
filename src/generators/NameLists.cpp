// SPDX-License-Identifier: GPL-3.0-or-later
#include "generators/NameLists.h"

#include <algorithm>

#include "platform/CodePage.h"

namespace kestrune {

std::vector<std::string> ParseWordList(std::string_view textUtf8) {
  std::string text = Utf8ToAnsi(textUtf8);
  LowerAnsi(text);
  std::vector<std::string> words;
  SplitText(text, "\r\n", 0, words);
  return words;
}

std::vector<std::string> ParseSyllableList(std::string_view textUtf8) {
  // CR and LF never occur inside a multi-byte UTF-8 sequence, so a byte search
  // is safe here.
  const std::string lower = LowerUtf8(textUtf8);
  std::string joined;
  joined.reserve(lower.size());
  for (std::size_t i = 0; i < lower.size();) {
    if (lower.compare(i, 2, "\r\n") == 0) {
      i += 2;
    } else {
      joined.push_back(lower[i++]);
    }
  }
  std::vector<std::string> syllables;
  SplitText(Utf8ToAnsi(joined), ",", 0, syllables);
  return syllables;
}

std::string SyllableName(const std::vector<std::string>& syllables, std::int64_t index,
                         std::int64_t k) {
  if (syllables.empty()) return {};
  index = std::max<std::int64_t>(index, 0);
  const auto n = static_cast<std::int64_t>(syllables.size());
  std::vector<const std::string*> digits;  // least significant first
  do {
    digits.push_back(&syllables[static_cast<std::size_t>(index % n)]);
    index /= n;
  } while (index != 0 && static_cast<std::int64_t>(digits.size()) < k);
  std::string name;
  for (auto count = static_cast<std::int64_t>(digits.size()); count < k; ++count) {
    name += syllables[0];
  }
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) name += **it;
  return name;
}

namespace {

// Finds the smallest run of k syllables that spells name from `at` on, as
// the syllables' numbers, first one first; false when none does.
bool SmallestSpelling(const std::vector<std::string>& syllables, std::string_view name,
                      std::size_t at, std::int64_t k, std::vector<std::size_t>& run) {
  if (k == 0) return at == name.size();
  for (std::size_t j = 0; j < syllables.size(); ++j) {
    const std::string& syllable = syllables[j];
    if (name.compare(at, syllable.size(), syllable) != 0 || at + syllable.size() > name.size()) {
      continue;
    }
    run.push_back(j);
    if (SmallestSpelling(syllables, name, at + syllable.size(), k - 1, run)) return true;
    run.pop_back();
  }
  return false;
}

}  // namespace

bool FirstSpelling(const std::vector<std::string>& syllables, std::int64_t index, std::int64_t k) {
  if (syllables.empty() || k <= 0) return true;
  const std::string name = SyllableName(syllables, index, k);
  std::vector<std::size_t> run;
  if (!SmallestSpelling(syllables, name, 0, k, run)) return true;
  // The smallest spelling's index, the same way SyllableName reads one.
  const auto n = static_cast<std::int64_t>(syllables.size());
  std::int64_t smallest = 0;
  for (const std::size_t j : run) {
    if (__builtin_mul_overflow(smallest, n, &smallest)) return true;
    smallest += static_cast<std::int64_t>(j);
  }
  return smallest >= std::max<std::int64_t>(index, 0);
}

}  // namespace kestrune
