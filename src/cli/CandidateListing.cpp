// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CandidateListing.h"

#include <algorithm>

#include "generators/CustomCharset.h"
#include "generators/NameLists.h"
#include "generators/SequentialName.h"
#include "platform/CodePage.h"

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
  const std::int64_t length = ReadFieldInteger(window.FieldText(Field::NameLength));
  const std::int64_t repeat = ReadFieldInteger(window.FieldText(Field::RepeatCount));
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
  // The candidates of `cores` core names from the resume count on: each
  // core with every prefix and, for each prefix, every suffix.
  const auto each = [&](std::optional<std::int64_t> cores, const auto& core) {
    const std::int64_t candidates = AffixedCount(cores, prefixCount, suffixCount).value_or(0);
    for (std::int64_t index = start; index < candidates; ++index) {
      const AffixedIndex at = SplitCandidateIndex(index, prefixCount, suffixCount);
      if (!emitName(prefixes[at.prefix] + core(at.core) + suffixes[at.suffix])) return;
    }
  };

  switch (window.Selection(Choice::SearchMode)) {
    case 0: {
      const int type = window.Selection(Choice::CharacterType);
      if (type == 3) {
        const std::string symbols = CustomCharsetSymbols(window.FieldText(Field::CustomCharset));
        each(CandidatePower(static_cast<std::int64_t>(symbols.size()), length),
             [&](std::int64_t index) {
               return ApplyRepeat(CustomName(symbols, index, length), repeat);
             });
        break;
      }
      const SequentialKind kinds[] = {SequentialKind::Letters, SequentialKind::Digits,
                                      SequentialKind::LettersDigits};
      const SequentialKind kind = kinds[std::clamp(type, 0, 2)];
      each(CandidatePower(SequentialBase(kind), length), [&](std::int64_t index) {
        return ApplyRepeat(SequentialName(kind, index, length), repeat);
      });
      break;
    }
    case 1: {
      const std::vector<std::string> words = ParseWordList(window.FieldText(Field::WordList));
      each(static_cast<std::int64_t>(words.size()), [&](std::int64_t index) {
        return ApplyRepeat(words[static_cast<std::size_t>(index)], repeat);
      });
      break;
    }
    case 2: {
      // One name. With one prefix and one suffix the search has no
      // candidates and no resume count; with more, it is one core.
      const std::string single = Utf8ToAnsi(window.FieldText(Field::SingleName));
      if (prefixCount == 1 && suffixCount == 1) {
        emitName(prefixes[0] + single + suffixes[0]);
      } else {
        each(1, [&](std::int64_t) { return single; });
      }
      break;
    }
    case 3: {
      const std::vector<std::string> syllables =
          ParseSyllableList(window.FieldText(Field::SyllableText));
      const int k = std::clamp(window.Selection(Choice::SyllableCount) + 1, 1, 5);
      each(CandidatePower(static_cast<std::int64_t>(syllables.size()), k),
           [&](std::int64_t index) { return SyllableName(syllables, index, k); });
      break;
    }
    case 4:
      if (pattern) {
        each(PatternCount(*pattern),
             [&](std::int64_t index) { return PatternName(*pattern, index); });
      }
      break;
    case 5:
      // Full names are checked as they are: no prefix, suffix or type.
      if (fullNames) {
        for (auto index = static_cast<std::size_t>(start); index < fullNames->size(); ++index) {
          if (!emit((*fullNames)[index].query)) break;
        }
      }
      break;
    default:
      break;
  }
  return count;
}

}  // namespace kestrune
