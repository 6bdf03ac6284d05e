// SPDX-License-Identifier: GPL-3.0-or-later
#include "generators/NamePattern.h"

#include <algorithm>

#include "platform/CodePage.h"
#include "platform/CoreMessages.h"

namespace kestrune {
namespace {

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kVowels = "aeiou";
constexpr std::string_view kConsonants = "bcdfghjklmnpqrstvwxyz";

std::vector<std::string> EachByte(std::string_view bytes) {
  std::vector<std::string> characters;
  for (const char c : bytes) characters.emplace_back(1, c);
  return characters;
}

// The length of the UTF-8 sequence that starts at text[pos], cut short at the
// end of the text; a byte that cannot start one counts alone (the converter
// makes it "?").
std::size_t Utf8Length(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  }
  length = std::min(length, text.size() - pos);
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return i;
  }
  return length;
}

// One pattern character in code page 936. The converter reads some sequences
// that Utf8Length takes as one character byte by byte (an encoded surrogate,
// a code point above U+10FFFF, an overlong form) and gives a "?" for each
// byte; such a character is one "?", so that every position stays one
// character and two different choices never spell the same name.
std::string Character(std::string_view utf8) {
  std::string ansi = Utf8ToAnsi(utf8);
  const bool oneCharacter =
      ansi.size() == 1 || (ansi.size() == 2 && static_cast<unsigned char>(ansi[0]) >= 0x81);
  if (!oneCharacter) return "?";
  LowerAnsi(ansi);
  return ansi;
}

}  // namespace

std::optional<NamePattern> ParseNamePattern(std::string_view text, std::string* error) {
  NamePattern pattern;
  std::size_t pos = 0;
  // Reads the character at pos (after a "\" when there is one) and moves on.
  const auto take = [&](std::size_t at) {
    const std::size_t length = Utf8Length(text, at);
    pos = at + length;
    return Character(text.substr(at, length));
  };
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '\\') {
      if (pos + 1 == text.size()) {
        if (error) *error = Text(CoreMessage::PatternEndsInBackslash);
        return std::nullopt;
      }
      pattern.positions.push_back({take(pos + 1)});
    } else if (c == '[') {
      const std::size_t open = pos;
      std::vector<std::string> set;
      ++pos;
      bool closed = false;
      while (pos < text.size()) {
        if (text[pos] == ']') {
          closed = true;
          ++pos;
          break;
        }
        if (text[pos] == '\\' && pos + 1 == text.size()) break;
        const std::size_t at = pos;
        const bool escaped = text[pos] == '\\';
        std::string member = escaped ? take(pos + 1) : take(pos);
        // "a-e" is a range; a "-" first or last in the set is itself.
        if (!escaped && pos + 1 < text.size() && text[pos] == '-' && text[pos + 1] != ']') {
          const std::size_t dash = pos;
          const bool endEscaped = text[dash + 1] == '\\';
          if (endEscaped && dash + 2 == text.size()) break;
          const std::string last = endEscaped ? take(dash + 2) : take(dash + 1);
          const std::string written(text.substr(at, pos - at));
          const auto kind = [](const std::string& c) {
            if (c.size() != 1) return 0;
            if (c[0] >= 'a' && c[0] <= 'z') return 1;
            return c[0] >= '0' && c[0] <= '9' ? 2 : 0;
          };
          if (kind(member) == 0 || kind(member) != kind(last)) {
            if (error) *error = Text(CoreMessage::PatternRangeEnds, written, at + 1);
            return std::nullopt;
          }
          if (last[0] < member[0]) {
            if (error) *error = Text(CoreMessage::PatternRangeBackwards, written, at + 1);
            return std::nullopt;
          }
          for (char c = member[0]; c <= last[0]; ++c) {
            const std::string one(1, c);
            if (std::find(set.begin(), set.end(), one) == set.end()) set.push_back(one);
          }
          continue;
        }
        if (std::find(set.begin(), set.end(), member) == set.end()) set.push_back(member);
      }
      if (!closed) {
        if (error) *error = Text(CoreMessage::PatternOpenSet, open + 1);
        return std::nullopt;
      }
      pattern.positions.push_back(std::move(set));
    } else if (c == 'L') {
      pattern.positions.push_back(EachByte(kLetters));
      ++pos;
    } else if (c == 'D') {
      pattern.positions.push_back(EachByte(kDigits));
      ++pos;
    } else if (c == 'C') {
      pattern.positions.push_back(EachByte(kConsonants));
      ++pos;
    } else if (c == 'V') {
      pattern.positions.push_back(EachByte(kVowels));
      ++pos;
    } else {
      pattern.positions.push_back({take(pos)});
    }
  }
  return pattern;
}

std::optional<std::int64_t> PatternCount(const NamePattern& pattern) {
  for (const auto& position : pattern.positions) {
    if (position.empty()) return 0;
  }
  std::int64_t count = 1;
  for (const auto& position : pattern.positions) {
    if (__builtin_mul_overflow(count, static_cast<std::int64_t>(position.size()), &count)) {
      return std::nullopt;
    }
  }
  return count;
}

std::string PatternName(const NamePattern& pattern, std::int64_t index) {
  index = std::max<std::int64_t>(index, 0);
  std::vector<const std::string*> chosen(pattern.positions.size());
  for (std::size_t i = pattern.positions.size(); i-- > 0;) {
    const auto& position = pattern.positions[i];
    if (position.empty()) return {};
    const auto base = static_cast<std::int64_t>(position.size());
    chosen[i] = &position[static_cast<std::size_t>(index % base)];
    index /= base;
  }
  std::string name;
  for (const std::string* c : chosen) name += *c;
  return name;
}

}  // namespace kestrune
