// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/FullNames.h"

#include "checkd/names/NameRules.h"
#include "checkd/names/PublicSuffix.h"
#include "platform/CodePage.h"
#include "search/SearchSettings.h"

namespace kestrune {
namespace {

struct Separator {
  std::size_t at;
  std::size_t length;
};

// Where labels end, as the service's name rules read them: "." and the full
// stops of East Asian scripts (。 ． ｡), so that the labels counted here are
// those of the normalised name.
std::vector<Separator> LabelSeparators(std::string_view utf8) {
  std::vector<Separator> separators;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '.') {
      separators.push_back({i, 1});
      continue;
    }
    const std::string_view three = utf8.substr(i, 3);
    if (three == "\xE3\x80\x82" || three == "\xEF\xBC\x8E" || three == "\xEF\xBD\xA1") {
      separators.push_back({i, 3});
      i += 2;
    }
  }
  return separators;
}

std::size_t LabelCount(std::string_view name) {
  std::size_t labels = 1;
  for (const char c : name) labels += c == '.' ? 1 : 0;
  return labels;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Lower8Bit(std::string_view utf8) {
  std::string text = Utf8ToAnsi(utf8);
  LowerAnsi(text);
  return text;
}

}  // namespace

NameAndType SplitAtPublicSuffix(std::string_view utf8) {
  const std::vector<Separator> separators = LabelSeparators(utf8);
  if (separators.empty()) return {std::string(utf8), {}};
  // The type is the public suffix's labels; a name the rules refuse, or a
  // public suffix itself, has no registrable part to go by and splits at its
  // last dot.
  std::size_t typeLabels = 1;
  const NameCheck check = NormaliseUtf8Name(utf8);
  if (check.valid) {
    const std::size_t labels = LabelCount(check.name);
    const std::size_t suffixLabels = LabelCount(PublicSuffixOf(check.name));
    if (suffixLabels < labels && labels == separators.size() + 1) typeLabels = suffixLabels;
  }
  const Separator& split = separators[separators.size() - typeLabels];
  return {std::string(utf8.substr(0, split.at)), std::string(utf8.substr(split.at + split.length))};
}

std::string CleanFullName(std::string_view utf8) {
  while (!utf8.empty() && IsBlank(utf8.front())) utf8.remove_prefix(1);
  while (!utf8.empty() && IsBlank(utf8.back())) utf8.remove_suffix(1);
  if (utf8.size() > 1 && utf8.back() == '.') utf8.remove_suffix(1);
  return std::string(utf8);
}

std::vector<std::string> FullNamesFromLines(std::string_view utf8) {
  std::vector<std::string> names;
  while (!utf8.empty()) {
    const std::size_t end = utf8.find('\n');
    std::string name = CleanFullName(utf8.substr(0, end));
    if (!name.empty()) names.push_back(std::move(name));
    if (end == std::string_view::npos) break;
    utf8.remove_prefix(end + 1);
  }
  return names;
}

FullNameList ToFullNameList(const std::vector<std::string>& utf8Names) {
  FullNameList list;
  list.reserve(utf8Names.size());
  for (const std::string& utf8 : utf8Names) {
    const NameAndType split = SplitAtPublicSuffix(utf8);
    list.push_back({Lower8Bit(utf8), Lower8Bit(split.name), Lower8Bit(split.type)});
  }
  return list;
}

bool EndsInDomainType(std::string_view nameUtf8, std::string_view typesUtf8) {
  const std::vector<Separator> separators = LabelSeparators(nameUtf8);
  if (separators.empty()) return false;
  const Separator& last = separators.back();
  // The rules accept "a." + label exactly when the label is a known TLD,
  // whatever its case or script.
  if (NormaliseUtf8Name("a." + std::string(nameUtf8.substr(last.at + last.length))).valid) {
    return true;
  }
  try {
    const std::string name = Lower8Bit(nameUtf8);
    for (std::string type : ParseDomainTypes(typesUtf8)) {
      LowerAnsi(type);
      // "." is never the second byte of a double-byte character, so a match
      // of "." + type at the end is a match of whole characters.
      const std::string tail = "." + type;
      if (!type.empty() && name.size() > tail.size() &&
          name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
        return true;
      }
    }
  } catch (const CodePageError&) {
    // Text that cannot be converted is refused by the search itself.
  }
  return false;
}

}  // namespace kestrune
