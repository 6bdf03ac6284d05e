// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RowFormat.h"

#include <cstdio>

#include "platform/CodePage.h"

namespace kestrune {
namespace {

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
        if (static_cast<unsigned char>(c) < 0x20) {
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

}  // namespace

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
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(byte));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string FormatRow(RowFormat format, const ResultRow& row) {
  const std::string name = AnsiToUtf8(row.name);
  const std::string type = AnsiToUtf8(row.domainType);
  const char* outcome = RowOutcome(row.result);
  const std::string length = std::to_string(row.Length());
  const std::string result = std::to_string(row.result);
  std::string line;
  if (format == RowFormat::Json) {
    line = std::string(R"({"list":")") + outcome + R"(","name":)";
    AppendJsonString(line, name);
    line += R"(,"type":)";
    AppendJsonString(line, type);
    line += R"(,"domain":)";
    AppendJsonString(line, name + "." + type);
    line += ",\"length\":" + length + ",\"result\":" + result + "}\n";
  } else {
    line = std::string(outcome) + "\t" + EscapeTsvField(name) + "\t" + EscapeTsvField(type) + "\t" +
           length + "\t" + result + "\n";
  }
  return line;
}

}  // namespace kestrune
