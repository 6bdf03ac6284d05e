#pragma once

// The jobs of the candidate-generating search modes. Each runs on the job
// thread Start made: it reads what only it needs from the window (the live
// editor text), fills its run's table, and hands over to the controller.

#include <cstdint>
#include <optional>
#include <string>

#include "generators/NamePattern.h"
#include "generators/SequentialName.h"
#include "search/Run.h"
#include "search/SearchSession.h"

namespace kestrune {

inline constexpr const char* kNoCustomCharsetMessage = "没有自定义字符!";
inline constexpr const char* kNameLengthMessage = "位数太大,无法运行啊！";

void SequentialJob(SequentialKind kind, const RunPtr& run);
void CustomCharsetJob(const RunPtr& run);
void WordListJob(const RunPtr& run);
void PinyinJob(const RunPtr& run);
// The pattern search of the command line: the pattern comes with the job, not
// from the window.
JobEntry PatternJob(NamePattern pattern);

// The number of checks a Start with the window's present fields would make
// (candidates from the resume count on, times the domain types), worked out
// as the jobs do but without starting anything or asking the service. When
// Start or the job would refuse, `checks` is empty and `refusal` holds the
// message it would show. `pattern` serves the pattern search (mode 4).
struct CheckCount {
  std::optional<std::int64_t> checks;
  std::string refusal;
};
CheckCount CountChecks(MainWindow& window, const NamePattern* pattern);

// Every search mode's job, for the window and the command line.
JobTable DefaultJobTable();

}  // namespace kestrune
