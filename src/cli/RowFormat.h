// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the command line prints one result row: tab-separated text or one JSON
// object per line. Pure functions, safe from any thread.

#include <string>
#include <string_view>

#include "search/ResultLists.h"

namespace kestrune {

enum class RowFormat { Tsv, Json };

// The row's outcome as printed: "free", "registered", or "unknown" when the
// result is 0 or below (the check failed or the service could not say).
const char* RowOutcome(int result);

// A field of a TSV row: backslash, tab, CR and LF become \\, \t, \r, \n and
// every other control byte (below 0x20, and 0x7F) becomes \xHH, so one row is
// always one line of five fields and nothing reaches a terminal raw.
std::string EscapeTsvField(std::string_view utf8);

// The row as one line, ending in "\n", with its 8-bit name and type shown as
// UTF-8.
std::string FormatRow(RowFormat format, const ResultRow& row);

}  // namespace kestrune
