// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/QtWindowAdapter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/Messages.h"

namespace kestrune {

// What the adapter and every call posted to the window share: a posted call
// holds it, so it is there when the call runs, whenever the adapter went.
struct QtWindowAdapter::Shared {
  QThread* windowThread = nullptr;
  QPointer<QObject> context;  // calls are posted to it; lives on the window's thread
  bool ownsContext = false;   // no parent was given: Detach deletes it

  mutable std::mutex lock;
  std::condition_variable answered;
  // Set under the lock, on the window's thread only; that thread reads it
  // without the lock.
  bool detached = false;
  std::size_t pending = 0;

  WindowControls controls;  // window's thread only; cleared by Detach

  // Button calls are numbered in the order they are made (under the lock);
  // a button shows the value of the highest number applied to it.
  std::uint64_t buttonCalls = 0;   // under the lock
  std::uint64_t appliedStart = 0;  // window's thread only
  std::uint64_t appliedStop = 0;   // window's thread only

  std::atomic<std::int64_t> total{0};
  std::atomic<std::int64_t> done{0};
  std::atomic<bool> totalSet{false};
  std::atomic<bool> doneSet{false};
  // Set by a counter call that found no repaint on its way; cleared when the
  // labels are repainted (or when the repaint could not be posted).
  std::atomic<bool> countersPending{false};
  // Window's thread only: holds each repaint back until kCounterInterval has
  // passed since the last one.
  QTimer* counterTimer = nullptr;
  QElapsedTimer lastCounterRepaint;

  bool OnWindowThread() const { return QThread::currentThread() == windowThread; }

  // Queues fn for the window's event loop; it runs there unless the adapter
  // is detached by then. False (fn dropped) once detached.
  static bool Post(const std::shared_ptr<Shared>& shared, std::function<void()> fn) {
    std::lock_guard guard(shared->lock);
    if (shared->detached || shared->context.isNull()) return false;
    QMetaObject::invokeMethod(
        shared->context.data(),
        [shared, fn = std::move(fn)] {
          if (!shared->detached) fn();
        },
        Qt::QueuedConnection);
    return true;
  }

  // From a job's thread: runs fn in the window's event loop and waits for
  // it, or until the adapter is detached. True when fn ran. fn may refer to
  // the caller's locals: once detached it is never called.
  static bool RunAndWait(const std::shared_ptr<Shared>& shared, std::function<void()> fn) {
    auto finished = std::make_shared<bool>(false);  // under shared->lock
    std::unique_lock guard(shared->lock);
    if (shared->detached || shared->context.isNull()) return false;
    ++shared->pending;
    QMetaObject::invokeMethod(
        shared->context.data(),
        [shared, finished, fn = std::move(fn)] {
          if (shared->detached) return;
          fn();
          std::lock_guard done(shared->lock);
          *finished = true;
          shared->answered.notify_all();
        },
        Qt::QueuedConnection);
    shared->answered.wait(guard, [&] { return *finished || shared->detached; });
    --shared->pending;
    return *finished;
  }
};

namespace {

// Counters can change thousands of times a second, far more often than
// anyone can read them: the labels show the latest values at most once per
// interval (about sixteen times a second), and at once when Start comes back
// at the end of a search, so the final figures are exact.
constexpr int kCounterInterval = 60;  // ms

// Window's thread: shows the latest values. Clearing the pending mark before
// reading them means a value stored after the read posts a repaint of its
// own.
void RepaintCounters(QtWindowAdapter::Shared& s) {
  s.countersPending.store(false);
  s.lastCounterRepaint.start();
  if (s.detached) return;
  if (s.totalSet.load()) s.controls.total->setText(QString::number(s.total.load()));
  if (s.doneSet.load()) s.controls.done->setText(QString::number(s.done.load()));
}

// Any thread: at most one repaint is on its way at a time, posted by the
// first call that finds none; on the window's thread it runs at once when
// the last one is old enough, else when the interval is over.
void ShowCounters(const std::shared_ptr<QtWindowAdapter::Shared>& shared) {
  if (shared->countersPending.exchange(true)) return;
  const bool posted = QtWindowAdapter::Shared::Post(shared, [s = shared.get()] {
    const qint64 since = s->lastCounterRepaint.isValid() ? s->lastCounterRepaint.elapsed()
                                                         : qint64{kCounterInterval};
    if (since >= kCounterInterval) {
      RepaintCounters(*s);
    } else if (!s->counterTimer->isActive()) {
      s->counterTimer->start(static_cast<int>(kCounterInterval - since));
    }
  });
  if (!posted) shared->countersPending.store(false);
}

}  // namespace

QtWindowAdapter::QtWindowAdapter(WindowControls controls, QObject* parent)
    : m_shared(std::make_shared<Shared>()) {
  m_shared->windowThread = QThread::currentThread();
  m_shared->context = new QObject(parent);
  m_shared->ownsContext = parent == nullptr;
  m_shared->controls = std::move(controls);
  m_shared->counterTimer = new QTimer(m_shared->context.data());
  m_shared->counterTimer->setSingleShot(true);
  QObject::connect(m_shared->counterTimer, &QTimer::timeout,
                   [weak = std::weak_ptr<Shared>(m_shared)] {
                     if (const auto shared = weak.lock()) RepaintCounters(*shared);
                   });
}

QtWindowAdapter::~QtWindowAdapter() {
  if (m_shared->OnWindowThread()) Detach();
}

void QtWindowAdapter::Detach() {
  QObject* owned = nullptr;
  {
    std::lock_guard guard(m_shared->lock);
    if (m_shared->detached) return;
    m_shared->detached = true;
    m_shared->controls = WindowControls{};
    if (m_shared->ownsContext) owned = m_shared->context.data();
    m_shared->answered.notify_all();
  }
  // Calls still queued to it are dropped with it, unrun.
  delete owned;
}

std::size_t QtWindowAdapter::PendingCalls() const {
  std::lock_guard guard(m_shared->lock);
  return m_shared->pending;
}

std::string QtWindowAdapter::FieldText(Field field) {
  QString text;
  if (m_shared->OnWindowThread()) {
    if (!m_shared->detached) text = m_shared->controls.fieldText(field);
  } else {
    Shared::RunAndWait(m_shared,
                       [&, shared = m_shared.get()] { text = shared->controls.fieldText(field); });
  }
  return text.toStdString();
}

int QtWindowAdapter::Selection(Choice choice) {
  int index = 0;
  if (m_shared->OnWindowThread()) {
    if (!m_shared->detached) index = m_shared->controls.selection(choice);
  } else {
    Shared::RunAndWait(
        m_shared, [&, shared = m_shared.get()] { index = shared->controls.selection(choice); });
  }
  return index;
}

void QtWindowAdapter::SetTotal(std::int64_t total) {
  m_shared->total.store(total);
  m_shared->totalSet.store(true);
  ShowCounters(m_shared);
}

void QtWindowAdapter::SetDone(std::int64_t done) {
  m_shared->done.store(done);
  m_shared->doneSet.store(true);
  ShowCounters(m_shared);
}

namespace {

// A button call from any thread. On the window's thread it applies at once,
// from a job it is posted; either way a call never undoes a later one: the
// session makes its calls in the order of its decisions, and a posted call
// that arrives after a newer one was applied is dropped.
void ButtonCall(const std::shared_ptr<QtWindowAdapter::Shared>& shared, bool start, bool enabled) {
  std::uint64_t number = 0;
  {
    std::lock_guard guard(shared->lock);
    if (shared->detached) return;
    number = ++shared->buttonCalls;
  }
  auto apply = [s = shared.get(), start, enabled, number] {
    std::uint64_t& applied = start ? s->appliedStart : s->appliedStop;
    if (number < applied) return;
    applied = number;
    (start ? s->controls.start : s->controls.stop)->setEnabled(enabled);
    if (start && enabled) {
      // The search is over: its counters show their final values now.
      RepaintCounters(*s);
      if (s->controls.searchEnded) s->controls.searchEnded();
    }
  };
  if (shared->OnWindowThread()) {
    apply();
  } else {
    QtWindowAdapter::Shared::Post(shared, std::move(apply));
  }
}

}  // namespace

void QtWindowAdapter::SetStartEnabled(bool enabled) {
  ButtonCall(m_shared, true, enabled);
}

void QtWindowAdapter::SetStopEnabled(bool enabled) {
  ButtonCall(m_shared, false, enabled);
}

void QtWindowAdapter::ShowMessage(const Message& message) {
  // Runs in the window's event loop, never inside a handler.
  auto show = [s = m_shared.get(), message] {
    const QString text = QString::fromStdString(message.text);
    if (message.style == MessageStyle::WindowWarning) {
      QMessageBox::warning(s->controls.window, QCoreApplication::applicationName(), text);
    } else {
      ShowOwnerlessMessage(text);
    }
  };
  if (m_shared->OnWindowThread()) {
    Shared::Post(m_shared, std::move(show));
  } else {
    Shared::RunAndWait(m_shared, std::move(show));
  }
}

void QtWindowAdapter::ShowServiceState(const ServiceState& state) {
  // A worker must not wait for the window: it is about to wait for the
  // service, and Stop must find it there.
  Shared::Post(m_shared, [s = m_shared.get(), state] {
    if (s->controls.serviceState) s->controls.serviceState(state);
  });
}

}  // namespace kestrune
