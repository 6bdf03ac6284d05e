#include "app/QtWindowAdapter.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>

#include "app/Messages.h"

namespace kestrune {

QtWindowAdapter::QtWindowAdapter(WindowControls controls, QObject* parent)
    : QObject(parent), m_controls(std::move(controls)) {}

bool QtWindowAdapter::OnWindowThread() const {
  return QThread::currentThread() == thread();
}

void QtWindowAdapter::RunAndWait(const std::function<void()>& fn) {
  if (OnWindowThread()) {
    fn();
  } else {
    // The job waits here while the window's thread runs fn; the window never
    // waits for a job, so this cannot deadlock.
    QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
  }
}

std::string QtWindowAdapter::FieldText(Field field) {
  QString text;
  RunAndWait([&] { text = m_controls.fieldText(field); });
  return text.toStdString();
}

int QtWindowAdapter::Selection(Choice choice) {
  int index = 0;
  RunAndWait([&] { index = m_controls.selection(choice); });
  return index;
}

void QtWindowAdapter::SetTotal(std::int64_t total) {
  m_total.store(total);
  m_totalSet.store(true);
  ShowCounters();
}

void QtWindowAdapter::SetDone(std::int64_t done) {
  m_done.store(done);
  m_doneSet.store(true);
  ShowCounters();
}

// Counters can change thousands of times a second: at most one update is
// queued at a time, and it shows whatever the latest values are when it runs.
void QtWindowAdapter::ShowCounters() {
  if (m_countersPending.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_countersPending.store(false);
        if (m_totalSet.load()) m_controls.total->setText(QString::number(m_total.load()));
        if (m_doneSet.load()) m_controls.done->setText(QString::number(m_done.load()));
      },
      Qt::QueuedConnection);
}

void QtWindowAdapter::SetStartEnabled(bool enabled) {
  auto apply = [this, enabled] {
    m_controls.start->setEnabled(enabled);
    if (enabled && m_controls.searchEnded) m_controls.searchEnded();
  };
  // Posted even on the window's thread so that button changes keep their
  // order with those posted by jobs.
  QMetaObject::invokeMethod(this, apply, Qt::QueuedConnection);
  if (OnWindowThread()) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void QtWindowAdapter::SetStopEnabled(bool enabled) {
  QMetaObject::invokeMethod(
      this, [this, enabled] { m_controls.stop->setEnabled(enabled); }, Qt::QueuedConnection);
  if (OnWindowThread()) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void QtWindowAdapter::ShowMessage(const Message& message) {
  RunAndWait([&] {
    const QString text = QString::fromStdString(message.text);
    if (message.style == MessageStyle::WindowWarning) {
      QMessageBox::warning(m_controls.window, QCoreApplication::applicationName(), text);
    } else {
      ShowOwnerlessMessage(text);
    }
  });
}

}  // namespace kestrune
