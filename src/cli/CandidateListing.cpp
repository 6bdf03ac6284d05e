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
  const std::string prefix = Utf8ToAnsi(window.FieldText(Field::Prefix));
  const std::string suffix = Utf8ToAnsi(window.FieldText(Field::Suffix));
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
  // The candidates from the resume count on: prefix + core + suffix.
  const auto each = [&](std::optional<std::int64_t> candidates, const auto& core) {
    for (std::int64_t index = start; index < candidates.value_or(0); ++index) {
      if (!emitName(prefix + core(index) + suffix)) return;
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
    case 2:
      // One name, every type; the single-name search has no resume count.
      emitName(prefix + Utf8ToAnsi(window.FieldText(Field::SingleName)) + suffix);
      break;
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
