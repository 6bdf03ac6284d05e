#include "search/SingleDomainJob.h"

#include "check/CheckDomain.h"
#include "platform/CodePage.h"
#include "search/JobController.h"
#include "search/SearchSession.h"

namespace kestrune {

void SingleDomainJob(const RunPtr& run) {
  SearchSession& session = run->session;
  MainWindow& window = session.Window();
  const SearchSettings& settings = run->settings;

  const std::string name =
      settings.prefix + Utf8ToAnsi(window.FieldText(Field::SingleName)) + settings.suffix;
  window.SetTotal(settings.domainTypeCount);
  std::string qualified;
  for (int k = 1; k <= settings.domainTypeCount; ++k) {
    const std::string& type = settings.domainTypes[k - 1];
    window.SetDone(k);
    qualified.assign(name).append(".").append(type);
    session.Lists().Record(name, type, CheckDomain(qualified, session.CheckConfig()));
  }
  EndSearch(*run);
}

}  // namespace kestrune
