#pragma once

// The jobs of the candidate-generating search modes. Each runs on the job
// thread Start made: it reads what only it needs from the window (the live
// editor text), fills its run's table, and hands over to the controller.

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

// Every search mode's job, for the window and the command line.
JobTable DefaultJobTable();

}  // namespace kestrune
