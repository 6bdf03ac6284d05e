// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// kestrune-cli run in-process on a thread of its own, so that a test can act
// while it runs (read stderr, press Ctrl-C, take its service away).

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliApp.h"
#include "support/SharedText.h"
#include "support/Wait.h"

namespace kestrune::test {

class CliRun {
 public:
  // args without the program's name; input is standard input.
  CliRun(std::vector<std::string> args, std::string input)
      : m_in(std::move(input)), m_err(&m_errText) {
    args.insert(args.begin(), "kestrune-cli");
    m_thread = std::thread([this, args = std::move(args)] {
      CliApp app({m_out, m_err, m_in}, &m_interrupts);
      m_exit = app.Run(args);
      m_done = true;
    });
  }
  ~CliRun() { Join(); }
  CliRun(const CliRun&) = delete;
  CliRun& operator=(const CliRun&) = delete;

  // A Ctrl-C press.
  void Interrupt() { ++m_interrupts; }
  // Waits (bounded) until stderr holds piece; false also when the run ended
  // without it.
  bool WaitForErr(const std::string& piece) {
    const auto seen = [&] { return m_errText.Text().find(piece) != std::string::npos; };
    WaitUntil([&] { return seen() || m_done.load(); }, std::chrono::seconds(60));
    return seen();
  }
  // Every wait of a search is bounded by its budget or by Stop.
  int Join() {
    if (m_thread.joinable()) m_thread.join();
    return m_exit;
  }
  std::string Out() const { return m_out.str(); }  // after Join
  std::string Err() const { return m_errText.Text(); }

 private:
  std::istringstream m_in;
  std::ostringstream m_out;
  SharedText m_errText;
  std::ostream m_err;
  std::atomic<int> m_interrupts{0};
  std::atomic<bool> m_done{false};
  int m_exit = -1;
  std::thread m_thread;
};

}  // namespace kestrune::test
