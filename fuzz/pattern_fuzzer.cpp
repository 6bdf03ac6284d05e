// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's name patterns: any pattern text (UTF-8), the count of
// names it makes and the names at a few indexes.
//
// Bytes 0-7 are a candidate index; the rest is the pattern.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "generators/NamePattern.h"

namespace {

// Whether name is, position by position, one of the pattern's characters:
// a walk over the positions that tries every choice that fits (choices of one
// position can differ in length and share a prefix).
bool Matches(const kestrune::NamePattern& pattern, std::string_view name, std::size_t position) {
  if (position == pattern.positions.size()) return name.empty();
  for (const std::string& choice : pattern.positions[position]) {
    if (name.starts_with(choice) && Matches(pattern, name.substr(choice.size()), position + 1)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  if (size < 8 || size > 512) return 0;
  std::int64_t index;
  std::memcpy(&index, data, sizeof index);
  const std::string_view text(reinterpret_cast<const char*>(data) + 8, size - 8);

  std::string error;
  const auto pattern = ParseNamePattern(text, &error);
  if (!pattern) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  // The count is the product of the positions' sizes, exact or refused.
  __int128 product = 1;
  bool overflow = false;
  for (const auto& choices : pattern->positions) {
    for (std::size_t i = 0; i < choices.size(); ++i) {
      for (std::size_t j = i + 1; j < choices.size(); ++j) FUZZ_CHECK(choices[i] != choices[j]);
    }
    product *= static_cast<__int128>(choices.size());
    if (product > INT64_MAX) overflow = true, product = INT64_MAX + static_cast<__int128>(1);
  }
  const auto count = PatternCount(*pattern);
  if (product == 0) {
    FUZZ_CHECK(count && *count == 0);
    return 0;
  }
  FUZZ_CHECK(count.has_value() == !overflow);
  if (!count) return 0;
  FUZZ_CHECK(*count == static_cast<std::int64_t>(product));

  // Names at the ends and at the fuzzed index are made of the positions'
  // characters; the first and last differ unless there is one name.
  const std::int64_t inRange = index < 0 ? 0 : index % *count;
  const std::string first = PatternName(*pattern, 0);
  const std::string last = PatternName(*pattern, *count - 1);
  const std::string some = PatternName(*pattern, inRange);
  FUZZ_CHECK(Matches(*pattern, first, 0));
  FUZZ_CHECK(Matches(*pattern, last, 0));
  FUZZ_CHECK(Matches(*pattern, some, 0));
  if (*count > 1) FUZZ_CHECK(first != last);
  (void)PatternName(*pattern, index);
  return 0;
}
