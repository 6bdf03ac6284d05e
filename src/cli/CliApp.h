// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// kestrune-cli: any search without the window, through the same core.
// One CliApp runs one search; tests run it in-process with their own streams.

#include <atomic>
#include <chrono>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

struct CheckServiceConfig;
struct CliOptions;

enum CliExit {
  kExitOk = 0,             // ran to its end, every check answered free or registered
  kExitRefused = 1,        // refused, or a list or the state file not written
  kExitUsage = 2,          // usage error, unreadable input
  kExitUnknown = 3,        // ran to its end, some checks unknown
  kExitInterrupted = 130,  // Ctrl-C (128 + SIGINT); SIGHUP and SIGTERM give 129 and 143
  kExitOutputClosed = 141  // stdout was closed (as a shell reports SIGPIPE)
};

struct CliStreams {
  std::ostream& out;  // rows
  std::ostream& err;  // messages and progress
  std::istream& in;   // a words file or names given as "-"
  bool errIsTerminal = false;
  // out writes to the terminal that err is: the progress line makes way for
  // each row there.
  bool outOnErrTerminal = false;
  int errColumns = 0;  // the width of err's terminal; 0 when unknown
  // Rows may be coloured: out is a terminal and NO_COLOR does not say no.
  bool colourRows = false;
};

class CliApp {
 public:
  // interrupts counts Ctrl-C presses, and SIGTERM and SIGHUP alike (the
  // signal side lives in main); the first one stops the search as the Stop
  // button does, the second ends it. stopSignal, when given, holds the first
  // one's number (0 before it), which the exit status and the last message
  // name; without it every interrupt is a Ctrl-C.
  CliApp(CliStreams streams, const std::atomic<int>* interrupts,
         const std::atomic<int>* stopSignal = nullptr);
  ~CliApp();

  // args as main receives them, the program name first.
  int Run(const std::vector<std::string>& args);

  // For main's signal thread on the second Ctrl-C, just before it ends the
  // process: stops all output, keeps the state file, prints the summary and
  // the resume count. Any thread; does nothing when no search is running.
  void ReportInterrupted();

  // True once Run has started a search; until then an interrupt has nothing
  // to stop gently (the program may be waiting for its input), so main ends
  // the program at once. Any thread.
  bool SearchStarted() const { return m_searchStarted.load(); }

  // True when Run returned while threads of its search were still running
  // (a second Ctrl-C, or the final wait's deadline). They keep the objects
  // they use alive themselves and end after their check, so this app may be
  // destroyed at once; a program about to exit ends without waiting for them.
  bool LeftThreadsRunning() const { return m_leftThreadsRunning; }

  // What the threads of the last search share; it expires once the last of
  // them has ended. For tests.
  std::weak_ptr<const void> LastSearch() const { return m_lastSearch; }

  // How long Run waits for the running checks after a Stop before it reports
  // and returns anyway. Default: one connect time-out plus one exchange
  // time-out plus 5 s. For tests.
  void SetFinalWaitLimit(std::chrono::milliseconds limit) { m_finalWaitLimit = limit; }

 private:
  struct Search;
  struct Ending;

  // The steps of Run. Those that return an int answer kGoOn (-1) to go on,
  // or the exit status to end with.
  int UsageFailure(const std::string& message);
  int TextRefused();
  int InputFailure(const std::string& error);
  std::optional<CheckServiceConfig> ServiceConfig(const CliOptions& o);
  int ReadPattern(Search& s);
  int ListTypeSets();
  int ExpandTypes(CliOptions& o);
  void WarnOfTypeInName(Search& s);
  void SetFields(Search& s);
  int ReadInputs(Search& s);
  int OpenStateFile(Search& s);
  int PrintCount(Search& s);
  int PrintList(Search& s);
  int CheckFilesToWrite(Search& s);
  // The exit status of an interrupted run, and what the last message says
  // of it ("interrupted", "received SIGTERM").
  int InterruptedExit() const;
  std::string InterruptedText() const;
  int StartSearch(Search& s, const CheckServiceConfig& config);
  Ending WaitForSearch(Search& s, const CheckServiceConfig& config);
  int FinishSearch(Search& s, const Ending& ending);

  CliStreams m_io;
  const std::atomic<int>* m_interrupts;
  const std::atomic<int>* m_stopSignal;
  std::atomic<bool> m_searchStarted{false};
  std::optional<std::chrono::milliseconds> m_finalWaitLimit;
  bool m_leftThreadsRunning = false;
  std::weak_ptr<const void> m_lastSearch;
  std::mutex m_activeLock;  // guards m_active against the signal thread
  Search* m_active = nullptr;
};

}  // namespace kestrune
