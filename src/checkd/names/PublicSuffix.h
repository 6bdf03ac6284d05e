// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which part of a name a registry hands out, by the ICANN section of the
// Public Suffix List built into the program (data/public_suffix_list.dat).
// A name is registrable when it is exactly one label below its public suffix:
// abc.co.uk is, www.abc.co.uk (a name its owner makes up) and co.uk (where
// names are registered) are not. A registry's "no such domain" for anything
// else proves nothing, so such names never reach a source.
//
// All functions take a valid normalised name (NormaliseQueryName: A-labels,
// lower case, two labels or more) and are thread-safe; the list is read once,
// on first use.

#include <string>
#include <string_view>

namespace kestrune {

struct RegistrableCheck {
  bool registrable = false;
  std::string rule;  // without registrable: why not, short English ("it is under google.com, …")
};

// The longest public suffix of name, a tail of it: "co.uk" for "www.abc.co.uk",
// "com" for "google.com", the TLD itself for a TLD the list does not name.
std::string_view PublicSuffixOf(std::string_view name);

// Whether name is itself the registrable part, and the rule when it is not.
RegistrableCheck CheckRegistrable(std::string_view name);

}  // namespace kestrune
