// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A recording stand-in for the window: fields hold what a test puts in them,
// and every counter, button and message call is kept for the test to inspect.
// Thread-safe: jobs call it from their own threads.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "search/MainWindow.h"

namespace kestrune::test {

class FakeWindow : public MainWindow {
 public:
  FakeWindow();

  // Test side.
  void SetField(Field field, std::string utf8);
  // Several prefixes or suffixes; FieldText gives the first.
  void SetFieldTexts(Field field, std::vector<std::string> utf8);
  void SetSelection(Choice choice, int index);

  std::vector<std::int64_t> Totals() const;
  std::vector<std::int64_t> Dones() const;
  std::vector<Message> Messages() const;
  // Every ShowServiceState call in order.
  std::vector<ServiceState> ServiceStates() const;
  bool StartEnabled() const;
  bool StopEnabled() const;
  // Every button call in order, e.g. "start:0", "stop:1".
  std::vector<std::string> ButtonCalls() const;
  // Called with each button call ("stop:0"...) on the caller's thread before
  // the button changes, outside the window's lock: a test pauses a caller
  // there to force an interleaving.
  void SetButtonHook(std::function<void(const std::string& call)> hook);

  // MainWindow.
  std::string FieldText(Field field) override;
  std::vector<std::string> FieldTexts(Field field) override;
  int Selection(Choice choice) override;
  void SetTotal(std::int64_t total) override;
  void SetDone(std::int64_t done) override;
  void SetStartEnabled(bool enabled) override;
  void SetStopEnabled(bool enabled) override;
  void ShowMessage(const Message& message) override;
  void ShowServiceState(const ServiceState& state) override;

 private:
  void ButtonCall(bool& button, const char* name, bool enabled);

  mutable std::mutex m_lock;
  std::map<Field, std::string> m_fields;
  std::map<Field, std::vector<std::string>> m_fieldLists;
  std::map<Choice, int> m_selections;
  std::vector<std::int64_t> m_totals;
  std::vector<std::int64_t> m_dones;
  std::vector<Message> m_messages;
  std::vector<ServiceState> m_serviceStates;
  std::vector<std::string> m_buttonCalls;
  bool m_startEnabled = true;
  bool m_stopEnabled = false;
  std::function<void(const std::string&)> m_buttonHook;
};

}  // namespace kestrune::test
