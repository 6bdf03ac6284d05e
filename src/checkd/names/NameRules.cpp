// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/names/NameRules.h"

#include <idn2.h>

#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "platform/CodePage.h"

namespace kestrune {

// The bundled list of TLDs (data/tlds.txt), built into the program.
extern const char kBundledTldList[];

namespace {

// Turns a name in ANSI or UTF-8 bytes into one lower-case ASCII form, or reports the first rule it
// breaks. Both normalising entry points end in NormaliseUnicode, which lowers the text, splits it
// at dots, converts internationalised labels through libidn2, checks each label and looks up the
// TLD of the rebuilt name. PercentDecode is a separate step that they do not take themselves. The
// bundled TLD list is parsed once and shared by later lookups.
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 253;

// Top-level names set aside for special use; they are "known" so that the
// reserved-names source, not the name rules, answers for them.
constexpr std::string_view kSpecialUseTlds[] = {"example", "invalid", "localhost",
                                                "test",    "local",   "onion"};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The views point into kBundledTldList, so that text must outlive the set. Lines are stored as
// written: an entry matches only if the list has it in the lower-case ASCII form that normalising
// produces.
const std::unordered_set<std::string_view>& TldSet() {
  static const std::unordered_set<std::string_view> set = [] {
    std::unordered_set<std::string_view> tlds;
    std::string_view text(kBundledTldList);
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      // On a last line without a newline, end is npos and substr takes all that remains.
      std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      if (!line.empty() && line.front() != '#') tlds.insert(line);
    }
    return tlds;
  }();
  return set;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The full stops of East Asian scripts separate labels as "." does.
std::string UnifyDots(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const std::string_view rest = utf8.substr(i);
    if (rest.substr(0, 3) == "\xE3\x80\x82" || rest.substr(0, 3) == "\xEF\xBC\x8E" ||
        rest.substr(0, 3) == "\xEF\xBD\xA1") {
      out.push_back('.');
      // Each sequence matched is three bytes long; with the loop's own step this passes all of
      // them.
      i += 2;
    } else {
      out.push_back(utf8[i]);
    }
  }
  return out;
}

NameCheck Invalid(std::string rule) {
  NameCheck check;
  check.rule = std::move(rule);
  return check;
}

std::string Shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte == ' ') return "a space";
  // Control and non-ASCII bytes are spelled in hex to keep the message printable: 0x09 gives "byte
  // 0x09".
  if (byte < 0x20 || byte >= 0x7f) {
    static const char kHex[] = "0123456789ABCDEF";
    return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 15];
  }
  return std::string("\"") + c + "\"";
}

// One label, already lower case and ASCII: letters, digits, inner hyphens.
std::string LdhRule(std::string_view label) {
  if (label.empty()) return "empty label";
  if (label.size() > kMaxLabel) return "label longer than 63 bytes";
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return Shown(c) + " is not a letter, digit or hyphen";
  }
  if (label.front() == '-' || label.back() == '-') return "label starts or ends with a hyphen";
  return {};
}

// IDNA 2008 lookup conversion of one label (non-ASCII, or an A-label to verify).
bool ToALabel(const std::string& label, std::string& out, std::string& rule) {
  uint8_t* converted = nullptr;
  const int rc =
      idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &converted, IDN2_NFC_INPUT);
  if (rc != IDN2_OK) {
    rule = std::string("not a valid internationalised label (") + idn2_strerror(rc) + ")";
    return false;
  }
  // libidn2 allocates the converted label, so it is copied before being freed.
  out.assign(reinterpret_cast<const char*>(converted));
  idn2_free(converted);
  return true;
}

NameCheck NormaliseUnicode(std::string_view utf8) {
  if (utf8.empty()) return Invalid("empty name");
  // Dots are unified only in non-ASCII text, before splitting, so a label handed to libidn2 holds
  // no separator.
  std::string text = IsAscii(utf8) ? std::string(utf8) : LowerUtf8(UnifyDots(utf8));
  for (char& c : text) c = LowerAscii(c);
  // One trailing dot names the root and changes nothing.
  if (text.size() > 1 && text.back() == '.') text.pop_back();
  // A coarse bound, 4 * 253 = 1012 bytes, that spares converting huge input. The exact limit waits
  // for the ASCII form, as conversion changes the length.
  if (text.size() > 4 * kMaxName) return Invalid("name longer than 253 bytes");

  std::string name;
  name.reserve(text.size() + 16);
  std::size_t dots = 0;
  // The break on the last label skips the increment, so dots counts separators: "example.com" ends
  // with 1, "com" with 0.
  for (std::size_t start = 0;; ++dots) {
    const std::size_t dot = text.find('.', start);
    std::string label =
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Case is already lowered, so "XN--" is caught here too.
    if (!IsAscii(label) || label.rfind("xn--", 0) == 0) {
      if (label.empty()) return Invalid("empty label");
      std::string rule;
      std::string converted;
      if (!ToALabel(label, converted, rule)) return Invalid(rule);
      label = std::move(converted);
    }
    // Converted labels pass the same check as plain ones. An empty label, as in "a..b", is refused
    // here.
    if (std::string rule = LdhRule(label); !rule.empty()) return Invalid(rule);
    if (!name.empty()) name.push_back('.');
    name += label;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (name.size() > kMaxName) return Invalid("name longer than 253 bytes");
  if (dots == 0) return Invalid("a TLD alone is not a registrable name");
  if (!KnownTld(TldOf(name))) return Invalid("unknown TLD \"" + std::string(TldOf(name)) + "\"");
  NameCheck check;
  check.valid = true;
  check.name = std::move(name);
  return check;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands. Decoded bytes are not scanned
    // again: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

NameCheck NormaliseQueryName(std::string_view ansi) {
  // Pure ASCII needs no code page conversion.
  if (IsAscii(ansi)) return NormaliseUnicode(ansi);
  return NormaliseUnicode(AnsiToUtf8(ansi));
}

NameCheck NormaliseUtf8Name(std::string_view utf8) {
  return NormaliseUnicode(utf8);
}

// The match is exact: tld must be lower case, without dots, and in A-label form if
// internationalised.
bool KnownTld(std::string_view tld) {
  for (std::string_view special : kSpecialUseTlds) {
    if (tld == special) return true;
  }
  return TldSet().count(tld) != 0;
}

// Counts the distinct entries of the bundled list; the special-use names are not added to it.
std::size_t KnownTldCount() {
  return TldSet().size();
}

}  // namespace kestrune
