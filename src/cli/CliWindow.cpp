#include "cli/CliWindow.h"

#include <cstdio>

#include "platform/CodePage.h"

namespace kestrune {
namespace {

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string FormatDuration(double seconds) {
  if (seconds < 0 || seconds > 1e9) return "?";
  const auto s = static_cast<long long>(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

}  // namespace

CliWindow::CliWindow(std::ostream& out, std::ostream& err, RowFormat format, bool freeOnly)
    : m_out(out), m_err(err), m_format(format), m_freeOnly(freeOnly) {}

std::string CliWindow::FieldText(Field field) {
  const auto it = m_fields.find(field);
  return it == m_fields.end() ? std::string() : it->second;
}

int CliWindow::Selection(Choice choice) {
  const auto it = m_selections.find(choice);
  return it == m_selections.end() ? 0 : it->second;
}

void CliWindow::ShowMessage(const Message& message) {
  m_messageShown.store(true);
  std::lock_guard lock(m_outputLock);
  if (m_progressShown) m_err << "\n";
  m_progressShown = false;
  m_err << message.text << std::endl;
}

void CliWindow::RowRecorded(ListId list, const ResultRow& row) {
  ++m_rows;
  const bool free = list == ListId::Unregistered;
  if (m_freeOnly && !free) return;
  const std::string name = AnsiToUtf8(row.name);
  const std::string type = AnsiToUtf8(row.domainType);
  std::string line;
  if (m_format == RowFormat::Json) {
    line = free ? R"({"list":"free","name":)" : R"({"list":"registered","name":)";
    AppendJsonString(line, name);
    line += R"(,"type":)";
    AppendJsonString(line, type);
    line += ",\"length\":" + std::to_string(row.Length()) +
            ",\"result\":" + std::to_string(row.result) + "}\n";
  } else {
    line = std::string(free ? "free" : "registered") + "\t" + name + "\t" + type + "\t" +
           std::to_string(row.Length()) + "\t" + std::to_string(row.result) + "\n";
  }
  std::lock_guard lock(m_outputLock);
  m_out << line;
  m_out.flush();
}

void CliWindow::PrintProgress(std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const auto rows = static_cast<double>(m_rows.load());
  const double rate = seconds > 0 ? rows / seconds : 0;
  const std::int64_t total = m_total.load();
  const double left = rate > 0 ? static_cast<double>(total - m_done.load()) / rate : -1;
  char buf[160];
  std::snprintf(buf, sizeof buf, "\r总共: %lld  已经执行: %lld  %.0f/s  剩余 %s   ",
                static_cast<long long>(total), static_cast<long long>(m_done.load()), rate,
                FormatDuration(left).c_str());
  std::lock_guard lock(m_outputLock);
  m_err << buf << std::flush;
  m_progressShown = true;
}

void CliWindow::EndProgress() {
  std::lock_guard lock(m_outputLock);
  if (m_progressShown) m_err << "\n" << std::flush;
  m_progressShown = false;
}

}  // namespace kestrune
