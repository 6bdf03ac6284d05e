// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CandidateListing.h"

#include "platform/CodePage.h"
#include "search/SearchSession.h"

namespace kestrune {

CheckCount ListChecks(MainWindow& window, const NamePattern* pattern, const FullNameList* fullNames,
                      const std::function<bool(const std::string& qualified)>& emit) {
  CheckCount count = CountChecks(window, pattern, fullNames);
  if (!count.checks) return count;

  const DomainTypeList types = ParseDomainTypes(window.FieldText(Field::DomainTypes));
  // Every prefix and suffix, as the search converts them; none is one empty.
  const auto affixes = [&](Field field) {
    std::vector<std::string> texts;
    for (const std::string& text : window.FieldTexts(field)) texts.push_back(Utf8ToAnsi(text));
    if (texts.empty()) texts.emplace_back();
    return texts;
  };
  const std::vector<std::string> prefixes = affixes(Field::Prefix);
  const std::vector<std::string> suffixes = affixes(Field::Suffix);
  const auto prefixCount = static_cast<std::int64_t>(prefixes.size());
  const auto suffixCount = static_cast<std::int64_t>(suffixes.size());
  const std::int64_t start =
      ResumeStartIndex(ReadFieldInteger(window.FieldText(Field::ResumeCount)),
                       static_cast<std::int64_t>(types.size()));

  // One name against every type, as a worker checks it.
  const auto emitName = [&](const std::string& name) {
    for (const std::string& type : types) {
      if (!emit(name + "." + type)) return false;
    }
    return true;
  };

  if (window.Selection(Choice::SearchMode) == 5) {
    // Full names are checked as they are: no prefix, suffix or type.
    if (fullNames) {
      for (auto index = static_cast<std::size_t>(start); index < fullNames->size(); ++index) {
        if (!emit((*fullNames)[index].query)) break;
      }
    }
    return count;
  }
  const CoreNames cores = WindowCoreNames(window, pattern);
  if (window.Selection(Choice::SearchMode) == 2 && prefixCount == 1 && suffixCount == 1) {
    // The window's single search: one name, no candidates, no resume count.
    emitName(prefixes[0] + cores.name(0) + suffixes[0]);
    return count;
  }
  // Each core from the resume count on with every prefix and, for each
  // prefix, every suffix.
  const std::int64_t candidates = AffixedCount(cores.count, prefixCount, suffixCount).value_or(0);
  for (std::int64_t index = start; index < candidates; ++index) {
    const AffixedIndex at = SplitCandidateIndex(index, prefixCount, suffixCount);
    if (!emitName(prefixes[at.prefix] + cores.name(at.core) + suffixes[at.suffix])) break;
  }
  return count;
}

}  // namespace kestrune
