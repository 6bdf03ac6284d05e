// SPDX-License-Identifier: GPL-3.0-or-later
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "cli/CliApp.h"
#include "cli/RowFormat.h"
#include "platform/Language.h"

int main(int argc, char** argv) {
  // A closed stdout is seen as a failed write (EPIPE), so that the search
  // stops as Stop does and the lists to save are still written.
  signal(SIGPIPE, SIG_IGN);

  // Ctrl-C is taken by one thread: the first press stops the search, the
  // second reports where to resume and ends the process at once. SIGTERM
  // (a service manager, kill) and SIGHUP (the terminal went away) count as
  // presses too, so that they also leave the rows of running checks, the
  // figure to resume from and the state file behind; the exit status is
  // 128 + the first one's number. Blocked before any other thread exists, so
  // every thread inherits the mask.
  static std::atomic<int> interrupts{0};
  static std::atomic<int> stopSignal{0};
  static std::mutex runningLock;  // keeps the app alive while the signal thread reports
  static kestrune::CliApp* running = nullptr;
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      int none = 0;
      stopSignal.compare_exchange_strong(none, signal);
      if (++interrupts < 2) {
        // Before the search has started (its input still being read, names
        // being listed) there is nothing to stop gently: the program ends.
        std::lock_guard lock(runningLock);
        if (running && running->SearchStarted()) continue;
        _exit(128 + stopSignal.load());
      }
      std::lock_guard lock(runningLock);
      if (running) running->ReportInterrupted();
      _exit(128 + stopSignal.load());
    }
  }).detach();

  // The system's messages and the progress line speak the locale's language.
  kestrune::SetMessageLanguage(kestrune::LanguageFromEnvironment());
  std::ios::sync_with_stdio(false);
  const bool errIsTerminal = isatty(STDERR_FILENO) == 1;
  // Rows on the terminal the progress line is drawn on: the same device.
  struct stat outInfo = {};
  struct stat errInfo = {};
  const bool outOnErrTerminal =
      errIsTerminal && isatty(STDOUT_FILENO) == 1 && fstat(STDOUT_FILENO, &outInfo) == 0 &&
      fstat(STDERR_FILENO, &errInfo) == 0 && outInfo.st_rdev == errInfo.st_rdev;
  winsize size = {};
  const int columns =
      errIsTerminal && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  const bool colourRows = kestrune::RowColours(isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"));
  kestrune::CliApp app(
      {std::cout, std::cerr, std::cin, errIsTerminal, outOnErrTerminal, columns, colourRows},
      &interrupts, &stopSignal);
  {
    std::lock_guard lock(runningLock);
    running = &app;
  }
  const int code = app.Run(std::vector<std::string>(argv, argv + argc));
  if (app.LeftThreadsRunning()) {
    // Checks still running are not waited for: they hold what they use
    // themselves, but the program's static objects would be destroyed under
    // them by a normal exit, so the process ends at once.
    std::cout.flush();
    std::cerr.flush();
    _exit(code);
  }
  std::lock_guard lock(runningLock);
  running = nullptr;
  return code;
}
