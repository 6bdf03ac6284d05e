// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the command line prints result rows: tab-separated text, one JSON
// object per line or CSV, one row per check or one line per name with each
// of its types' outcomes (a group). Pure functions, safe from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "search/ResultLists.h"

namespace kestrune {

enum class RowFormat { Tsv, Json, Csv };

// What the command line prints, and how.
struct RowOptions {
  RowFormat format = RowFormat::Tsv;
  bool freeOnly = false;   // only free rows
  bool dropping = false;   // only rows of names the service says are being deleted
  bool group = false;      // one line per name, its types' outcomes in it
  bool freeInAll = false;  // groups of names free in every type only (implies group)
  bool colour = false;     // outcomes coloured (TSV rows and TSV groups)
  bool domains = false;    // name.type lines of free (with dropping: dropping) names only
};

// Whether rows on stdout are coloured: only on a terminal, and never when
// NO_COLOR is set to anything but the empty text (noColor is its value, null
// when unset).
bool RowColours(bool outIsTerminal, const char* noColor);

// The row's outcome as printed: "free", "registered", or "unknown" when the
// result is 0 or below (the check failed or the service could not say).
const char* RowOutcome(int result);

// A field of a TSV row: backslash, tab, CR and LF become \\, \t, \r, \n and
// every other control byte (below 0x20, and 0x7F) becomes \xHH, so one row is
// always one line of five fields and nothing reaches a terminal raw.
std::string EscapeTsvField(std::string_view utf8);

// A field of a CSV row (RFC 4180): quoted when it holds a comma, a quote, CR
// or LF, its quotes doubled; CR, LF and tab stay as they are inside the
// quotes, every other control byte becomes \xHH as in TSV, so nothing
// reaches a terminal raw. A field that starts with = + - @, a tab or CR gets
// a leading "'", so that a spreadsheet shows it instead of running it.
std::string EscapeCsvField(std::string_view utf8);

// The CSV header line: the JSON row's fields, in its order, ending in CRLF.
std::string CsvHeader();

// The row as one line, ending in "\n" (CRLF in CSV), with its 8-bit name,
// type and evidence shown as UTF-8. colour applies to TSV only.
std::string FormatRow(RowFormat format, const ResultRow& row, bool colour = false);

// A TSV row with the day the name may be free again (its evidence's
// "dropping", a date or "unknown") as one more field.
std::string WithDroppingDay(std::string tsvLine, const ResultRow& row);

// The row as a line of --domains: "name.type", escaped as a TSV field.
std::string DomainLine(const ResultRow& row);

// Whether the row's evidence says the name is being deleted ("dropping").
bool RowDropping(const ResultRow& row);

// The CSV header of group lines: "name" and one column per domain type
// (UTF-8, in the search's order), ending in CRLF.
std::string GroupCsvHeader(const std::vector<std::string>& typesUtf8);

// One name's rows (one per domain type, in the search's order) as one line:
//   TSV   abc<TAB>com:free<TAB>cn:registered
//   JSON  {"name":"abc","types":[{"type":"com","list":"free","result":1},…],
//          "freeInAll":false}
//   CSV   abc,free,registered
std::string FormatGroup(RowFormat format, const std::vector<ResultRow>& rows, bool colour = false);

// A line made above (a row, a group line or a CSV header) marked as made-up
// demo data: TSV gains a last field "demo", JSON a member "demo":true, CSV a
// last column "demo" (the header's name, and each record's value).
std::string MarkDemo(RowFormat format, std::string line);

// True when every row of the name is free (and there is at least one).
bool FreeInAll(const std::vector<ResultRow>& rows);

}  // namespace kestrune
