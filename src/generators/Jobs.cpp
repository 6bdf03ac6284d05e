// SPDX-License-Identifier: GPL-3.0-or-later
#include "generators/Jobs.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "check/CheckDomain.h"
#include "generators/CustomCharset.h"
#include "generators/NameLists.h"
#include "platform/CodePage.h"
#include "platform/CoreMessages.h"
#include "search/JobController.h"
#include "search/SingleDomainJob.h"

namespace kestrune {
namespace {

// The name of a search mode's core index (before its prefix and suffix).
using CoreName = std::function<std::string(const Run& run, std::int64_t core)>;

// Whether a core index is checked at all; none: every one is.
using CoreKept = std::function<bool(const Run& run, std::int64_t core)>;

// Runs the search over every core index below `cores`, each with every
// prefix and suffix: the prefix + core + suffix of each candidate, checked
// against every domain type. A core that `kept` leaves out is done without
// a question.
void RunCandidates(const RunPtr& run, std::optional<std::int64_t> cores, CoreName coreName,
                   CoreKept kept = nullptr) {
  const auto prefixes = static_cast<std::int64_t>(run->settings.prefixes.size());
  const auto suffixes = static_cast<std::int64_t>(run->settings.suffixes.size());
  RunCheckController(run, AffixedCount(cores, prefixes, suffixes),
                     [coreName = std::move(coreName), kept = std::move(kept), prefixes, suffixes](
                         const Run& r, std::int64_t index, int type) {
                       const AffixedIndex at = SplitCandidateIndex(index, prefixes, suffixes);
                       if (kept && !kept(r, at.core)) {
                         CheckTarget left;
                         left.skip = true;
                         return left;
                       }
                       const std::string core = coreName(r, at.core);
                       const std::string& prefix = r.settings.prefixes[at.prefix];
                       const std::string& suffix = r.settings.suffixes[at.suffix];
                       std::string name;
                       name.reserve(prefix.size() + core.size() + suffix.size());
                       name.append(prefix).append(core).append(suffix);
                       return TypedCheck(r, std::move(name), type);
                     });
}

// The single-name search: with one prefix and one suffix the window's own
// job; with more, the one name is a search of one core, so that its rows
// come in candidate order and a resume count counts them.
void SingleOrAffixedJob(const RunPtr& run) {
  const SearchSettings& s = run->settings;
  if (s.prefixes.size() == 1 && s.suffixes.size() == 1) {
    SingleDomainJob(run);
    return;
  }
  std::string single = Utf8ToAnsi(run->core.Window().FieldText(Field::SingleName));
  RunCandidates(run, 1, [single = std::move(single)](const Run&, std::int64_t) { return single; });
}

}  // namespace

AffixedIndex SplitCandidateIndex(std::int64_t index, std::int64_t prefixes, std::int64_t suffixes) {
  const std::int64_t combinations = prefixes * suffixes;  // bounded by AffixedCount
  const std::int64_t affixes = index % combinations;
  return {index / combinations, static_cast<std::size_t>(affixes / suffixes),
          static_cast<std::size_t>(affixes % suffixes)};
}

std::optional<std::int64_t> AffixedCount(std::optional<std::int64_t> cores, std::int64_t prefixes,
                                         std::int64_t suffixes) {
  std::int64_t combinations = 0;
  std::int64_t count = 0;
  if (!cores || __builtin_mul_overflow(prefixes, suffixes, &combinations) ||
      __builtin_mul_overflow(*cores, combinations, &count)) {
    return std::nullopt;
  }
  return count;
}

void SequentialJob(SequentialKind kind, const RunPtr& run) {
  const auto count = CandidatePower(SequentialBase(kind), run->settings.nameLength);
  RunCandidates(run, count, [kind](const Run& r, std::int64_t core) {
    return ApplyRepeat(SequentialName(kind, core, r.settings.nameLength), r.settings.repeatCount);
  });
}

void CustomCharsetJob(const RunPtr& run) {
  MainWindow& window = run->core.Window();
  run->customSymbols = CustomCharsetSymbols(window.FieldText(Field::CustomCharset));
  if (run->customSymbols.empty()) {
    // Buttons stay as Start left them; the user's Stop hands Start back.
    window.ShowMessage({Text(CoreMessage::NoCustomCharset), MessageStyle::Plain});
    return;
  }
  // One symbol makes the count 1 whatever the length, so the length itself is
  // bounded here: no name longer than a domain name can be is ever built.
  if (run->settings.nameLength > static_cast<std::int64_t>(kMaxDomainNameBytes)) {
    window.ShowMessage({Text(CoreMessage::NameLengthTooLarge), MessageStyle::WindowWarning});
    return;
  }
  const auto base = static_cast<std::int64_t>(run->customSymbols.size());
  RunCandidates(run, CandidatePower(base, run->settings.nameLength),
                [](const Run& r, std::int64_t core) {
                  return ApplyRepeat(CustomName(r.customSymbols, core, r.settings.nameLength),
                                     r.settings.repeatCount);
                });
}

void WordListJob(const RunPtr& run) {
  run->wordList = ParseWordList(run->core.Window().FieldText(Field::WordList));
  RunCandidates(
      run, static_cast<std::int64_t>(run->wordList.size()), [](const Run& r, std::int64_t core) {
        return ApplyRepeat(r.wordList[static_cast<std::size_t>(core)], r.settings.repeatCount);
      });
}

namespace {

// The pinyin search; unique: each name at its first spelling only.
void RunPinyin(const RunPtr& run, bool unique) {
  MainWindow& window = run->core.Window();
  run->syllables = ParseSyllableList(window.FieldText(Field::SyllableText));
  const int k = std::clamp(window.Selection(Choice::SyllableCount) + 1, 1, 5);
  run->settings.nameLength = k;
  const auto n = static_cast<std::int64_t>(run->syllables.size());
  CoreKept kept;
  if (unique) {
    kept = [](const Run& r, std::int64_t core) {
      return FirstSpelling(r.syllables, core, r.settings.nameLength);
    };
  }
  RunCandidates(
      run, CandidatePower(n, k),
      [](const Run& r, std::int64_t core) {
        return SyllableName(r.syllables, core, r.settings.nameLength);
      },
      std::move(kept));
}

}  // namespace

void PinyinJob(const RunPtr& run) {
  RunPinyin(run, false);
}

void UniquePinyinJob(const RunPtr& run) {
  RunPinyin(run, true);
}

JobEntry PatternJob(NamePattern pattern) {
  auto shared = std::make_shared<const NamePattern>(std::move(pattern));
  return [shared](const RunPtr& run) {
    RunCandidates(run, PatternCount(*shared),
                  [shared](const Run&, std::int64_t core) { return PatternName(*shared, core); });
  };
}

JobEntry FullNamesJob(FullNameList names) {
  auto shared = std::make_shared<const FullNameList>(std::move(names));
  return [shared](const RunPtr& run) {
    // Each name is a candidate of one check: the names bring their own types.
    RunCheckController(run, static_cast<std::int64_t>(shared->size()),
                       [shared](const Run&, std::int64_t index, int) {
                         const FullDomainName& full = (*shared)[static_cast<std::size_t>(index)];
                         return CheckTarget{full.name, full.type, full.query};
                       });
  };
}

CheckCount CountChecks(MainWindow& window, const NamePattern* pattern,
                       const FullNameList* fullNames) {
  const auto refuse = [](std::string message) {
    return CheckCount{std::nullopt, std::move(message)};
  };
  const auto types =
      static_cast<std::int64_t>(ParseDomainTypes(window.FieldText(Field::DomainTypes)).size());
  const auto prefixes =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(window.FieldTexts(Field::Prefix).size()));
  const auto suffixes =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(window.FieldTexts(Field::Suffix).size()));
  if (ReadFieldInteger(window.FieldText(Field::ThreadCount)) <= 0) {
    return refuse(Text(CoreMessage::ThreadCountTooSmall));
  }
  const std::int64_t length = ReadFieldInteger(window.FieldText(Field::NameLength));
  const std::int64_t repeat = ReadFieldInteger(window.FieldText(Field::RepeatCount));
  const int mode = window.Selection(Choice::SearchMode);
  if ((mode == 0 || mode == 1) && repeat > kMaxRepeatCount) {
    return refuse(Text(CoreMessage::RepeatCountTooLarge));
  }

  std::optional<std::int64_t> candidates;
  if (mode == 0 && window.Selection(Choice::CharacterType) == 3) {
    if (CustomCharsetSymbols(window.FieldText(Field::CustomCharset)).empty()) {
      return refuse(Text(CoreMessage::NoCustomCharset));
    }
    if (length > static_cast<std::int64_t>(kMaxDomainNameBytes)) {
      return refuse(Text(CoreMessage::NameLengthTooLarge));
    }
  }
  if (mode == 2 && prefixes == 1 && suffixes == 1) {
    // The window's single search counts no candidates.
    return {types, {}};
  }
  if (mode == 5) {
    candidates = fullNames ? static_cast<std::int64_t>(fullNames->size()) : 0;
  } else if (mode >= 0 && mode <= 4) {
    candidates = WindowCoreNames(window, pattern).count;
  } else {
    return {0, {}};
  }
  // Full names take no prefix or suffix.
  if (mode != 5) candidates = AffixedCount(candidates, prefixes, suffixes);
  std::int64_t total = 0;
  if (!candidates || __builtin_mul_overflow(*candidates, types, &total)) {
    return refuse(Text(CoreMessage::CountTooLarge));
  }
  const std::int64_t resume = ReadFieldInteger(window.FieldText(Field::ResumeCount));
  const std::int64_t start = resume > 0 ? resume / types : 0;
  return {start >= *candidates ? 0 : (*candidates - start) * types, {}};
}

CoreNames WindowCoreNames(MainWindow& window, const NamePattern* pattern) {
  const std::int64_t length = ReadFieldInteger(window.FieldText(Field::NameLength));
  const std::int64_t repeat = ReadFieldInteger(window.FieldText(Field::RepeatCount));
  switch (window.Selection(Choice::SearchMode)) {
    case 0: {
      const int type = window.Selection(Choice::CharacterType);
      if (type == 3) {
        auto symbols = std::make_shared<const std::string>(
            CustomCharsetSymbols(window.FieldText(Field::CustomCharset)));
        return {CandidatePower(static_cast<std::int64_t>(symbols->size()), length),
                [symbols, length, repeat](std::int64_t index) {
                  return ApplyRepeat(CustomName(*symbols, index, length), repeat);
                }};
      }
      const SequentialKind kinds[] = {SequentialKind::Letters, SequentialKind::Digits,
                                      SequentialKind::LettersDigits};
      const SequentialKind kind = kinds[std::clamp(type, 0, 2)];
      return {CandidatePower(SequentialBase(kind), length),
              [kind, length, repeat](std::int64_t index) {
                return ApplyRepeat(SequentialName(kind, index, length), repeat);
              }};
    }
    case 1: {
      auto words = std::make_shared<const std::vector<std::string>>(
          ParseWordList(window.FieldText(Field::WordList)));
      return {static_cast<std::int64_t>(words->size()), [words, repeat](std::int64_t index) {
                return ApplyRepeat((*words)[static_cast<std::size_t>(index)], repeat);
              }};
    }
    case 2:
      // Converted when the name is made, so that counting never fails on it.
      return {1, [single = window.FieldText(Field::SingleName)](std::int64_t) {
                return Utf8ToAnsi(single);
              }};
    case 3: {
      auto syllables = std::make_shared<const std::vector<std::string>>(
          ParseSyllableList(window.FieldText(Field::SyllableText)));
      const int k = std::clamp(window.Selection(Choice::SyllableCount) + 1, 1, 5);
      return {CandidatePower(static_cast<std::int64_t>(syllables->size()), k),
              [syllables, k](std::int64_t index) { return SyllableName(*syllables, index, k); }};
    }
    case 4:
      if (!pattern) return {0, {}};
      return {PatternCount(*pattern),
              [pattern](std::int64_t index) { return PatternName(*pattern, index); }};
    default:
      return {0, {}};
  }
}

JobTable DefaultJobTable() {
  JobTable jobs;
  jobs.sequential[0] = [](const RunPtr& run) { SequentialJob(SequentialKind::Letters, run); };
  jobs.sequential[1] = [](const RunPtr& run) { SequentialJob(SequentialKind::Digits, run); };
  jobs.sequential[2] = [](const RunPtr& run) { SequentialJob(SequentialKind::LettersDigits, run); };
  jobs.sequential[3] = CustomCharsetJob;
  jobs.wordList = WordListJob;
  jobs.singleName = SingleOrAffixedJob;
  jobs.pinyin = PinyinJob;
  return jobs;
}

}  // namespace kestrune
