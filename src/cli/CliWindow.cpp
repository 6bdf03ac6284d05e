#include "cli/CliWindow.h"

#include <cstdio>
#include <thread>

#include "cli/CliText.h"
#include "platform/Language.h"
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
    : m_out(out), m_err(err), m_format(format), m_freeOnly(freeOnly) {}

void CliWindow::SetCandidateOrder(std::int64_t first, std::int64_t rowsPerCandidate) {
  m_nextCandidate = first;
  m_printedUpTo.store(first);
  m_rowsPerCandidate = rowsPerCandidate;
}

RowTally CliWindow::Tally() const {
  return {m_free.load(), m_registered.load(), m_unknown.load()};
}

std::string CliWindow::FieldText(Field field) {
  const auto it = m_fields.find(field);
  return it == m_fields.end() ? std::string() : it->second;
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
  m_err << MessageText(message.text) << std::endl;
}

void CliWindow::WarnFirstFailure(const std::string& reason) {
  if (m_warned.exchange(true)) return;
  std::lock_guard lock(m_outputLock);
  if (m_frozen.load()) return;
  BeginErrLine();
  m_err << CliText("kestrune-cli: warning: a check failed: ", "kestrune-cli: 警告: 有检查失败: ")
        << reason << CliText("; failed checks are printed as unknown", "；失败的检查输出为 unknown")
        << std::endl;
}

bool CliWindow::WriteRows(const std::string& text) {
  if (m_outputClosed.load()) return false;
  m_out << text;
  m_out.flush();
  if (m_out) return true;
  m_outputClosed.store(true);
  return false;
}

void CliWindow::RowRecorded(ListId list, const ResultRow& row) {
  if (row.result <= 0) {
    ++m_unknown;
  } else if (list == ListId::Unregistered) {
    ++m_free;
  } else {
    ++m_registered;
  }
  const bool shown = !m_freeOnly || (list == ListId::Unregistered && row.result > 0);
  const std::string line = shown ? FormatRow(m_format, row) : std::string();
  const std::int64_t candidate = CurrentCandidate();

  std::lock_guard lock(m_outputLock);
  if (m_frozen.load()) return;
  if (candidate < m_nextCandidate) {
    // Not part of the candidate order (the single-name search).
    if (!line.empty()) WriteRows(line);
    return;
  }
  Pending& pending = m_pending[candidate];
  ++pending.rows;
  pending.text += line;
  std::string ready;
  std::int64_t next = m_nextCandidate;
  for (auto it = m_pending.begin();
       it != m_pending.end() && it->first == next && it->second.rows >= m_rowsPerCandidate;
       it = m_pending.erase(it)) {
    ready += it->second.text;
    ++next;
  }
  if (next == m_nextCandidate) return;
  m_nextCandidate = next;
  // A failed write leaves the resume count before these candidates: they
  // may or may not have reached stdout, so they are printed again on resume.
  if (ready.empty() || WriteRows(ready)) m_printedUpTo.store(next);
}

void CliWindow::FlushPending() {
  std::lock_guard lock(m_outputLock);
  if (m_frozen.load()) return;
  std::string rest;
  for (const auto& [candidate, pending] : m_pending) rest += pending.text;
  m_pending.clear();
  if (!rest.empty()) WriteRows(rest);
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

void CliWindow::PrintProgress(std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const auto rows = static_cast<double>(Tally().Checks());
  const double rate = seconds > 0 ? rows / seconds : 0;
  const std::int64_t total = m_total.load();
  const double left = rate > 0 ? static_cast<double>(total - m_done.load()) / rate : -1;
  char buf[160];
  const char* format = MessageLanguage() == Language::English
                           ? "\rtotal: %lld  done: %lld  %.0f/s  left %s   "
                           : "\r总共: %lld  已经执行: %lld  %.0f/s  剩余 %s   ";
  std::snprintf(buf, sizeof buf, format, static_cast<long long>(total),
                static_cast<long long>(m_done.load()), rate, FormatDuration(left).c_str());
  std::lock_guard lock(m_outputLock);
  if (m_frozen.load()) return;
  m_err << buf << std::flush;
  m_progressShown = true;
}

void CliWindow::EndProgress() {
  std::lock_guard lock(m_outputLock);
  if (m_progressShown) m_err << "\n" << std::flush;
  m_progressShown = false;
}

}  // namespace kestrune
