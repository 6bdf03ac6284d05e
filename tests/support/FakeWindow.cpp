// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FakeWindow.h"

namespace kestrune::test {

// Keeps the inputs a test sets and the output calls jobs make behind one mutex, so that job
// threads can use the window while the test inspects it. Setters fill maps that the overridden
// getters read. Output calls append to vectors, and the test-side getters return copies taken
// under the lock. Start and stop changes both pass through ButtonCall, which runs the hook before
// it records anything.
FakeWindow::FakeWindow() {
  // The window's start-up values.
  m_fields[Field::DomainTypes] = "com,cn";
  m_fields[Field::ThreadCount] = "5";
  m_fields[Field::NameLength] = "5";
  m_fields[Field::RepeatCount] = "0";
  m_fields[Field::ResumeCount] = "0";
}

void FakeWindow::SetField(Field field, std::string utf8) {
  std::lock_guard lock(m_lock);
  m_fields[field] = std::move(utf8);
}

void FakeWindow::SetSelection(Choice choice, int index) {
  std::lock_guard lock(m_lock);
  m_selections[choice] = index;
}

std::vector<std::int64_t> FakeWindow::Totals() const {
  std::lock_guard lock(m_lock);
  return m_totals;
}

std::vector<std::int64_t> FakeWindow::Dones() const {
  std::lock_guard lock(m_lock);
  return m_dones;
}

std::vector<Message> FakeWindow::Messages() const {
  std::lock_guard lock(m_lock);
  return m_messages;
}

std::vector<ServiceState> FakeWindow::ServiceStates() const {
  std::lock_guard lock(m_lock);
  return m_serviceStates;
}

bool FakeWindow::StartEnabled() const {
  std::lock_guard lock(m_lock);
  return m_startEnabled;
}

bool FakeWindow::StopEnabled() const {
  std::lock_guard lock(m_lock);
  return m_stopEnabled;
}

std::vector<std::string> FakeWindow::ButtonCalls() const {
  std::lock_guard lock(m_lock);
  return m_buttonCalls;
}

std::string FakeWindow::FieldText(Field field) {
  std::lock_guard lock(m_lock);
  // Indexing inserts an empty string for a field that was never set, so even this read changes the
  // map and needs the lock.
  return m_fields[field];
}

void FakeWindow::SetFieldTexts(Field field, std::vector<std::string> utf8) {
  std::lock_guard lock(m_lock);
  // Must come before the move below, which gives the list away. An empty list makes FieldText
  // return an empty string.
  m_fields[field] = utf8.empty() ? std::string() : utf8.front();
  m_fieldLists[field] = std::move(utf8);
}

std::vector<std::string> FakeWindow::FieldTexts(Field field) {
  std::unique_lock lock(m_lock);
  const auto it = m_fieldLists.find(field);
  // A list once set wins, even an empty one.
  if (it != m_fieldLists.end()) return it->second;
  // The mutex is not recursive: if the base version calls FieldText, holding the lock here would
  // deadlock.
  lock.unlock();
  return MainWindow::FieldTexts(field);
}

int FakeWindow::Selection(Choice choice) {
  std::lock_guard lock(m_lock);
  // A choice that was never set reads as 0.
  return m_selections[choice];
}

void FakeWindow::SetTotal(std::int64_t total) {
  std::lock_guard lock(m_lock);
  m_totals.push_back(total);
}

void FakeWindow::SetDone(std::int64_t done) {
  std::lock_guard lock(m_lock);
  m_dones.push_back(done);
}

void FakeWindow::SetButtonHook(std::function<void(const std::string& call)> hook) {
  std::lock_guard lock(m_lock);
  m_buttonHook = std::move(hook);
}

void FakeWindow::ButtonCall(bool& button, const char* name, bool enabled) {
  const std::string call = std::string(name) + ":" + (enabled ? "1" : "0");
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(m_lock);
    // Copied under the lock but called outside it, so a hook may block or call the window's
    // getters without deadlock.
    hook = m_buttonHook;
  }
  if (hook) hook(call);
  std::lock_guard lock(m_lock);
  // The flag and its log entry change under one lock, so the log's order is the order of the
  // changes.
  button = enabled;
  m_buttonCalls.push_back(call);
}

void FakeWindow::SetStartEnabled(bool enabled) {
  ButtonCall(m_startEnabled, "start", enabled);
}

void FakeWindow::SetStopEnabled(bool enabled) {
  ButtonCall(m_stopEnabled, "stop", enabled);
}

void FakeWindow::ShowMessage(const Message& message) {
  std::lock_guard lock(m_lock);
  m_messages.push_back(message);
}

void FakeWindow::ShowServiceState(const ServiceState& state) {
  std::lock_guard lock(m_lock);
  m_serviceStates.push_back(state);
}

}  // namespace kestrune::test
