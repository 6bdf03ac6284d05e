// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/NotFoundTemplate.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <vector>

namespace kestrune {
namespace {

constexpr char kNameByte = '\x01';

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The forms a reply may spell the name in: as asked (A-labels) and, for an
// internationalised name, in Unicode.
std::vector<std::string> NameForms(std::string_view name) {
  std::vector<std::string> forms;
  if (name.empty()) return forms;
  forms.emplace_back(name);
  if (name.find("xn--") != std::string_view::npos) {
    char* unicode = nullptr;
    const std::string ascii(name);
    if (idn2_to_unicode_8z8z(ascii.c_str(), &unicode, 0) == IDN2_OK && unicode != nullptr) {
      if (ascii != unicode) forms.emplace_back(unicode);
    }
    idn2_free(unicode);
  }
  // The longer form first, so that neither is found inside the other's marker.
  std::sort(forms.begin(), forms.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return forms;
}

// Every occurrence of a form of the name, case ignored for ASCII letters,
// becomes kNameByte.
std::string ReplaceName(std::string_view reply, std::string_view name) {
  std::string lower(reply);
  for (char& c : lower) c = Lower(c);
  std::string out;
  out.reserve(reply.size());
  const std::vector<std::string> forms = NameForms(name);
  for (std::size_t i = 0; i < reply.size();) {
    bool replaced = false;
    for (const std::string& form : forms) {
      if (lower.compare(i, form.size(), form) == 0) {
        out.push_back(kNameByte);
        i += form.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(reply[i++]);
  }
  return out;
}

bool IsCalendarWord(std::string_view word) {
  static constexpr std::array<std::string_view, 38> kWords = {
      "mon",     "tue",       "wed",      "thu",      "fri",      "sat",    "sun",  "monday",
      "tuesday", "wednesday", "thursday", "friday",   "saturday", "sunday", "jan",  "feb",
      "mar",     "apr",       "may",      "jun",      "jul",      "aug",    "sep",  "oct",
      "nov",     "dec",       "january",  "february", "march",    "april",  "june", "july",
      "august",  "september", "october",  "november", "december", "sept"};
  if (word.size() < 3 || word.size() > 9) return false;
  std::string lower(word);
  for (char& c : lower) c = Lower(c);
  return std::find(kWords.begin(), kWords.end(), lower) != kWords.end();
}

}  // namespace

std::string NotFoundShape(std::string_view reply, std::string_view name) {
  const std::string text = ReplaceName(reply, name);
  // Day and month names, as whole words.
  std::string calendar;
  calendar.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = i;
    while (end < text.size() && IsLetter(text[end])) ++end;
    if (end == i) {
      calendar.push_back(text[i++]);
      continue;
    }
    const std::string_view word(text.data() + i, end - i);
    if (IsCalendarWord(word)) {
      calendar.push_back('@');
    } else {
      calendar.append(word);
    }
    i = end;
  }
  // Counters, dates, times and ids: runs of hexadecimal characters with a
  // digit among them. White space: one space between words.
  std::string out;
  out.reserve(calendar.size());
  bool pendingSpace = false;
  auto emit = [&](std::string_view piece) {
    if (pendingSpace && !out.empty()) out.push_back(' ');
    pendingSpace = false;
    out.append(piece);
  };
  for (std::size_t i = 0; i < calendar.size();) {
    const char c = calendar[i];
    if (IsSpace(c)) {
      pendingSpace = true;
      ++i;
    } else if (c == kNameByte) {
      emit(kShapeName);
      ++i;
    } else if (IsHex(c)) {
      std::size_t end = i;
      bool digit = false;
      while (end < calendar.size() && IsHex(calendar[end])) digit |= IsDigit(calendar[end++]);
      emit(digit ? std::string_view("#") : std::string_view(calendar.data() + i, end - i));
      i = end;
    } else {
      emit(std::string_view(&calendar[i], 1));
      ++i;
    }
  }
  return out;
}

void NotFoundTemplates::Begin(const std::string& tld, pacing::TimePoint now) {
  Entry& entry = m_byTld[tld];
  entry.begun = true;
  entry.begunAt = now;
  entry.probesLeft = 2;
  entry.anyFailed = false;
  entry.anyInconclusive = false;
  entry.newShape.clear();
}

bool NotFoundTemplates::Pending(const std::string& tld) const {
  const auto found = m_byTld.find(tld);
  return found != m_byTld.end() && found->second.probesLeft > 0;
}

void NotFoundTemplates::Answered(const std::string& tld, Probe probe, Outcome outcome,
                                 std::string shape, pacing::TimePoint now) {
  const auto found = m_byTld.find(tld);
  if (found == m_byTld.end() || found->second.probesLeft <= 0) return;
  Entry& entry = found->second;
  if (outcome == Outcome::kFailed) entry.anyFailed = true;
  if (outcome == Outcome::kInconclusive) entry.anyInconclusive = true;
  if (probe == Probe::kRandom && outcome == Outcome::kPassed) entry.newShape = std::move(shape);
  if (--entry.probesLeft > 0) return;
  if (entry.anyFailed) {
    entry.known = true;
    entry.failed = true;
    entry.shape.clear();
    entry.learnedAt = now;
  } else if (!entry.anyInconclusive) {
    entry.known = true;
    entry.failed = false;
    entry.shape = std::move(entry.newShape);
    entry.learnedAt = now;
  }
  entry.newShape.clear();
}

NotFoundTemplates::Judgement NotFoundTemplates::Judge(const std::string& tld,
                                                      std::string_view shape) const {
  const auto found = m_byTld.find(tld);
  if (found == m_byTld.end() || !found->second.known) return Judgement::kUnknown;
  if (found->second.failed) return Judgement::kFailed;
  return found->second.shape == shape ? Judgement::kMatches : Judgement::kDiffers;
}

bool NotFoundTemplates::Stale(const std::string& tld, pacing::TimePoint now,
                              pacing::Duration maxAge) const {
  const auto found = m_byTld.find(tld);
  if (found == m_byTld.end()) return true;
  const Entry& entry = found->second;
  if (entry.probesLeft > 0) return false;
  if (entry.begun && now - entry.begunAt < kRetryAfterInconclusive) return false;
  return !entry.known || now - entry.learnedAt >= maxAge;
}

}  // namespace kestrune
