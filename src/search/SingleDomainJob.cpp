// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/SingleDomainJob.h"

#include "platform/CodePage.h"
#include "search/JobController.h"
#include "search/SearchSession.h"

namespace kestrune {

void SingleDomainJob(const RunPtr& run) {
  // Written before any worker starts, like the pinyin job's name length.
  run->settings.startIndex = 0;
  const SearchSettings& settings = run->settings;
  std::string name = settings.prefix + Utf8ToAnsi(run->core.Window().FieldText(Field::SingleName)) +
                     settings.suffix;
  RunCheckController(run, 1, [name = std::move(name)](const Run& r, std::int64_t, int type) {
    return TypedCheck(r, name, type);
  });
}

}  // namespace kestrune
