// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Text conversion and 8-bit text helpers.
//
// All 8-bit ("ANSI") text in Kestrune is code page 936 (GBK as Windows defines
// it), whatever the Linux locale says. Fields, files and arguments arrive as
// UTF-8 and are converted at the edge; names travel to the check service in
// the 8-bit form. Every function here is thread-safe.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// A conversion that could not be made: the converter is unavailable, or the
// text is too long for it (2 GiB and more). Thrown by the conversions that
// feed names and settings, so that failed text never becomes "" and a name.
class CodePageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// UTF-8 -> code page 936. A character the code page cannot hold becomes "?".
// Throws CodePageError when the conversion fails.
std::string Utf8ToAnsi(std::string_view utf8);
// Code page 936 -> UTF-8. A byte sequence that is not valid GBK becomes U+FFFD.
// For showing text: never throws; should the converter fail, every byte that
// is not ASCII shows as U+FFFD.
std::string AnsiToUtf8(std::string_view ansi);

// These throw CodePageError when the conversion fails.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
std::string Utf16ToAnsi(std::u16string_view utf16);
// For showing text, like AnsiToUtf8: never throws.
std::u16string AnsiToUtf16(std::string_view ansi);

// The length of the UTF-8 sequence that starts at text[at], or 0 when the
// bytes there do not make one (Unicode's well-formed sequences: no overlong
// forms, no surrogates, nothing past U+10FFFF). *bad, when given, is how many
// bytes to replace by one U+FFFD then: the longest start of a sequence that
// was still well-formed, at least one byte.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, std::size_t* bad = nullptr);

// True for a byte that opens a double-byte character in code page 936.
inline bool IsLeadByte(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}
// Length in bytes of the character that starts at text[pos]: 2 for a lead
// byte followed by another byte, otherwise 1.
inline std::size_t CharLength(std::string_view text, std::size_t pos) {
  return (IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) ? 2 : 1;
}

// Lower-cases A-Z in place; the second byte of a double-byte character is
// never touched (in GBK it can be a capital letter or "|").
void LowerAnsi(std::string& text);
// Unicode simple lower-case mapping of UTF-8 text. Throws CodePageError when
// the text cannot be converted.
std::string LowerUtf8(std::string_view utf8);

// Test seam: while set, every conversion through the converter or ICU's
// UTF-8 functions fails as if ICU had failed. Never set by the program.
void SimulateCodePageFailure(bool fail);

// Splits 8-bit text at every occurrence of delimiter; empty pieces are kept.
// The search only matches at character boundaries. maxSplits > 0 stops after
// that many occurrences. Returns -1 (with the whole text as the only piece)
// when the delimiter is empty or absent, 1 otherwise.
int SplitText(std::string_view text, std::string_view delimiter, int maxSplits,
              std::vector<std::string>& pieces);

// Replaces every occurrence of from by to, matching only at character
// boundaries of code page 936.
std::string ReplaceAnsi(std::string_view text, std::string_view from, std::string_view to);

// Reads a field as a decimal integer: leading blanks, one sign, digits up to
// the first non-digit; 0 when there are none. Saturates at the 64-bit range.
std::int64_t ReadFieldInteger(std::string_view text);

}  // namespace kestrune
