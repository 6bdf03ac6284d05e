// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window of the command line: fields hold the options' values, counters
// feed the progress line, messages go to stderr, rows go to stdout.
//
// Rows are printed in candidate order: a candidate's rows wait until every
// candidate before it has had all of its rows printed. The rows on stdout are
// then always those of a whole run of candidates from the first one, and the
// resume count (the done figure of the first candidate whose rows were not
// all printed) is exact: resuming from it repeats and skips no name, however
// the search ended. The single-name search has no candidates; its rows are
// printed as they come.
//
// Every output (rows, messages, warnings, progress) is written under one
// lock, so lines never mix. Freeze ends all output but Report's.
//
// The progress line is drawn on stderr without a line break. When rows go to
// the same terminal, a row written after it would land on its end, so the
// line is cleared before rows are written and drawn again after them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/RowFormat.h"
#include "cli/ServiceStatus.h"
#include "search/MainWindow.h"
#include "search/ResultLists.h"

namespace kestrune {

// Tries to lock `lock` for about `wait`; true when it is locked. Polls
// instead of std::timed_mutex, whose timed lock ThreadSanitizer cannot follow.
bool LockWithin(std::mutex& lock, std::chrono::milliseconds wait);

struct RowTally {
  std::uint64_t free = 0;
  std::uint64_t registered = 0;
  std::uint64_t unknown = 0;
  std::map<int, std::uint64_t> unknownByCode;  // result code -> rows
  std::uint64_t Checks() const { return free + registered + unknown; }
  void Add(ListId list, const ResultRow& row);
  void Add(const RowTally& other);
};

class CliWindow : public MainWindow, public ResultObserver {
 public:
  CliWindow(std::ostream& out, std::ostream& err, RowFormat format, bool freeOnly);
  CliWindow(std::ostream& out, std::ostream& err, const RowOptions& rows);

  // Set before Start.
  void SetField(Field field, std::string utf8) { m_fields[field] = std::move(utf8); }
  // Every prefix or suffix (never empty); FieldText gives the first.
  void SetFieldTexts(Field field, std::vector<std::string> utf8);
  void SetSelection(Choice choice, int index) { m_selections[choice] = index; }
  // The first candidate index of the search and the rows each candidate
  // records (its domain types).
  void SetCandidateOrder(std::int64_t first, std::int64_t rowsPerCandidate);

  bool MessageShown() const { return m_messageShown.load(); }
  std::int64_t Total() const { return m_total.load(); }
  std::int64_t Done() const { return m_done.load(); }
  // Checks answered so far, their rows printed or not.
  std::int64_t Answered() const { return m_answered.load(); }
  // The rows that reached stdout, or that --free-only, --dropping or
  // --group left out of it: those of every candidate before the resume
  // count (and of a search's remaining candidates at its end). A row that
  // stdout refused is not among them.
  RowTally Tally() const;
  // The unknown rows of Tally by result code. Any thread; waits a bounded
  // moment for a row being written.
  std::map<int, std::uint64_t> UnknownByCode();
  // The done figure of the first candidate whose rows were not all printed.
  std::int64_t ResumeCount() const { return m_printedUpTo.load() * m_rowsPerCandidate; }
  // True once stdout refused a row (closed pipe, full disk): no row is
  // printed after that.
  bool OutputClosed() const { return m_outputClosed.load(); }

  // With true (set before Start), the rows of every candidate before the
  // resume count are kept in PrintedRows as they reach stdout (with
  // --free-only, also the rows it leaves out): the lists to save then hold
  // exactly the rows a resumed search will not repeat.
  void SetKeepPrintedRows(bool keep) { m_keepPrinted = keep; }
  // The rows kept so far; read once the search's threads are idle or the
  // window frozen.
  const ResultLists& PrintedRows() const { return m_printed; }

  // The service answers from made-up demo data: every row, group line, CSV
  // header and the progress line say so. Set before Start.
  void SetDemo(bool demo) { m_demo = demo; }
  bool Demo() const { return m_demo; }

  // Writes what goes before the rows: the CSV header (with --group, a column
  // per domain type of typesUtf8); nothing in the other formats. Before Start.
  void BeginRows(const std::vector<std::string>& typesUtf8);

  // The first failed check's reason, as a warning on stderr; later calls do
  // nothing. Any thread.
  void WarnFirstFailure(const std::string& reason);

  // Prints the rows still waiting for an earlier candidate, at the end of a
  // search that ran to its end but in which that candidate never recorded
  // its rows (its name could not be made). The resume count stays at the
  // first such candidate. A stopped search prints none of them: resuming
  // from its resume count checks them again. Main thread, threads idle.
  void FlushPending();

  // Ends every output but Report: waits (a bounded moment) for a row being
  // written, so that ResumeCount afterwards matches stdout. Any thread.
  void Freeze();
  // A line on stderr, also after Freeze. Any thread.
  void Report(const std::string& line);

  // Where the progress line goes, set before Start: rowsOnSameTerminal when
  // stdout and stderr are one terminal; columns is its width (0: unknown),
  // which the line never reaches, so that it never wraps.
  void SetTerminal(bool rowsOnSameTerminal, int columns);
  // Draws the progress line (stderr is a terminal): checks answered (from
  // the resume count the search started at), free, registered, unknown,
  // checks answered per second, time left (blank until a check was
  // answered, never 0 while checks remain) and, when the service told it,
  // its slowest remote host. The main thread only.
  void PrintProgress(std::chrono::steady_clock::duration elapsed,
                     const std::optional<SlowestHost>& slowest = std::nullopt);
  void EndProgress();

  // MainWindow: the fields are set before Start and only read afterwards.
  std::string FieldText(Field field) override;
  std::vector<std::string> FieldTexts(Field field) override;
  int Selection(Choice choice) override;
  void SetTotal(std::int64_t total) override { m_total.store(total); }
  void SetDone(std::int64_t done) override { m_done.store(done); }
  void SetAnswered(std::int64_t answered) override { m_answered.store(answered); }
  void SetStartEnabled(bool) override {}
  void SetStopEnabled(bool) override {}
  void ShowMessage(const Message& message) override;
  // A line on stderr: what the checks wait for, or that the service answers
  // again. Any thread.
  void ShowServiceState(const ServiceState& state) override;
  // A line on stderr: the checks wait while the service says busy, in its
  // words. Any thread.
  void ShowServiceBusy(const std::string& said) override;

  // ResultObserver: worker threads.
  void RowRecorded(ListId list, const ResultRow& row) override;
  void CandidateWithoutRows(std::int64_t candidate) override;

 private:
  struct Pending {
    std::int64_t rows = 0;
    RowTally tally;
    std::string text;
    std::vector<ResultRow> kept;   // the rows themselves, when they are kept
    std::vector<ResultRow> group;  // with --group: the name's rows so far
  };
  // Whether the row is printed as a line of its own (not with --group).
  bool RowShown(ListId list, const ResultRow& row) const;
  // With --group, a whole name's rows as its line, or nothing when they are
  // not all there or --free-in-all leaves the name out.
  std::string GroupLine(const std::vector<ResultRow>& rows) const;
  // The row's line as the options shape it.
  std::string RowLine(const ResultRow& row) const;
  // A line to print, marked as demo data when the service serves it.
  std::string Marked(std::string line) const;
  // Prints the candidates whose rows are all there, from the next one on in
  // order; m_outputLock held.
  void ReleaseReady();
  // Writes rows to stdout; m_outputLock held. False when stdout failed.
  bool WriteRows(const std::string& text);
  // Starts an stderr line, ending the progress line first; m_outputLock held.
  void BeginErrLine();
  // Adds rows that reached stdout to PrintedRows; m_outputLock held.
  void KeepPrinted(const std::vector<ResultRow>& rows);
  // Counts released rows in Tally; m_outputLock held.
  void Count(const RowTally& rows);

  std::ostream& m_out;
  std::ostream& m_err;
  const RowOptions m_options;
  std::map<Field, std::string> m_fields;
  std::map<Field, std::vector<std::string>> m_fieldLists;
  std::map<Choice, int> m_selections;
  std::int64_t m_rowsPerCandidate = 1;
  bool m_keepPrinted = false;
  bool m_demo = false;
  ResultLists m_printed;

  std::mutex m_outputLock;                     // one row block or line at a time
  std::map<std::int64_t, Pending> m_pending;   // candidates waiting for their turn
  std::vector<ResultRow> m_singleGroup;        // --group: the single search's rows so far
  std::int64_t m_nextCandidate = 0;            // the next candidate to print
  std::atomic<std::int64_t> m_printedUpTo{0};  // candidates before it are on stdout
  bool m_progressShown = false;                // the progress line ends stderr's last line
  bool m_rowsOnSameTerminal = false;
  int m_columns = 0;
  std::string m_progressLine;  // the last one drawn; empty once ended
  std::atomic<bool> m_frozen{false};
  std::atomic<bool> m_outputClosed{false};
  std::atomic<bool> m_warned{false};

  std::atomic<bool> m_messageShown{false};
  std::atomic<std::int64_t> m_total{0};
  std::atomic<std::int64_t> m_done{0};
  std::atomic<std::int64_t> m_answered{0};
  std::int64_t m_firstCheck = 0;  // the resume count the search started at
  // Released rows (see Tally); m_outputLock held to change.
  std::atomic<std::uint64_t> m_free{0};
  std::atomic<std::uint64_t> m_registered{0};
  std::atomic<std::uint64_t> m_unknown{0};
  std::map<int, std::uint64_t> m_unknownByCode;  // m_outputLock
};

}  // namespace kestrune
