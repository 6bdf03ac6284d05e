#include "generators/Jobs.h"

#include <algorithm>

#include "generators/CustomCharset.h"
#include "generators/NameLists.h"
#include "search/JobController.h"
#include "search/SingleDomainJob.h"

namespace kestrune {
namespace {

// Prefix + core + suffix, checked against every domain type.
void CheckCore(const Run& run, const std::string& core) {
  const SearchSettings& s = run.settings;
  std::string name;
  name.reserve(s.prefix.size() + core.size() + s.suffix.size());
  name.append(s.prefix).append(core).append(s.suffix);
  CheckAndRecord(run, name);
}

}  // namespace

void SequentialJob(SequentialKind kind, const RunPtr& run) {
  const auto count = CandidatePower(SequentialBase(kind), run->settings.nameLength);
  RunJobController(run, count, [kind](const Run& r, std::int64_t index) {
    CheckCore(
        r, ApplyRepeat(SequentialName(kind, index, r.settings.nameLength), r.settings.repeatCount));
  });
}

void CustomCharsetJob(const RunPtr& run) {
  MainWindow& window = run->session.Window();
  run->customSymbols = CustomCharsetSymbols(window.FieldText(Field::CustomCharset));
  if (run->customSymbols.empty()) {
    // Buttons stay as Start left them; the user's Stop hands Start back.
    window.ShowMessage({kNoCustomCharsetMessage, MessageStyle::Plain});
    return;
  }
  // One symbol makes the count 1 whatever the length, so the length itself is
  // bounded here: no name longer than a domain name can be is ever built.
  if (run->settings.nameLength > static_cast<std::int64_t>(kMaxDomainNameBytes)) {
    window.ShowMessage({kNameLengthMessage, MessageStyle::WindowWarning});
    return;
  }
  const auto base = static_cast<std::int64_t>(run->customSymbols.size());
  RunJobController(
      run, CandidatePower(base, run->settings.nameLength), [](const Run& r, std::int64_t index) {
        CheckCore(r, ApplyRepeat(CustomName(r.customSymbols, index, r.settings.nameLength),
                                 r.settings.repeatCount));
      });
}

void WordListJob(const RunPtr& run) {
  run->wordList = ParseWordList(run->session.Window().FieldText(Field::WordList));
  RunJobController(
      run, static_cast<std::int64_t>(run->wordList.size()), [](const Run& r, std::int64_t index) {
        CheckCore(r,
                  ApplyRepeat(r.wordList[static_cast<std::size_t>(index)], r.settings.repeatCount));
      });
}

void PinyinJob(const RunPtr& run) {
  MainWindow& window = run->session.Window();
  run->syllables = ParseSyllableList(window.FieldText(Field::SyllableText));
  const int k = std::clamp(window.Selection(Choice::SyllableCount) + 1, 1, 5);
  run->settings.nameLength = k;
  const auto n = static_cast<std::int64_t>(run->syllables.size());
  RunJobController(run, CandidatePower(n, k), [](const Run& r, std::int64_t index) {
    CheckCore(r, SyllableName(r.syllables, index, r.settings.nameLength));
  });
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
