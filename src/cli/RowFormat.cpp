// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RowFormat.h"

#include <cstdio>

#include "check/AnswerEvidence.h"
#include "platform/CodePage.h"

namespace kestrune {
namespace {

// Non-ASCII bytes pass through unchanged, so the text must already be UTF-8; callers convert 8-bit
// text with AnsiToUtf8 first. The quotes around the value are written here, not by the caller.
void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// ",\"key\":\"value\"", the value from the service's 8-bit text.
void AppendJsonField(std::string& out, std::string_view key, std::string_view ansi) {
  // The comma comes first, so this can only follow a member already written. The key goes in
  // unescaped and must need no escaping.
  out += ",\"";
  out += key;
  out += "\":";
  AppendJsonString(out, AnsiToUtf8(ansi));
}

void AppendHex(std::string& out, unsigned char byte) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(byte));
  out += buf;
}

// The terminal's colours of the three outcomes: green, red, yellow.
const char* OutcomeColour(int result) {
  // Results of 0 or below are settled before ListFor is asked, in the same order as in RowOutcome,
  // so the colour and the printed word agree.
  if (result <= 0) return "\x1b[33m";
  return ListFor(result) == ListId::Unregistered ? "\x1b[32m" : "\x1b[31m";
}
constexpr const char* kColourEnd = "\x1b[0m";

// Text must be escaped before it comes here: EscapeTsvField run afterwards would turn the colour
// codes' ESC byte into a visible \x1b.
std::string Coloured(std::string text, int result, bool colour) {
  if (!colour) return text;
  return OutcomeColour(result) + text + kColourEnd;
}

std::string JoinStatus(const std::vector<std::string>& status) {
  std::string joined;
  for (const std::string& value : status) {
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  return joined;
}

// MarkDemo counts on this being exactly two characters when it steps back over the line end.
constexpr const char* kCsvEnd = "\r\n";

}  // namespace

bool RowColours(bool outIsTerminal, const char* noColor) {
  // The null test has to come before the first character is read.
  return outIsTerminal && (noColor == nullptr || noColor[0] == '\0');
}

const char* RowOutcome(int result) {
  if (result <= 0) return "unknown";
  return ListFor(result) == ListId::Unregistered ? "free" : "registered";
}

std::string EscapeTsvField(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      // Doubling the backslash keeps the escapes unambiguous: a real tab prints as \t, while a
      // backslash followed by "t" in the text prints as \\t.
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          AppendHex(out, byte);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string EscapeCsvField(std::string_view utf8) {
  std::string out;
  // Room for the apostrophe and the two enclosing quotes; doubled quotes and \xHH escapes may
  // still make the string grow.
  out.reserve(utf8.size() + 3);
  bool quoted = false;
  // A spreadsheet runs a cell that starts like a formula; a leading "'"
  // makes it text, as spreadsheets read it.
  if (!utf8.empty() && std::string_view("=+-@\t\r").find(utf8.front()) != std::string_view::npos) {
    // Added before the loop, so it ends up inside any enclosing quotes: =1,2 becomes "'=1,2" with
    // the double quotes part of the output.
    out.push_back('\'');
  }
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\"\"";
      quoted = true;
    } else if (c == ',' || c == '\r' || c == '\n') {
      out.push_back(c);
      quoted = true;
    } else if (c != '\t' && (byte < 0x20 || byte == 0x7F)) {
      // A tab is kept out of this branch and copied as it is by the next one; by itself it does
      // not cause quoting.
      AppendHex(out, byte);
    } else {
      out.push_back(c);
    }
  }
  return quoted ? "\"" + out + "\"" : out;
}

// The column order must match the order in which FormatRow joins its CSV fields; a column added in
// one place needs adding in the other.
std::string CsvHeader() {
  return std::string(
             "list,name,type,domain,length,result,evidence,registrar,created,expires,status,"
             "dropping") +
         kCsvEnd;
}

std::string FormatRow(RowFormat format, const ResultRow& row, bool colour) {
  const std::string name = AnsiToUtf8(row.name);
  const std::string type = AnsiToUtf8(row.domainType);
  const char* outcome = RowOutcome(row.result);
  const std::string length = std::to_string(row.Length());
  const std::string result = std::to_string(row.result);
  std::string line;
  // TSV rows show nothing from the evidence, so they return before it is parsed. WithDroppingDay
  // parses it separately when the day is wanted.
  if (format == RowFormat::Tsv) {
    return Coloured(outcome, row.result, colour) + "\t" + EscapeTsvField(name) + "\t" +
           EscapeTsvField(type) + "\t" + length + "\t" + result + "\n";
  }
  // Only an answer about a name has an evidence group; an unknown row's
  // evidence is why, and its fields are nobody's.
  const AnswerEvidence evidence =
      row.result > 0 ? ParseAnswerEvidence(row.evidence) : AnswerEvidence{};
  if (format == RowFormat::Json) {
    // The outcome is one of RowOutcome's fixed words, so it needs no escaping, unlike the name and
    // type.
    line = std::string(R"({"list":")") + outcome + R"(","name":)";
    AppendJsonString(line, name);
    line += R"(,"type":)";
    AppendJsonString(line, type);
    line += R"(,"domain":)";
    AppendJsonString(line, name + "." + type);
    line += ",\"length\":" + length + ",\"result\":" + result;
    // The raw evidence is written for unknown rows too, which keeps the reason; the parsed members
    // below are left out when absent.
    AppendJsonField(line, "evidence", row.evidence);
    if (evidence.registrar) AppendJsonField(line, "registrar", *evidence.registrar);
    if (evidence.created) AppendJsonField(line, "created", *evidence.created);
    if (evidence.expires) AppendJsonField(line, "expires", *evidence.expires);
    if (!evidence.status.empty()) {
      line += ",\"status\":[";
      for (std::size_t i = 0; i < evidence.status.size(); ++i) {
        if (i > 0) line += ',';
        AppendJsonString(line, AnsiToUtf8(evidence.status[i]));
      }
      line += ']';
    }
    if (evidence.dropping) AppendJsonField(line, "dropping", *evidence.dropping);
    line += "}\n";
    return line;
  }
  // An absent value still yields an empty cell, so that every record has as many columns as the
  // header.
  const auto field = [](const std::optional<std::string>& value) {
    return value ? EscapeCsvField(AnsiToUtf8(*value)) : std::string();
  };
  // The status values share one cell: two of them, "a" and "b", join as "a, b", and the comma
  // makes EscapeCsvField quote it.
  line = std::string(outcome) + "," + EscapeCsvField(name) + "," + EscapeCsvField(type) + "," +
         EscapeCsvField(name + "." + type) + "," + length + "," + result + "," +
         EscapeCsvField(AnsiToUtf8(row.evidence)) + "," + field(evidence.registrar) + "," +
         field(evidence.created) + "," + field(evidence.expires) + "," +
         EscapeCsvField(AnsiToUtf8(JoinStatus(evidence.status))) + "," + field(evidence.dropping) +
         kCsvEnd;
  return line;
}

std::string WithDroppingDay(std::string tsvLine, const ResultRow& row) {
  const std::optional<std::string> day =
      row.result > 0 ? ParseAnswerEvidence(row.evidence).dropping : std::nullopt;
  // The empty test also keeps size() - 1 below from wrapping round.
  if (!day || tsvLine.empty()) return tsvLine;
  // Goes in just before the final "\n", so the line must still end in one. Call this before
  // MarkDemo if "demo" is to stay the last field.
  tsvLine.insert(tsvLine.size() - 1, "\t" + EscapeTsvField(AnsiToUtf8(*day)));
  return tsvLine;
}

std::string DomainLine(const ResultRow& row) {
  return EscapeTsvField(AnsiToUtf8(row.name + "." + row.domainType)) + "\n";
}

bool RowDropping(const ResultRow& row) {
  // Only a name someone holds can be on its way out.
  return row.result > 0 && ParseAnswerEvidence(row.evidence).dropping.has_value();
}

// Cells of FormatGroup's CSV lines carry no type, so these types must be in the same order as each
// group's rows.
std::string GroupCsvHeader(const std::vector<std::string>& typesUtf8) {
  std::string line = "name";
  for (const std::string& type : typesUtf8) line += "," + EscapeCsvField(type);
  return line + kCsvEnd;
}

std::string FormatGroup(RowFormat format, const std::vector<ResultRow>& rows, bool colour) {
  // The name is read from the first row only; the caller must pass rows that all belong to one
  // name.
  const std::string name = rows.empty() ? std::string() : AnsiToUtf8(rows.front().name);
  std::string line;
  switch (format) {
    case RowFormat::Tsv:
      line = EscapeTsvField(name);
      for (const ResultRow& row : rows) {
        line += '\t';
        // The type is escaped first and coloured after, so the colour covers both type and
        // outcome, as in com:free.
        line += Coloured(EscapeTsvField(AnsiToUtf8(row.domainType)) + ":" + RowOutcome(row.result),
                         row.result, colour);
      }
      return line + "\n";
    case RowFormat::Json:
      line = R"({"name":)";
      AppendJsonString(line, name);
      line += R"(,"types":[)";
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) line += ',';
        line += R"({"type":)";
        AppendJsonString(line, AnsiToUtf8(rows[i].domainType));
        line += std::string(R"(,"list":")") + RowOutcome(rows[i].result) + R"(","result":)" +
                std::to_string(rows[i].result) + "}";
      }
      line += std::string(R"(],"freeInAll":)") + (FreeInAll(rows) ? "true" : "false") + "}\n";
      return line;
    case RowFormat::Csv:
      line = EscapeCsvField(name);
      for (const ResultRow& row : rows) line += std::string(",") + RowOutcome(row.result);
      return line + kCsvEnd;
  }
  return line;
}

std::string MarkDemo(RowFormat format, std::string line) {
  if (line.empty()) return line;
  switch (format) {
    case RowFormat::Tsv:
      // Steps back over "\n" alone.
      line.insert(line.size() - 1, "\tdemo");
      break;
    case RowFormat::Json:
      // Steps back over "}\n" to land inside the object. The leading comma is valid because row
      // and group objects always have members before it.
      line.insert(line.size() - 2, ",\"demo\":true");
      break;
    case RowFormat::Csv:
      // Steps back over CRLF, so the header name,com becomes name,com,demo and a record abc,free
      // becomes abc,free,demo.
      line.insert(line.size() - 2, ",demo");
      break;
  }
  return line;
}

bool FreeInAll(const std::vector<ResultRow>& rows) {
  // Without this, the loop would have nothing to reject and a group without rows would count as
  // free.
  if (rows.empty()) return false;
  for (const ResultRow& row : rows) {
    // A single unknown result is enough to make the answer false, since a failed check does not
    // show that the name is free.
    if (row.result <= 0 || ListFor(row.result) != ListId::Unregistered) return false;
  }
  return true;
}

}  // namespace kestrune
