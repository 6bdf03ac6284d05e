#pragma once

// The core's window interface for the Qt window: the one place where job and
// worker threads cross into the window. Every call is carried out on the
// window's thread. Field reads and messages wait for their answer (the job
// needs it); counters and buttons are posted and do not wait. Counter updates
// are coalesced: the window shows the latest value, whatever the rate.

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>

#include "search/MainWindow.h"

class QLabel;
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
};

class QtWindowAdapter : public QObject, public MainWindow {
  Q_OBJECT
 public:
  // Must be constructed on the window's thread.
  explicit QtWindowAdapter(WindowControls controls, QObject* parent = nullptr);

  std::string FieldText(Field field) override;
  int Selection(Choice choice) override;
  void SetTotal(std::int64_t total) override;
  void SetDone(std::int64_t done) override;
  void SetStartEnabled(bool enabled) override;
  void SetStopEnabled(bool enabled) override;
  void ShowMessage(const Message& message) override;

 private:
  bool OnWindowThread() const;
  // Runs fn on the window's thread and waits for it.
  void RunAndWait(const std::function<void()>& fn);
  void ShowCounters();

  WindowControls m_controls;
  std::atomic<std::int64_t> m_total{0};
  std::atomic<std::int64_t> m_done{0};
  std::atomic<bool> m_totalSet{false};
  std::atomic<bool> m_doneSet{false};
  std::atomic<bool> m_countersPending{false};
};

}  // namespace kestrune
