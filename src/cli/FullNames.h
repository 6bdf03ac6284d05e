// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Fully qualified names given to the command line to check as they are (as
// arguments or on standard input), and how each becomes a row's name and
// domain type: split at the public suffix of its registrable part, as the
// check service reads it. Pure functions, safe from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "generators/Jobs.h"

namespace kestrune {

// A name's row fields, UTF-8: "abc.com.cn" is "abc" and "com.cn", "中文.cn"
// is "中文" and "cn". A name the service would refuse as invalid splits at its
// last dot ("www.google.com" is "www.google" and "com", since it is not
// registrable anyway; "a b.com" is "a b" and "com"); a name without a dot is
// all name and no type.
struct NameAndType {
  std::string name;
  std::string type;
};
NameAndType SplitAtPublicSuffix(std::string_view utf8);

// An argument or a line as the name to check: blanks around it trimmed, and
// one final "." (the root, which changes nothing) dropped. Empty when nothing
// is left.
std::string CleanFullName(std::string_view utf8);

// The names of a text, one a line (LF or CR LF), each cleaned; empty lines
// are skipped.
std::vector<std::string> FullNamesFromLines(std::string_view utf8);

// The list the full-names job checks: each name in code page 936 and lower
// case, with its row fields. Throws CodePageError when the text cannot be
// converted.
FullNameList ToFullNameList(const std::vector<std::string>& utf8Names);

// Whether the name of a single search already ends in a domain type: it has
// a dot and its last label is a known TLD, or it ends in "." and one of the
// types (as typed in -t, UTF-8, comma-separated).
bool EndsInDomainType(std::string_view nameUtf8, std::string_view typesUtf8);

}  // namespace kestrune
