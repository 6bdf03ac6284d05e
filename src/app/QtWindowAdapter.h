// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The core's window interface for the Qt window: the one place where job and
// worker threads cross into the window. Every call is carried out on the
// window's thread, always from the window's own event loop: nothing here
// delivers posted events or opens a message box inside the caller, so a
// Start or Stop handler never runs a job's pending call. Field reads and a
// job's messages wait for their answer (the job needs it); counters, a job's
// button calls and the service's state are posted and do not wait, and so
// are the messages of a refused Start. Counter updates are coalesced: the
// labels show the latest values at most about sixteen times a second,
// whatever the rate of calls, and the final values as soon as a job enables
// Start again. Button calls made on the window's thread apply at once, and a
// job's call posted earlier never undoes them.
//
// The search session shares the adapter with its threads, so it may outlive
// the window. The window detaches it before its controls go; from then on
// every call is answered at once without touching the window (empty text,
// selection 0, no message), and a job waiting for the window is released.

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>

#include "search/MainWindow.h"

class QLabel;
class QObject;
class QPushButton;
class QWidget;

namespace kestrune {

struct WindowControls {
  std::function<QString(Field)> fieldText;  // called on the window's thread
  std::function<int(Choice)> selection;     // called on the window's thread
  QLabel* total = nullptr;
  QLabel* done = nullptr;
  QPushButton* start = nullptr;
  QPushButton* stop = nullptr;
  QWidget* window = nullptr;          // owner of window messages
  std::function<void()> searchEnded;  // Start was enabled again by a job
  // Shows what the checks wait for, or that the service answers again;
  // called on the window's thread.
  std::function<void(const ServiceState&)> serviceState;
};

class QtWindowAdapter final : public MainWindow {
 public:
  // Must be made on the window's thread. Calls are delivered through a small
  // object of its own, a child of parent when one is given.
  explicit QtWindowAdapter(WindowControls controls, QObject* parent = nullptr);
  // Detaches when still attached and destroyed on the window's thread.
  ~QtWindowAdapter() override;
  QtWindowAdapter(const QtWindowAdapter&) = delete;
  QtWindowAdapter& operator=(const QtWindowAdapter&) = delete;

  // Window's thread, before the controls go: no call touches them after this.
  void Detach();
  // Calls from other threads posted to the window and not yet answered.
  std::size_t PendingCalls() const;

  std::string FieldText(Field field) override;
  int Selection(Choice choice) override;
  void SetTotal(std::int64_t total) override;
  void SetDone(std::int64_t done) override;
  void SetStartEnabled(bool enabled) override;
  void SetStopEnabled(bool enabled) override;
  // From a job: returns once the user has dismissed the box. On the window's
  // thread (a refused Start): the box is posted and shown once the handler
  // has returned.
  void ShowMessage(const Message& message) override;
  // Posted from any thread; never waits.
  void ShowServiceState(const ServiceState& state) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
};

}  // namespace kestrune
