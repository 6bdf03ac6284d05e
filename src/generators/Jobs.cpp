// SPDX-License-Identifier: GPL-3.0-or-later
#include "generators/Jobs.h"

#include <algorithm>
#include <utility>

#include "check/CheckDomain.h"
#include "generators/CustomCharset.h"
#include "generators/NameLists.h"
#include "platform/CodePage.h"
#include "platform/CoreMessages.h"
#include "search/CandidateScope.h"
#include "search/JobController.h"
#include "search/SingleDomainJob.h"

namespace kestrune {
namespace {

// Prefix + core + suffix of candidate `index`, checked against every domain
// type.
void CheckCore(const Run& run, std::int64_t index, const std::string& core) {
  const CandidateScope scope(index);
  const SearchSettings& s = run.settings;
  std::string name;
  name.reserve(s.prefix.size() + core.size() + s.suffix.size());
  name.append(s.prefix).append(core).append(s.suffix);
  CheckAndRecord(run, name);
}

// A worker never lets an exception out: the controller waits for every
// worker to return, and an exception would end the program. What failed is
// reported like a failed check; the candidate's rows that were not recorded
// cannot be, as its name could not be made.
WorkerEntry Guarded(WorkerEntry worker) {
  return [worker = std::move(worker)](const Run& run, std::int64_t index) {
    try {
      worker(run, index);
    } catch (const std::exception& e) {
      run.core.ReportCheckFailure(CheckAborted,
                                  "candidate " + std::to_string(index) + " failed: " + e.what());
    } catch (...) {
      run.core.ReportCheckFailure(CheckAborted, "candidate " + std::to_string(index) + " failed");
    }
  };
}

}  // namespace

void SequentialJob(SequentialKind kind, const RunPtr& run) {
  const auto count = CandidatePower(SequentialBase(kind), run->settings.nameLength);
  RunJobController(run, count, Guarded([kind](const Run& r, std::int64_t index) {
                     CheckCore(r, index,
                               ApplyRepeat(SequentialName(kind, index, r.settings.nameLength),
                                           r.settings.repeatCount));
                   }));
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
  RunJobController(run, CandidatePower(base, run->settings.nameLength),
                   Guarded([](const Run& r, std::int64_t index) {
                     CheckCore(
                         r, index,
                         ApplyRepeat(CustomName(r.customSymbols, index, r.settings.nameLength),
                                     r.settings.repeatCount));
                   }));
}

void WordListJob(const RunPtr& run) {
  run->wordList = ParseWordList(run->core.Window().FieldText(Field::WordList));
  RunJobController(
      run, static_cast<std::int64_t>(run->wordList.size()),
      Guarded([](const Run& r, std::int64_t index) {
        CheckCore(r, index,
                  ApplyRepeat(r.wordList[static_cast<std::size_t>(index)], r.settings.repeatCount));
      }));
}

void PinyinJob(const RunPtr& run) {
  MainWindow& window = run->core.Window();
  run->syllables = ParseSyllableList(window.FieldText(Field::SyllableText));
  const int k = std::clamp(window.Selection(Choice::SyllableCount) + 1, 1, 5);
  run->settings.nameLength = k;
  const auto n = static_cast<std::int64_t>(run->syllables.size());
  RunJobController(run, CandidatePower(n, k), Guarded([](const Run& r, std::int64_t index) {
                     CheckCore(r, index, SyllableName(r.syllables, index, r.settings.nameLength));
                   }));
}

JobEntry PatternJob(NamePattern pattern) {
  auto shared = std::make_shared<const NamePattern>(std::move(pattern));
  return [shared](const RunPtr& run) {
    RunJobController(run, PatternCount(*shared),
                     Guarded([shared](const Run& r, std::int64_t index) {
                       CheckCore(r, index, PatternName(*shared, index));
                     }));
  };
}

JobEntry FullNamesJob(FullNameList names) {
  auto shared = std::make_shared<const FullNameList>(std::move(names));
  return [shared](const RunPtr& run) {
    RunJobController(run, static_cast<std::int64_t>(shared->size()),
                     Guarded([shared](const Run& r, std::int64_t index) {
                       const CandidateScope scope(index);
                       const FullDomainName& full = (*shared)[static_cast<std::size_t>(index)];
                       std::string reason;
                       std::string evidence;
                       const int result = CheckForRun(r, full.query, reason, &evidence);
                       // Stop came before the service said anything about the name: no row.
                       if (NothingToRecord(result)) return;
                       if (result <= 0) r.core.ReportCheckFailure(result, reason);
                       r.core.Lists().Record(full.name, full.type, result, evidence);
                     }));
  };
}

CheckCount CountChecks(MainWindow& window, const NamePattern* pattern,
                       const FullNameList* fullNames) {
  const auto refuse = [](std::string message) {
    return CheckCount{std::nullopt, std::move(message)};
  };
  const auto types =
      static_cast<std::int64_t>(ParseDomainTypes(window.FieldText(Field::DomainTypes)).size());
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
  switch (mode) {
    case 0: {
      const int type = window.Selection(Choice::CharacterType);
      if (type == 3) {
        const std::string symbols = CustomCharsetSymbols(window.FieldText(Field::CustomCharset));
        if (symbols.empty()) return refuse(Text(CoreMessage::NoCustomCharset));
        if (length > static_cast<std::int64_t>(kMaxDomainNameBytes)) {
          return refuse(Text(CoreMessage::NameLengthTooLarge));
        }
        candidates = CandidatePower(static_cast<std::int64_t>(symbols.size()), length);
      } else {
        const SequentialKind kinds[] = {SequentialKind::Letters, SequentialKind::Digits,
                                        SequentialKind::LettersDigits};
        candidates = CandidatePower(SequentialBase(kinds[std::clamp(type, 0, 2)]), length);
      }
      break;
    }
    case 1:
      candidates =
          static_cast<std::int64_t>(ParseWordList(window.FieldText(Field::WordList)).size());
      break;
    case 2:
      return {types, {}};
    case 3: {
      const auto syllables = static_cast<std::int64_t>(
          ParseSyllableList(window.FieldText(Field::SyllableText)).size());
      candidates =
          CandidatePower(syllables, std::clamp(window.Selection(Choice::SyllableCount) + 1, 1, 5));
      break;
    }
    case 4:
      candidates = pattern ? PatternCount(*pattern) : std::optional<std::int64_t>(0);
      break;
    case 5:
      candidates = fullNames ? static_cast<std::int64_t>(fullNames->size()) : 0;
      break;
    default:
      return {0, {}};
  }
  std::int64_t total = 0;
  if (!candidates || __builtin_mul_overflow(*candidates, types, &total)) {
    return refuse(Text(CoreMessage::CountTooLarge));
  }
  const std::int64_t resume = ReadFieldInteger(window.FieldText(Field::ResumeCount));
  const std::int64_t start = resume > 0 ? resume / types : 0;
  return {start >= *candidates ? 0 : (*candidates - start) * types, {}};
}

JobTable DefaultJobTable() {
  JobTable jobs;
  jobs.sequential[0] = [](const RunPtr& run) { SequentialJob(SequentialKind::Letters, run); };
  jobs.sequential[1] = [](const RunPtr& run) { SequentialJob(SequentialKind::Digits, run); };
  jobs.sequential[2] = [](const RunPtr& run) { SequentialJob(SequentialKind::LettersDigits, run); };
  jobs.sequential[3] = CustomCharsetJob;
  jobs.wordList = WordListJob;
  jobs.singleName = SingleDomainJob;
  jobs.pinyin = PinyinJob;
  return jobs;
}

}  // namespace kestrune
