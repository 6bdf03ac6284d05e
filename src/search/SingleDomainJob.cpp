// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/SingleDomainJob.h"

#include "check/CheckDomain.h"
#include "platform/CodePage.h"
#include "search/JobController.h"
#include "search/SearchSession.h"

namespace kestrune {

void SingleDomainJob(const RunPtr& run) {
  SessionCore& core = run->core;
  MainWindow& window = core.Window();
  const SearchSettings& settings = run->settings;

  const std::string name =
      settings.prefix + Utf8ToAnsi(window.FieldText(Field::SingleName)) + settings.suffix;
  window.SetTotal(settings.domainTypeCount);
  std::string qualified;
  std::string reason;
  std::string evidence;
  for (int k = 1; k <= settings.domainTypeCount; ++k) {
    const std::string& type = settings.domainTypes[k - 1];
    window.SetDone(k);
    qualified.assign(name).append(".").append(type);
    const int result = CheckForRun(*run, qualified, reason, &evidence);
    if (NothingToRecord(result)) break;  // stopped before any answer: no row
    if (result <= 0) core.ReportCheckFailure(result, reason);
    core.Lists().Record(name, type, result, evidence);
  }
  EndSearch(*run);
}

}  // namespace kestrune
