// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliWindow.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <thread>

#include "cli/CliMessages.h"
#include "platform/CodePage.h"
#include "search/CandidateScope.h"

namespace kestrune {
namespace {

// How long Freeze and Report wait for a writer that holds the output: a row
// blocked on a full pipe must not keep a second Ctrl-C from ending the
// program.
constexpr std::chrono::milliseconds kOutputWait{2000};

std::string FormatDuration(double seconds) {
  if (seconds < 0 || seconds > 1e9) return "?";
  const auto s = static_cast<long long>(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

// Erases from the cursor to the end of the terminal's line: a shorter
// progress line leaves nothing of a longer one behind.
constexpr const char* kClearToLineEnd = "\x1b[K";

// A host name from the service's status, safe to send to a terminal: only
// printable ASCII (host names are A-labels), at most 40 characters.
std::string ShownHost(std::string_view host) {
  constexpr std::size_t kMaxShown = 40;
  std::string shown;
  for (const char c : host.substr(0, kMaxShown)) {
    shown.push_back(c > ' ' && c < 0x7F ? c : '?');
  }
  return shown;
}

// Columns a character takes on a terminal: two for the wide forms of East
// Asian scripts, one otherwise.
int CharColumns(char32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                    (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                    (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The UTF-8 text cut so that it takes fewer than `columns` columns (none
// when columns is 0 or less): a line as wide as the terminal would wrap, and
// "\r" goes back only to the start of its last part.
std::string FitColumns(const std::string& utf8, int columns) {
  if (columns <= 0) return utf8;
  int used = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    used += CharColumns(c);
    if (used >= columns) return utf8.substr(0, i);
    i += length;
  }
  return utf8;
}

}  // namespace

bool LockWithin(std::mutex& lock, std::chrono::milliseconds wait) {
  constexpr std::chrono::milliseconds kStep{5};
  for (auto waited = std::chrono::milliseconds(0);; waited += kStep) {
    if (lock.try_lock()) return true;
    if (waited >= wait) return false;
    std::this_thread::sleep_for(kStep);
  }
}

CliWindow::CliWindow(std::ostream& out, std::ostream& err, RowFormat format, bool freeOnly)
    : CliWindow(out, err, RowOptions{.format = format, .freeOnly = freeOnly}) {}

CliWindow::CliWindow(std::ostream& out, std::ostream& err, const RowOptions& rows)
    : m_out(out), m_err(err), m_options(rows) {}

void CliWindow::BeginRows(const std::vector<std::string>& typesUtf8) {
  if (m_options.format != RowFormat::Csv) return;
  std::lock_guard lock(m_outputLock);
  WriteRows(Marked(m_options.group ? GroupCsvHeader(typesUtf8) : CsvHeader()));
}

bool CliWindow::RowShown(ListId list, const ResultRow& row) const {
  if (m_options.group) return false;
  if (m_options.domains) {
    return m_options.dropping ? RowDropping(row) : list == ListId::Unregistered && row.result > 0;
  }
  if (m_options.freeOnly && (list != ListId::Unregistered || row.result <= 0)) return false;
  return !m_options.dropping || RowDropping(row);
}

std::string CliWindow::GroupLine(const std::vector<ResultRow>& rows) const {
  if (!m_options.group || rows.empty() ||
      static_cast<std::int64_t>(rows.size()) < m_rowsPerCandidate) {
    return {};
  }
  if (m_options.freeInAll && !FreeInAll(rows)) return {};
  return Marked(FormatGroup(m_options.format, rows, m_options.colour));
}

std::string CliWindow::RowLine(const ResultRow& row) const {
  // Names for another program: nothing but the name, demo or not.
  if (m_options.domains) return DomainLine(row);
  std::string line = FormatRow(m_options.format, row, m_options.colour);
  if (m_options.dropping && m_options.format == RowFormat::Tsv) {
    line = WithDroppingDay(std::move(line), row);
  }
  return Marked(std::move(line));
}

std::string CliWindow::Marked(std::string line) const {
  return m_demo ? MarkDemo(m_options.format, std::move(line)) : line;
}

void CliWindow::SetCandidateOrder(std::int64_t first, std::int64_t rowsPerCandidate) {
  m_nextCandidate = first;
  m_printedUpTo.store(first);
  m_rowsPerCandidate = rowsPerCandidate;
  m_firstCheck = first * rowsPerCandidate;
}

void RowTally::Add(ListId list, const ResultRow& row) {
  if (row.result <= 0) {
    ++unknown;
    ++unknownByCode[row.result];
  } else if (list == ListId::Unregistered) {
    ++free;
  } else {
    ++registered;
  }
}

void RowTally::Add(const RowTally& other) {
  free += other.free;
  registered += other.registered;
  unknown += other.unknown;
  for (const auto& [code, rows] : other.unknownByCode) unknownByCode[code] += rows;
}

void CliWindow::Count(const RowTally& rows) {
  m_free.fetch_add(rows.free);
  m_registered.fetch_add(rows.registered);
  m_unknown.fetch_add(rows.unknown);
  for (const auto& [code, n] : rows.unknownByCode) m_unknownByCode[code] += n;
}

std::map<int, std::uint64_t> CliWindow::UnknownByCode() {
  const bool locked = LockWithin(m_outputLock, kOutputWait);
  std::map<int, std::uint64_t> codes = m_unknownByCode;
  if (locked) m_outputLock.unlock();
  return codes;
}

RowTally CliWindow::Tally() const {
  RowTally tally;
  tally.free = m_free.load();
  tally.registered = m_registered.load();
  tally.unknown = m_unknown.load();
  return tally;
}

std::string CliWindow::FieldText(Field field) {
  const auto it = m_fields.find(field);
  return it == m_fields.end() ? std::string() : it->second;
}

void CliWindow::SetFieldTexts(Field field, std::vector<std::string> utf8) {
  m_fields[field] = utf8.empty() ? std::string() : utf8.front();
  m_fieldLists[field] = std::move(utf8);
}

std::vector<std::string> CliWindow::FieldTexts(Field field) {
  const auto it = m_fieldLists.find(field);
  return it == m_fieldLists.end() ? MainWindow::FieldTexts(field) : it->second;
}

int CliWindow::Selection(Choice choice) {
  const auto it = m_selections.find(choice);
  return it == m_selections.end() ? 0 : it->second;
}

void CliWindow::BeginErrLine() {
  if (m_progressShown) m_err << "\n";
  m_progressShown = false;
}

void CliWindow::ShowMessage(const Message& message) {
  m_messageShown.store(true);
  std::lock_guard lock(m_outputLock);
  if (m_frozen.load()) return;
  BeginErrLine();
  m_err << "kestrune-cli: " << message.text << std::endl;
}

namespace {

// Why the service cannot be reached, in plain words, with the likely remedy
// where there is one.
std::string CauseText(ConnectCause cause) {
  switch (cause) {
    case ConnectCause::Refused:
      return Text(CliMessage::ConnectionRefused);
    case ConnectCause::NetworkUnreachable:
      return Text(CliMessage::NetworkUnreachable);
    case ConnectCause::HostUnreachable:
      return Text(CliMessage::HostUnreachable);
    case ConnectCause::TimedOut:
      return Text(CliMessage::ConnectTimedOut);
    case ConnectCause::NotResolved:
      return Text(CliMessage::HostNotResolved);
    case ConnectCause::Other:
      break;
  }
  return Text(CliMessage::CannotConnect);
}

}  // namespace

void CliWindow::ShowServiceState(const ServiceState& state) {
  const std::string line =
      "kestrune-cli: " +
      (state.reachable ? Text(CliMessage::ServiceAnswersAgain, state.host)
                       : Text(CliMessage::WaitingForService, state.host, CauseText(state.cause)));
  std::lock_guard lock(m_outputLock);
  if (m_frozen.load()) return;
  BeginErrLine();
  m_err << line << std::endl;
}

void CliWindow::ShowServiceBusy(const std::string& said) {
  const std::string line = "kestrune-cli: " + Text(CliMessage::ServiceBusyWait, AnsiToUtf8(said));
  std::lock_guard lock(m_outputLock);
  if (m_frozen.load()) return;
  BeginErrLine();
  m_err << line << std::endl;
}

void CliWindow::WarnFirstFailure(const std::string& reason) {
  if (m_warned.exchange(true)) return;
  std::lock_guard lock(m_outputLock);
  if (m_frozen.load()) return;
  BeginErrLine();
  m_err << "kestrune-cli: " << Text(CliMessage::FailedCheckWarning, reason) << std::endl;
}

bool CliWindow::WriteRows(const std::string& text) {
  if (m_outputClosed.load()) return false;
  // On a terminal that shows both, rows written after the progress line
  // would go on at its end: it is cleared first (stderr is flushed before
  // stdout is written, so the terminal sees them in this order) and drawn
  // again below the rows.
  const bool redraw = m_rowsOnSameTerminal && m_progressShown;
  if (redraw) m_err << "\r" << kClearToLineEnd << std::flush;
  m_out << text;
  m_out.flush();
  if (redraw) m_err << m_progressLine << std::flush;
  if (m_out) return true;
  m_outputClosed.store(true);
  return false;
}

void CliWindow::RowRecorded(ListId list, const ResultRow& row) {
  RowTally one;
  one.Add(list, row);
  const std::string line = RowShown(list, row) ? RowLine(row) : std::string();
  const std::int64_t candidate = CurrentCandidate();

  std::lock_guard lock(m_outputLock);
  if (m_frozen.load()) return;
  if (candidate < m_nextCandidate) {
    // Not part of the candidate order (the single-name search).
    std::string text = line;
    if (m_options.group) {
      m_singleGroup.push_back(row);
      text = GroupLine(m_singleGroup);
    }
    if (text.empty() || WriteRows(text)) {
      Count(one);
      if (m_keepPrinted) KeepPrinted({row});
    }
    return;
  }
  Pending& pending = m_pending[candidate];
  ++pending.rows;
  pending.tally.Add(one);
  pending.text += line;
  if (m_options.group) pending.group.push_back(row);
  if (m_keepPrinted) pending.kept.push_back(row);
  ReleaseReady();
}

void CliWindow::CandidateWithoutRows(std::int64_t candidate) {
  std::lock_guard lock(m_outputLock);
  if (m_frozen.load() || candidate < m_nextCandidate) return;
  // Whole, with nothing to print.
  m_pending[candidate].rows = m_rowsPerCandidate;
  ReleaseReady();
}

void CliWindow::ReleaseReady() {
  std::string ready;
  std::vector<ResultRow> readyRows;
  RowTally readyTally;
  std::int64_t next = m_nextCandidate;
  for (auto it = m_pending.begin();
       it != m_pending.end() && it->first == next && it->second.rows >= m_rowsPerCandidate;
       it = m_pending.erase(it)) {
    ready += it->second.text + GroupLine(it->second.group);
    readyTally.Add(it->second.tally);
    for (ResultRow& kept : it->second.kept) readyRows.push_back(std::move(kept));
    ++next;
  }
  if (next == m_nextCandidate) return;
  m_nextCandidate = next;
  // A failed write leaves the resume count before these candidates: they
  // may or may not have reached stdout, so they are printed again on resume,
  // and only then kept for the lists to save.
  if (ready.empty() || WriteRows(ready)) {
    m_printedUpTo.store(next);
    Count(readyTally);
    KeepPrinted(readyRows);
  }
}

void CliWindow::KeepPrinted(const std::vector<ResultRow>& rows) {
  for (const ResultRow& row : rows) {
    m_printed.Record(row.name, row.domainType, row.result);
  }
}

void CliWindow::FlushPending() {
  // These rows come after the resume count: a resumed search prints them
  // again, so they are not kept for the lists to save.
  std::lock_guard lock(m_outputLock);
  if (m_frozen.load()) return;
  std::string rest;
  RowTally restTally;
  // A name whose types did not all come has no group line.
  for (const auto& [candidate, pending] : m_pending) {
    rest += pending.text + GroupLine(pending.group);
    restTally.Add(pending.tally);
  }
  m_pending.clear();
  if (rest.empty() || WriteRows(rest)) Count(restTally);
}

void CliWindow::Freeze() {
  m_frozen.store(true);
  // Lets a row block being written finish, so that ResumeCount is exact.
  if (LockWithin(m_outputLock, kOutputWait)) m_outputLock.unlock();
}

void CliWindow::Report(const std::string& line) {
  const bool locked = LockWithin(m_outputLock, kOutputWait);
  BeginErrLine();
  m_err << line << std::endl;
  if (locked) m_outputLock.unlock();
}

void CliWindow::SetTerminal(bool rowsOnSameTerminal, int columns) {
  m_rowsOnSameTerminal = rowsOnSameTerminal;
  m_columns = columns;
}

void CliWindow::PrintProgress(std::chrono::steady_clock::duration elapsed,
                              const std::optional<SlowestHost>& slowest) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const RowTally tally = Tally();
  const std::int64_t answered = m_answered.load();
  const double rate = seconds > 0 ? static_cast<double>(answered) / seconds : 0;
  const std::int64_t total = m_total.load();
  const std::int64_t done = m_firstCheck + answered;
  // Blank until something was answered; a second at least while any check
  // is left, since rounding down would claim the search is over.
  std::string left;
  if (rate > 0) {
    const std::int64_t remaining = total - done;
    const double estimate = static_cast<double>(remaining) / rate;
    left = FormatDuration(remaining > 0 ? std::max(estimate, 1.0) : 0.0);
  }
  char rateText[32];
  std::snprintf(rateText, sizeof rateText, "%.0f", rate);
  std::string text = Text(CliMessage::ProgressCounts, total, done) +
                     Text(CliMessage::ProgressTally, tally.free, tally.registered, tally.unknown) +
                     Text(CliMessage::ProgressRate, rateText, left);
  if (m_demo) text += Text(CliMessage::ProgressDemo);
  if (slowest) {
    text += Text(CliMessage::ProgressSlowest, ShownHost(slowest->host), slowest->queue,
                 FormatDuration(static_cast<double>(slowest->waitSeconds)));
  }
  std::string line = "\r" + FitColumns(text, m_columns) + kClearToLineEnd;
  std::lock_guard lock(m_outputLock);
  if (m_frozen.load()) return;
  m_err << line << std::flush;
  m_progressShown = true;
  m_progressLine = std::move(line);
}

void CliWindow::EndProgress() {
  std::lock_guard lock(m_outputLock);
  if (m_progressShown) m_err << "\n" << std::flush;
  m_progressShown = false;
  m_progressLine.clear();
}

}  // namespace kestrune
