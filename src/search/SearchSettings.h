// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a search starts from: the settings read from the window at Start.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

enum RunState : int { Idle = 0, Running = 1, StopRequested = 2 };

// Domain types in the order they were typed, 8-bit, neither trimmed nor
// lower-cased; empty entries and duplicates stay. Never empty.
using DomainTypeList = std::vector<std::string>;

// Parses the domain-type field (UTF-8): the full-width comma and "|" become
// ",", then the text is split at ",".
DomainTypeList ParseDomainTypes(std::string_view fieldUtf8);

struct SearchSettings {
  std::string prefix;  // 8-bit; the first of prefixes
  std::string suffix;  // 8-bit; the first of suffixes
  // Every prefix and every suffix, 8-bit, never empty: each name is checked
  // with every prefix and every suffix (the window has one of each).
  std::vector<std::string> prefixes{std::string()};
  std::vector<std::string> suffixes{std::string()};
  DomainTypeList domainTypes{std::string()};
  int domainTypeCount = 1;
  std::int64_t threadCount = 0;
  std::int64_t nameLength = 0;  // the pinyin job puts its syllable count here
  std::int64_t repeatCount = 0;
  std::int64_t startIndex = 0;  // resume count / domainTypeCount, never negative
};

}  // namespace kestrune
