// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Turning a queried name into the one form every source of kestrune-checkd
// sees: lower case, A-labels ("中文.cn" -> "xn--fiq228c.cn"), and only when it
// is a name a registry could hand out. All functions are thread-safe.

#include <string>
#include <string_view>

namespace kestrune {

struct NameCheck {
  bool valid = false;
  std::string name;  // with valid: the A-label form, without a trailing dot
  std::string rule;  // without valid: the rule the name broke, short English
};

// "%41" becomes "A"; a "%" without two hex digits after it stays as it is.
std::string PercentDecode(std::string_view text);

// A name as a client sends it: already percent-decoded, code page 936.
NameCheck NormaliseQueryName(std::string_view ansi);
// A name from one of our files (registry, zone, reserved list): UTF-8 or A-labels.
NameCheck NormaliseUtf8Name(std::string_view utf8);

// Whether tld (lower-case A-label) is a top-level domain that exists, or one
// of the special-use names held back for ever ("test", "localhost"…).
bool KnownTld(std::string_view tld);
// The number of TLDs known from the bundled data.
std::size_t KnownTldCount();

// The last label of a valid normalised name.
inline std::string_view TldOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace kestrune
