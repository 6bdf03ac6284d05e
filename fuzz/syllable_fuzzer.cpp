// SPDX-License-Identifier: GPL-3.0-or-later
// The syllable list as the pinyin search reads its editor's text (line breaks
// deleted, split at ","), and the names it builds from it.
//
// Byte 0 picks the syllable count (1 to 5, as the editor allows) and bytes 1-8
// the candidate index; the rest is the text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "generators/NameLists.h"
#include "generators/SequentialName.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  if (size < 9) return 0;
  const std::int64_t k = data[0] % 5 + 1;
  std::int64_t index;
  std::memcpy(&index, data + 1, sizeof index);
  const std::string_view text(reinterpret_cast<const char*>(data) + 9, size - 9);

  const std::vector<std::string> syllables = ParseSyllableList(text);
  FUZZ_CHECK(!syllables.empty());
  // "," separates, CRLF joins: the commas of the text are the separators.
  FUZZ_CHECK(syllables.size() == fuzz::CountOf(text, ",") + 1);
  std::size_t longest = 0;
  for (const std::string& s : syllables) {
    FUZZ_CHECK(s.find(',') == std::string::npos);
    longest = std::max(longest, s.size());
  }

  // The search's own bounds: the candidate count is exact or refused, and
  // every index below it names a candidate of k syllables.
  const auto count = CandidatePower(static_cast<std::int64_t>(syllables.size()), k);
  if (count && *count > 0) {
    const std::int64_t candidate = index < 0 ? 0 : index % *count;
    const std::string name = SyllableName(syllables, candidate, k);
    FUZZ_CHECK(name.size() <= static_cast<std::size_t>(k) * longest);
    // Distinct indexes give distinct digit strings; the last digit shows it.
    const std::size_t last = static_cast<std::size_t>(candidate % syllables.size());
    FUZZ_CHECK(name.ends_with(syllables[last]));
    if (candidate + 1 < *count) {
      (void)SyllableName(syllables, candidate + 1, k);
    }
  }
  // Any index at all, as a resume count could give it.
  (void)SyllableName(syllables, index, k);
  return 0;
}
