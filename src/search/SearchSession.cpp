// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/SearchSession.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

#include "platform/CodePage.h"
#include "platform/CoreMessages.h"
#include "search/JobController.h"
#include "search/ThreadRoom.h"

namespace kestrune {

namespace {

// Worker threads need little stack, and a search may keep hundreds of them
// waiting on the network: a small stack keeps their address space modest.
constexpr std::size_t kThreadStackBytes = 512 * 1024;
constexpr int kSearchThreadNice = 10;

struct ThreadStart {
  std::function<void()> body;
  bool belowWindow;
};

void* ThreadMain(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  // Search threads yield the processor to the window's thread: they mostly
  // wait on the network, and a window that stutters while rows pour in is
  // worse than a check that starts a moment later. Failure is harmless.
  if (start->belowWindow) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kSearchThreadNice);
  start->body();
  return nullptr;
}

bool LaunchThread(std::function<void()> body, bool belowWindow) {
  auto owned = std::make_unique<ThreadStart>(ThreadStart{std::move(body), belowWindow});
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kThreadStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, ThreadMain, owned.get());
  pthread_attr_destroy(&attr);
  if (error != 0) return false;
  owned.release();  // the thread owns it now
  return true;
}

// What the exception being handled says.
std::string ExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// A job that fails ends its search with a message; text that could not be
// converted gave no name, so nothing was checked under a wrong name.
void RunJob(const JobEntry& entry, const RunPtr& run) {
  std::string failure;
  try {
    entry(run);
    return;
  } catch (const CodePageError&) {
    failure = Text(CoreMessage::TextConversion);
  } catch (...) {
    failure = Text(CoreMessage::SearchFailed, ExceptionText());
  }
  try {
    run->core.Window().ShowMessage({failure, MessageStyle::WindowWarning});
    EndSearch(*run);
  } catch (...) {
    // Nothing more can be said; the thread still ends normally.
  }
}

// The texts of a field of several (the prefixes, the suffixes) in code page
// 936; one empty text when the window gives none. Throws CodePageError.
std::vector<std::string> AnsiTexts(const std::vector<std::string>& utf8Texts) {
  std::vector<std::string> texts;
  texts.reserve(utf8Texts.size());
  for (const std::string& text : utf8Texts) texts.push_back(Utf8ToAnsi(text));
  if (texts.empty()) texts.emplace_back();
  return texts;
}

}  // namespace

bool LaunchDetachedThread(std::function<void()> body) {
  return LaunchThread(std::move(body), true);
}

bool LaunchDetachedThreadAtProcessPriority(std::function<void()> body) {
  return LaunchThread(std::move(body), false);
}

std::int64_t ResumeStartIndex(std::int64_t resumeCount, std::int64_t domainTypeCount) {
  return resumeCount > 0 ? resumeCount / domainTypeCount : 0;
}

SessionCore::SessionCore(std::shared_ptr<MainWindow> window, std::shared_ptr<ResultLists> lists,
                         CheckServiceConfig checkConfig, ThreadLauncher launcher)
    : m_window(std::move(window)),
      m_lists(std::move(lists)),
      m_checkConfig(std::move(checkConfig)),
      m_launcher(std::move(launcher)) {}

std::uint64_t SessionCore::BeginRun() {
  std::lock_guard lock(m_buttonsLock);
  const std::uint64_t serial = m_newestSerial.load() + 1;
  m_newestSerial.store(serial);
  m_window->SetStartEnabled(false);
  m_window->SetStopEnabled(true);
  return serial;
}

void SessionCore::EndRun(const Run& run) {
  std::lock_guard lock(m_buttonsLock);
  if (!IsNewest(run)) return;
  m_window->SetStopEnabled(false);
  m_window->SetStartEnabled(true);
}

void SessionCore::StopButtons() {
  std::lock_guard lock(m_buttonsLock);
  m_window->SetStopEnabled(false);
  m_window->SetStartEnabled(true);
}

namespace {

// Shares an object the caller keeps alive itself.
template <typename T>
std::shared_ptr<T> Borrowed(T& object) {
  return std::shared_ptr<T>(&object, [](T*) {});
}

}  // namespace

SearchSession::SearchSession(std::shared_ptr<MainWindow> window, std::shared_ptr<ResultLists> lists,
                             CheckServiceConfig checkConfig, JobTable jobs, ThreadLauncher launcher)
    : m_core(std::make_shared<SessionCore>(std::move(window), std::move(lists),
                                           std::move(checkConfig), std::move(launcher))),
      m_jobs(std::move(jobs)) {}

SearchSession::SearchSession(MainWindow& window, ResultLists& lists, CheckServiceConfig checkConfig,
                             JobTable jobs, ThreadLauncher launcher)
    : SearchSession(Borrowed(window), Borrowed(lists), std::move(checkConfig), std::move(jobs),
                    std::move(launcher)) {}

SearchSession::~SearchSession() {
  if (RunPtr run = m_newest.lock()) {
    run->stopRequested.store(true);
    run->Wake();
  }
}

void SearchSession::Start() {
  // Any run started before this click loses the right to touch the buttons,
  // also when this Start is refused below.
  const std::uint64_t serial = m_core->BeginRun();
  MainWindow& window = m_core->Window();
  m_core->Lists().Clear();
  m_core->SetState(Running);

  // Text that cannot be converted never becomes part of a name: the Start is
  // refused instead.
  SearchSettings& s = m_lastSettings;
  try {
    s.domainTypes = ParseDomainTypes(window.FieldText(Field::DomainTypes));
  } catch (const CodePageError&) {
    window.ShowMessage({Text(CoreMessage::TextConversion), MessageStyle::WindowWarning});
    return;
  }
  s.domainTypeCount = static_cast<int>(s.domainTypes.size());

  const std::int64_t threadCount = ReadFieldInteger(window.FieldText(Field::ThreadCount));
  if (threadCount <= 0) {
    window.ShowMessage({Text(CoreMessage::ThreadCountTooSmall), MessageStyle::WindowWarning});
    return;
  }
  // More workers than the process can hold would fail names once threads or
  // descriptors run out: refused before anything is checked.
  if (const std::int64_t room = RoomForSearchThreads(threadCount); threadCount > room) {
    window.ShowMessage({Text(CoreMessage::TooManyThreads, room), MessageStyle::WindowWarning});
    return;
  }
  s.threadCount = threadCount;
  s.nameLength = ReadFieldInteger(window.FieldText(Field::NameLength));
  try {
    s.prefixes = AnsiTexts(window.FieldTexts(Field::Prefix));
    s.suffixes = AnsiTexts(window.FieldTexts(Field::Suffix));
    s.prefix = s.prefixes.front();
    s.suffix = s.suffixes.front();
  } catch (const CodePageError&) {
    window.ShowMessage({Text(CoreMessage::TextConversion), MessageStyle::WindowWarning});
    return;
  }
  s.repeatCount = ReadFieldInteger(window.FieldText(Field::RepeatCount));
  s.startIndex =
      ResumeStartIndex(ReadFieldInteger(window.FieldText(Field::ResumeCount)), s.domainTypeCount);

  const int mode = window.Selection(Choice::SearchMode);
  const JobEntry* job = JobFor(mode, window);
  if (job == nullptr || !*job) return;

  // Names doubled eight or more times are longer than any domain name.
  if ((mode == 0 || mode == 1) && s.repeatCount > kMaxRepeatCount) {
    window.ShowMessage({Text(CoreMessage::RepeatCountTooLarge), MessageStyle::WindowWarning});
    return;
  }

  auto run = std::make_shared<Run>(m_core, serial, s);
  m_newest = run;
  JobEntry entry = *job;
  if (!m_core->Spawn(run, [entry, run] { RunJob(entry, run); })) {
    window.ShowMessage({Text(CoreMessage::NoThread), MessageStyle::WindowWarning});
  }
}

const JobEntry* SearchSession::JobFor(int mode, MainWindow& window) const {
  switch (mode) {
    case 0: {
      const int type = window.Selection(Choice::CharacterType);
      return type >= 0 && type <= 3 ? &m_jobs.sequential[type] : nullptr;
    }
    case 1:
      return &m_jobs.wordList;
    case 2:
      return &m_jobs.singleName;
    case 3:
      return &m_jobs.pinyin;
    case 4:
      return &m_jobs.pattern;
    case 5:
      return &m_jobs.fullNames;
    default:
      return nullptr;
  }
}

void SearchSession::Stop() {
  m_core->StopButtons();
  m_core->SetState(StopRequested);
  if (RunPtr run = m_newest.lock()) {
    run->stopRequested.store(true);
    run->Wake();
  }
}

bool SessionCore::Spawn(const RunPtr& run, std::function<void()> body) {
  {
    std::lock_guard lock(m_threadsLock);
    ++m_activeThreads;
  }
  // The thread holds this core itself too: its run may be the last to, and
  // the count below must still be there once the run is dropped.
  auto wrapped = [self = shared_from_this(), run = RunPtr(run), body = std::move(body)]() mutable {
    // No exception may end the program from a search thread; the jobs and
    // workers catch and report their own, this is the last net.
    try {
      body();
    } catch (...) {
      self->ReportCheckFailure(CheckAborted, "a search thread failed: " + ExceptionText());
    }
    // Drop what the thread holds before it counts as ended, so that a caller
    // of WaitIdle never races the last reference to a run.
    body = nullptr;
    run.reset();
    {
      std::lock_guard lock(self->m_threadsLock);
      if (--self->m_activeThreads == 0) self->m_threadsIdle.notify_all();
    }
    // The core may end here, with the window and lists it holds, when the
    // session that made it is gone already.
    self.reset();
  };
  if (m_launcher(std::move(wrapped))) return true;
  std::lock_guard lock(m_threadsLock);
  if (--m_activeThreads == 0) m_threadsIdle.notify_all();
  return false;
}

void SessionCore::ReportCheckFailure(int result, const std::string& reason) const noexcept {
  if (!m_onFailure) return;
  try {
    m_onFailure(result, reason);
  } catch (...) {
    // A handler that fails must not take the worker down with it.
  }
}

bool SessionCore::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_threadsLock);
  return m_threadsIdle.wait_for(lock, timeout, [&] { return m_activeThreads == 0; });
}

std::size_t SessionCore::ActiveThreads() const {
  std::lock_guard lock(m_threadsLock);
  return m_activeThreads;
}

}  // namespace kestrune
