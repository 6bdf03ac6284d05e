#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "cli/CliApp.h"

int main(int argc, char** argv) {
  // Ctrl-C is taken by one thread: the first press stops the search, the
  // second ends the process at once. Blocked before any other thread exists,
  // so every thread inherits the mask.
  static std::atomic<int> interrupts{0};
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0 && ++interrupts >= 2) _exit(130);
    }
  }).detach();

  std::ios::sync_with_stdio(false);
  kestrune::CliApp app({std::cout, std::cerr, std::cin, isatty(STDERR_FILENO) == 1}, &interrupts);
  return app.Run(std::vector<std::string>(argv, argv + argc));
}
