// SPDX-License-Identifier: GPL-3.0-or-later
#include "check/AnswerEvidence.h"

namespace kestrune {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool Digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Splits at every separator; the pieces trimmed, empty ones left out.
std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t at = text.find(separator);
    const std::string_view piece = Trimmed(text.substr(0, at));
    if (!piece.empty()) pieces.push_back(piece);
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

// Sets field to value unless it is set already or value is not accepted.
void Take(std::optional<std::string>& field, std::string_view value, bool accepted) {
  if (!field && accepted && !value.empty()) field = std::string(value);
}

}  // namespace

bool IsEvidenceDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  if (!Digits(text.substr(0, 4)) || !Digits(text.substr(5, 2)) || !Digits(text.substr(8, 2))) {
    return false;
  }
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  const int day = (text[8] - '0') * 10 + (text[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

AnswerEvidence ParseAnswerEvidence(std::string_view text) {
  AnswerEvidence evidence;
  // Values never hold parentheses, so the last ")" closes the group and the
  // last "(" before it opens it. The bytes are code page 936, whose second
  // bytes are never ASCII punctuation: byte searches are safe.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return evidence;
  const std::size_t open = text.rfind('(', close);
  if (open == std::string_view::npos) return evidence;
  const std::vector<std::string_view> items = Split(text.substr(open + 1, close - open - 1), ";");
  bool statusSeen = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string_view item = items[i];
    if (i == 0) {
      evidence.source = std::string(item);
      continue;
    }
    const std::size_t space = item.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view key = item.substr(0, space);
    const std::string_view value = Trimmed(item.substr(space + 1));
    if (key == "registrar") {
      Take(evidence.registrar, value, true);
    } else if (key == "created") {
      Take(evidence.created, value, IsEvidenceDate(value));
    } else if (key == "expires") {
      Take(evidence.expires, value, IsEvidenceDate(value));
    } else if (key == "dropping") {
      Take(evidence.dropping, value, value == "unknown" || IsEvidenceDate(value));
    } else if (key == "status" && !statusSeen) {
      statusSeen = true;
      for (const std::string_view status : Split(value, ",")) {
        evidence.status.emplace_back(status);
      }
    }
  }
  return evidence;
}

}  // namespace kestrune
