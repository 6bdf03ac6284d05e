#include "search/Run.h"

#include "check/CheckDomain.h"
#include "search/SearchSession.h"

namespace kestrune {

void Run::Wake() {
  {
    std::lock_guard lock(m_wakeLock);
    ++m_wakeCount;
  }
  m_wake.notify_all();
}

void Run::WaitForWake(std::uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_wakeLock);
  m_wake.wait_for(lock, timeout, [&] { return m_wakeCount.load() != seen; });
}

void CheckAndRecord(const Run& run, std::string_view name) {
  const SearchSettings& settings = run.settings;
  std::string qualified;
  std::string reason;
  for (int i = 0; i < settings.domainTypeCount; ++i) {
    const std::string& type = settings.domainTypes[i];
    qualified.assign(name).append(".").append(type);
    const int result = CheckDomain(qualified, run.session.CheckConfig(), &reason);
    if (result <= 0 && run.session.OnCheckFailure()) run.session.OnCheckFailure()(result, reason);
    run.session.Lists().Record(name, type, result);
  }
}

}  // namespace kestrune
