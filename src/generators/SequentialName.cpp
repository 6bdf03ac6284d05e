// SPDX-License-Identifier: GPL-3.0-or-later
#include "generators/SequentialName.h"

#include <algorithm>

#include "generators/CustomCharset.h"

namespace kestrune {
namespace {

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kLettersDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kLongestName = 253;

}  // namespace

int SequentialBase(SequentialKind kind) {
  switch (kind) {
    case SequentialKind::Letters:
      return 26;
    case SequentialKind::Digits:
      return 10;
    case SequentialKind::LettersDigits:
      return 36;
  }
  return 26;
}

std::string SequentialName(SequentialKind kind, std::int64_t index, std::int64_t length) {
  index = std::max<std::int64_t>(index, 0);
  switch (kind) {
    case SequentialKind::Letters:
      return CustomName(kLetters, index, length);
    case SequentialKind::LettersDigits:
      return CustomName(kLettersDigits, index, length);
    case SequentialKind::Digits: {
      std::string digits = std::to_string(index);
      if (length > static_cast<std::int64_t>(digits.size())) {
        digits.insert(0, static_cast<std::size_t>(length) - digits.size(), '0');
      }
      return digits;
    }
  }
  return {};
}

std::string ApplyRepeat(std::string_view name, std::int64_t repeatCount) {
  std::string result(name);
  if (result.empty()) return result;
  for (std::int64_t i = 0; i < repeatCount && result.size() <= kLongestName; ++i) {
    result.append(result);
  }
  return result;
}

std::optional<std::int64_t> CandidatePower(std::int64_t base, std::int64_t exponent) {
  if (exponent == 0) return 1;
  if (base == 1) return 1;
  if (base == -1) return (exponent % 2 == 0) ? 1 : -1;
  // A negative exponent is the reciprocal of the power, truncated toward
  // zero: below 1 in size for |base| >= 2, so 0; 1 / 0 has no count at all.
  if (exponent < 0) return base == 0 ? std::nullopt : std::optional<std::int64_t>(0);
  if (base == 0) return 0;
  // |base| >= 2, so the product leaves the 64-bit range within 64 steps.
  std::int64_t result = 1;
  for (std::int64_t i = 0; i < exponent; ++i) {
    if (__builtin_mul_overflow(result, base, &result)) return std::nullopt;
  }
  return result;
}

}  // namespace kestrune
