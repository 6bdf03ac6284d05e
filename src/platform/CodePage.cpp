#include "platform/CodePage.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <limits>
#include <stdexcept>

namespace kestrune {
namespace {

// Writes "?" for every character the code page lacks. ICU's own substitution
// skips the ones Unicode calls default-ignorable (zero-width space, soft hyphen,
// joiners), which would make a name of such characters empty.
void SubstituteEveryUnmappable(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                               UChar32, UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  *err = U_ZERO_ERROR;
  ucnv_cbFromUWriteSub(args, 0, err);
}

// One converter per thread: ICU converters carry state and are not shared.
class Converter {
 public:
  Converter() {
    UErrorCode err = U_ZERO_ERROR;
    m_cnv = ucnv_open("windows-936", &err);
    if (U_FAILURE(err)) throw std::runtime_error("code page 936 converter unavailable");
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
  thread_local Converter converter;
  ucnv_reset(converter.get());
  return converter.get();
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  std::u16string out(utf8.size(), u'\0');
  int32_t length = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                       &err);
  out.resize(U_SUCCESS(err) ? length : 0);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  if (utf16.empty()) return {};
  std::string out(utf16.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(utf16.data()),
                     static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &err);
  out.resize(U_SUCCESS(err) ? length : 0);
  return out;
}

std::string Utf16ToAnsi(std::u16string_view utf16) {
  if (utf16.empty()) return {};
  UConverter* cnv = ThreadConverter();
  std::string out(utf16.size() * 2 + 2, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t length = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                                   reinterpret_cast<const UChar*>(utf16.data()),
                                   static_cast<int32_t>(utf16.size()), &err);
  out.resize(U_SUCCESS(err) ? length : 0);
  return out;
}

std::u16string AnsiToUtf16(std::string_view ansi) {
  if (ansi.empty()) return {};
  UConverter* cnv = ThreadConverter();
  std::u16string out(ansi.size() + 1, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t length =
      ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                    ansi.data(), static_cast<int32_t>(ansi.size()), &err);
  out.resize(U_SUCCESS(err) ? length : 0);
  return out;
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
  if (IsAscii(utf8)) return std::string(utf8);
  return Utf16ToAnsi(Utf8ToUtf16(utf8));
}

std::string AnsiToUtf8(std::string_view ansi) {
  if (IsAscii(ansi)) return std::string(ansi);
  return Utf16ToUtf8(AnsiToUtf16(ansi));
}

void LowerAnsi(std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t step = CharLength(text, i);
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
      lower.push_back(static_cast<char16_t>(U16_LEAD(l)));
      lower.push_back(static_cast<char16_t>(U16_TRAIL(l)));
    }
  }
  return Utf16ToUtf8(lower);
}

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
  pieces.emplace_back(text.substr(pieceStart));
  return 1;
}

std::string ReplaceAnsi(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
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
    if (value > (kMax - digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 + digit;
  }
  if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
  return negative ? -value : value;
}

}  // namespace kestrune
