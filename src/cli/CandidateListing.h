// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// --list: the names a search would check, made as its jobs make them but
// without starting anything or asking the service.

#include <functional>
#include <string>

#include "generators/Jobs.h"

namespace kestrune {

// Hands each check a Start with the window's present fields would make to
// emit, as the name sent ("name.type", 8-bit), in the search's order from the
// resume count on; emit answers false to end the listing there. Refused
// exactly where CountChecks refuses (nothing is emitted then), and its count
// is returned. `pattern` serves the pattern search, `fullNames` the list of
// full names. Throws CodePageError when a field cannot be converted.
CheckCount ListChecks(MainWindow& window, const NamePattern* pattern, const FullNameList* fullNames,
                      const std::function<bool(const std::string& qualified)>& emit);

}  // namespace kestrune
