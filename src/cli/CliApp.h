#pragma once

// kestrune-cli: any search without the window, through the same core.
// One CliApp runs one search; tests run it in-process with their own streams.

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

namespace kestrune {

enum CliExit { kExitOk = 0, kExitRefused = 1, kExitUsage = 2, kExitInterrupted = 130 };

struct CliStreams {
  std::ostream& out;  // rows
  std::ostream& err;  // messages and progress
  std::istream& in;   // a words file given as "-"
  bool errIsTerminal = false;
};

class CliApp {
 public:
  // interrupts counts Ctrl-C presses (the signal side lives in main); the
  // first one stops the search as the Stop button does.
  CliApp(CliStreams streams, const std::atomic<int>* interrupts);

  // args as main receives them, the program name first.
  int Run(const std::vector<std::string>& args);

 private:
  CliStreams m_io;
  const std::atomic<int>* m_interrupts;
};

// The usage text printed by --help and on usage errors.
std::string CliUsage();

}  // namespace kestrune
