#pragma once

// The window of the command line: fields hold the options' values, counters
// feed the progress line, messages go to stderr, rows go to stdout as they
// are recorded.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "search/MainWindow.h"
#include "search/ResultLists.h"

namespace kestrune {

enum class RowFormat { Tsv, Json };

class CliWindow : public MainWindow, public ResultObserver {
 public:
  CliWindow(std::ostream& out, std::ostream& err, RowFormat format, bool freeOnly);

  void SetField(Field field, std::string utf8) { m_fields[field] = std::move(utf8); }
  void SetSelection(Choice choice, int index) { m_selections[choice] = index; }

  bool MessageShown() const { return m_messageShown.load(); }
  std::int64_t Total() const { return m_total.load(); }
  std::int64_t Done() const { return m_done.load(); }
  std::uint64_t RowsRecorded() const { return m_rows.load(); }
  // Prints the progress line (stderr is a terminal); the main thread only.
  void PrintProgress(std::chrono::steady_clock::duration elapsed);
  void EndProgress();

  // MainWindow: the fields are set before Start and only read afterwards.
  std::string FieldText(Field field) override;
  int Selection(Choice choice) override;
  void SetTotal(std::int64_t total) override { m_total.store(total); }
  void SetDone(std::int64_t done) override { m_done.store(done); }
  void SetStartEnabled(bool) override {}
  void SetStopEnabled(bool) override {}
  void ShowMessage(const Message& message) override;

  // ResultObserver: worker threads.
  void RowRecorded(ListId list, const ResultRow& row) override;

 private:
  std::ostream& m_out;
  std::ostream& m_err;
  const RowFormat m_format;
  const bool m_freeOnly;
  std::map<Field, std::string> m_fields;
  std::map<Choice, int> m_selections;
  std::mutex m_outputLock;  // one row or message at a time on the terminal
  std::atomic<bool> m_messageShown{false};
  std::atomic<std::int64_t> m_total{0};
  std::atomic<std::int64_t> m_done{0};
  std::atomic<std::uint64_t> m_rows{0};
  bool m_progressShown = false;
};

}  // namespace kestrune
