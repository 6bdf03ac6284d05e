// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CodePage.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <atomic>
#include <limits>

namespace kestrune {
namespace {

// Converts text between UTF-8, UTF-16 and code page 936 through ICU, and searches, splits and
// lower-cases 8-bit text without cutting a double-byte character. Conversion between the two 8-bit
// forms goes by way of UTF-16, except that pure ASCII is copied straight through. ICU's results
// pass through ThrowOnFailure, which also reads the process-wide flag below, so failures surface
// as CodePageError. The two conversions out of code page 936 catch that error and return
// replacement text instead. Converter state is kept per thread and reset before each use.
std::atomic<bool> g_simulateFailure{false};

// ICU takes lengths as int32_t: longer text cannot be converted at all.
int32_t CheckedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    throw CodePageError("text too long to convert");
  }
  return static_cast<int32_t>(size);
}

void ThrowOnFailure(UErrorCode err) {
  // ICU warnings do not count as failures, so output that exactly fills its buffer, leaving no
  // room for a terminator, still passes. With the flag set this throws even when err holds
  // success.
  if (U_FAILURE(err) || g_simulateFailure.load(std::memory_order_relaxed)) {
    throw CodePageError(std::string("text conversion failed: ") + u_errorName(err));
  }
}

// Writes "?" for every character the code page lacks. ICU's own substitution
// skips the ones Unicode calls default-ignorable (zero-width space, soft hyphen,
// joiners), which would make a name of such characters empty.
void SubstituteEveryUnmappable(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                               UChar32, UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  *err = U_ZERO_ERROR;
  // Clearing the error tells ICU the character is dealt with, so conversion goes on; this then
  // writes the "?" that Converter's constructor set.
  ucnv_cbFromUWriteSub(args, 0, err);
}

// One converter per thread: ICU converters carry state and are not shared.
class Converter {
 public:
  Converter() {
    UErrorCode err = U_ZERO_ERROR;
    m_cnv = ucnv_open("windows-936", &err);
    if (U_FAILURE(err)) throw CodePageError("code page 936 converter unavailable");
    ucnv_setSubstChars(m_cnv, "?", 1, &err);
    ucnv_setFromUCallBack(m_cnv, SubstituteEveryUnmappable, nullptr, nullptr, nullptr, &err);
  }
  ~Converter() { ucnv_close(m_cnv); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  UConverter* get() { return m_cnv; }

 private:
  UConverter* m_cnv = nullptr;
};

UConverter* ThreadConverter() {
  // Built on a thread's first conversion. If the constructor throws, the variable stays
  // uninitialized and the next call on that thread tries again. The returned pointer belongs to
  // this thread and must not be passed to another.
  thread_local Converter converter;
  ucnv_reset(converter.get());
  return converter.get();
}

}  // namespace

void SimulateCodePageFailure(bool fail) {
  g_simulateFailure.store(fail);
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int32_t capacity = CheckedLength(utf8.size());
  // One unit per input byte is enough: a three-byte sequence becomes one unit and a four-byte one
  // becomes a surrogate pair.
  std::u16string out(utf8.size(), u'\0');
  int32_t length = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), capacity, &length, utf8.data(),
                       capacity, 0xFFFD, nullptr, &err);
  ThrowOnFailure(err);
  out.resize(length);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  if (utf16.empty()) return {};
  // A unit needs at most three bytes, and a surrogate pair takes four for its two units. The
  // length check applies to this tripled size, so text beyond about 715 million units is refused.
  const int32_t capacity = CheckedLength(utf16.size() * 3);
  std::string out(static_cast<std::size_t>(capacity), '\0');
  int32_t length = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), capacity, &length, reinterpret_cast<const UChar*>(utf16.data()),
                     CheckedLength(utf16.size()), 0xFFFD, nullptr, &err);
  ThrowOnFailure(err);
  out.resize(length);
  return out;
}

std::string Utf16ToAnsi(std::u16string_view utf16) {
  if (utf16.empty()) return {};
  // Code page 936 uses at most two bytes per character; the extra two leave room for ICU's
  // terminator.
  const int32_t capacity = CheckedLength(utf16.size() * 2 + 2);
  UConverter* cnv = ThreadConverter();
  std::string out(static_cast<std::size_t>(capacity), '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t length =
      ucnv_fromUChars(cnv, out.data(), capacity, reinterpret_cast<const UChar*>(utf16.data()),
                      CheckedLength(utf16.size()), &err);
  ThrowOnFailure(err);
  out.resize(length);
  return out;
}

namespace {

// What text shows as when it cannot be converted: ASCII as it is, every
// other byte as U+FFFD.
std::u16string ReplacementText(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  // Works byte by byte, so a double-byte character shows as two U+FFFD.
  for (char c : ansi) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : u'\uFFFD');
  return out;
}

}  // namespace

std::u16string AnsiToUtf16(std::string_view ansi) {
  if (ansi.empty()) return {};
  try {
    // Inside the try, so text that is too long also ends as replacement text rather than an
    // exception. The extra unit is for the terminator.
    const int32_t capacity = CheckedLength(ansi.size() + 1);
    UConverter* cnv = ThreadConverter();
    std::u16string out(static_cast<std::size_t>(capacity), u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t length = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), capacity, ansi.data(),
                                   CheckedLength(ansi.size()), &err);
    ThrowOnFailure(err);
    out.resize(length);
    return out;
  } catch (const CodePageError&) {
    return ReplacementText(ansi);
  }
}

namespace {

// ASCII text is the same in UTF-8 and in code page 936; most names are ASCII,
// and they are converted once per row, so they skip the converter.
bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8) {
  // Empty text counts as ASCII too. This path cannot throw CodePageError, even when the converter
  // is unavailable.
  if (IsAscii(utf8)) return std::string(utf8);
  return Utf16ToAnsi(Utf8ToUtf16(utf8));
}

std::string AnsiToUtf8(std::string_view ansi) {
  if (IsAscii(ansi)) return std::string(ansi);
  const std::u16string wide = AnsiToUtf16(ansi);
  try {
    return Utf16ToUtf8(wide);
  } catch (const CodePageError&) {
    // Only the length can fail here; show the text as far as it is ASCII.
    std::string out;
    for (char c : ansi)
      out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : "\xEF\xBF\xBD";
    return out;
  }
}

void LowerAnsi(std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t step = CharLength(text, i);
    // A step of 2 means text[i] opens a double-byte character, and its second byte is jumped over
    // even if it looks like a capital.
    if (step == 1 && text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] + 32);
    i += step;
  }
}

std::string LowerUtf8(std::string_view utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  std::u16string lower;
  lower.reserve(wide.size());
  for (int32_t i = 0; i < static_cast<int32_t>(wide.size());) {
    UChar32 c;
    U16_NEXT(wide.data(), i, static_cast<int32_t>(wide.size()), c);
    const UChar32 l = u_tolower(c);
    if (U_IS_BMP(l)) {
      lower.push_back(static_cast<char16_t>(l));
    } else {
      // A mapping above U+FFFF is written as two units: U+10400 lowers to U+10428, stored as D801
      // DC28.
      lower.push_back(static_cast<char16_t>(U16_LEAD(l)));
      lower.push_back(static_cast<char16_t>(U16_TRAIL(l)));
    }
  }
  return Utf16ToUtf8(lower);
}

// With "a,b,c", "," and maxSplits 1, the pieces are "a" and "b,c". Since pieces is cleared first,
// text must not view a string held in it.
int SplitText(std::string_view text, std::string_view delimiter, int maxSplits,
              std::vector<std::string>& pieces) {
  pieces.clear();
  int used = 0;
  std::size_t pieceStart = 0;
  if (!delimiter.empty()) {
    std::size_t i = 0;
    while (i < text.size() && (maxSplits <= 0 || used < maxSplits)) {
      if (text.compare(i, delimiter.size(), delimiter) == 0) {
        pieces.emplace_back(text.substr(pieceStart, i - pieceStart));
        ++used;
        i += delimiter.size();
        pieceStart = i;
      } else {
        i += CharLength(text, i);
      }
    }
  }
  if (used == 0) {
    pieces.assign(1, std::string(text));
    return -1;
  }
  // The rest after the last delimiter, which is empty when the text ends in one.
  pieces.emplace_back(text.substr(pieceStart));
  return 1;
}

std::string ReplaceAnsi(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Inserted text is not searched again, and matches do not overlap: replacing "aa" by "b" in
    // "aaa" gives "ba".
    if (text.compare(i, from.size(), from) == 0) {
      out.append(to);
      i += from.size();
    } else {
      const std::size_t step = CharLength(text, i);
      out.append(text.substr(i, step));
      i += step;
    }
  }
  return out;
}

std::int64_t ReadFieldInteger(std::string_view text) {
  std::size_t i = 0;
  auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tests before multiplying, so the sum cannot overflow. At 922337203685477580 a digit 7 still
    // fits and gives the maximum; an 8 saturates. The flag then decides the result, whatever later
    // digits do to value.
    if (value > (kMax - digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 + digit;
  }
  if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
  return negative ? -value : value;
}

// The caller must pass at < text.size(), because the lead byte is read unchecked.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, std::size_t* bad) {
  std::size_t ignored = 0;
  if (bad == nullptr) bad = &ignored;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  *bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed second byte keeps out overlong forms (after E0 and F0), surrogates (after ED)
    // and values past U+10FFFF (after F4).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // The first byte that does not fit, or the end of the text, sets *bad to the bytes accepted so
    // far: E2 82 41 gives 2, while E0 80 gives 1.
    const bool fits = at + i < text.size() && byte(at + i) >= (i == 1 ? low : 0x80) &&
                      byte(at + i) <= (i == 1 ? high : 0xBF);
    if (!fits) {
      *bad = i;
      return 0;
    }
  }
  return length;
}

}  // namespace kestrune
