// SPDX-License-Identifier: GPL-3.0-or-later
// How the window copes with a flood of rows: a digits search against a
// zero-latency check service at 64 threads, shown through the window's own
// adapter, models and table-view setup, until 3 million rows (or the count
// given) are recorded. While it runs:
//   - a 10 ms timer on the window's thread measures how late it fires;
//   - the window thread's processor time is sampled with the row count, so
//     that its share of a core near 100 k rows and over the last 500 k rows
//     can be set side by side;
//   - four times a second a Down key goes to the focused list, and the time
//     until that list has repainted is taken.
// At the end it reports the heap growth per shown row (the core's lists and
// both models together).
//
//   QT_QPA_PLATFORM=offscreen gui_bench HOST:PORT [rows]   (bench/gui_bench.sh runs it)

#include <malloc.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "app/QtWindowAdapter.h"
#include "app/ResultListView.h"
#include "app/ResultTableModel.h"
#include "generators/Jobs.h"

using namespace kestrune;

namespace {

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1,
                    static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// A result list that takes the time from a posted keypress to the end of the
// first repaint after the key was handled.
class TimedTableView : public ResultListView {
 public:
  using ResultListView::ResultListView;
  const QElapsedTimer* clock = nullptr;
  qint64 keyPosted = 0;  // 0: no key waiting
  bool keyHandled = false;
  std::function<void(double ms)> keyDone;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    ResultListView::keyPressEvent(event);
    if (keyPosted) keyHandled = true;
  }
  void paintEvent(QPaintEvent* event) override {
    ResultListView::paintEvent(event);
    if (keyPosted && keyHandled) {
      keyDone(static_cast<double>(clock->nsecsElapsed() - keyPosted) / 1e6);
      keyPosted = 0;
      keyHandled = false;
    }
  }
};

struct Sample {
  long rows;
  double value;
};

std::vector<double> Between(const std::vector<Sample>& samples, long from, long to) {
  std::vector<double> out;
  for (const Sample& s : samples) {
    if (s.rows >= from && s.rows <= to) out.push_back(s.value);
  }
  return out;
}

struct CpuPoint {
  long rows;
  double wall;
  double cpu;
};

// The window thread's share of one core while the shown rows went from `from`
// to `to`, and its processor time per thousand rows shown in that span.
void CpuShare(const std::vector<CpuPoint>& points, long from, long to, double* share,
              double* perThousand) {
  const CpuPoint* first = nullptr;
  const CpuPoint* last = nullptr;
  for (const CpuPoint& p : points) {
    if (!first && p.rows >= from) first = &p;
    if (p.rows <= to) last = &p;
  }
  *share = *perThousand = 0;
  if (!first || !last || last->wall <= first->wall || last->rows <= first->rows) return;
  *share = (last->cpu - first->cpu) / (last->wall - first->wall);
  *perThousand = (last->cpu - first->cpu) * 1e6 / static_cast<double>(last->rows - first->rows);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);

  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_bench HOST:PORT [rows]\n");
    return 2;
  }
  const long target = argc > 2 ? std::atol(argv[2]) : 3000000;

  QElapsedTimer clock;
  clock.start();

  QWidget window;
  window.resize(900, 500);
  auto* total = new QLabel(&window);
  auto* done = new QLabel(&window);
  auto* start = new QPushButton(&window);
  auto* stop = new QPushButton(&window);
  ResultLists lists;
  ResultTableModel freeModel(lists, ListId::Unregistered);
  ResultTableModel takenModel(lists, ListId::Registered);
  auto* freeView = new TimedTableView(&window);
  auto* takenView = new TimedTableView(&window);
  for (TimedTableView* view : {freeView, takenView}) view->clock = &clock;
  freeView->setModel(&freeModel);
  takenView->setModel(&takenModel);
  freeView->setGeometry(0, 40, 440, 450);
  takenView->setGeometry(450, 40, 440, 450);
  window.show();
  freeView->setFocus();

  bool ended = false;
  WindowControls controls;
  controls.fieldText = [](Field f) -> QString {
    switch (f) {
      case Field::DomainTypes:
        return "com,cn";
      case Field::ThreadCount:
        return "64";
      case Field::NameLength:
        return "7";
      default:
        return "0";
    }
  };
  controls.selection = [](Choice c) { return c == Choice::CharacterType ? 1 : 0; };
  controls.total = total;
  controls.done = done;
  controls.start = start;
  controls.stop = stop;
  controls.window = &window;
  controls.searchEnded = [&] { ended = true; };
  QtWindowAdapter adapter(controls);
  CheckServiceConfig config;
  config.host = argv[1];
  SearchSession session(adapter, lists, config, DefaultJobTable());

  const auto shownRows = [&] {
    return static_cast<long>(freeModel.rowCount()) + takenModel.rowCount();
  };

  // The window's own refresh: the lists take new rows ten times a second.
  bool stopped = false;
  QTimer refresh;
  QObject::connect(&refresh, &QTimer::timeout, [&] {
    freeModel.Refresh();
    takenModel.Refresh();
    if (freeView->currentIndex().row() < 0 && freeModel.rowCount() > 0) {
      freeView->setCurrentIndex(freeModel.index(0, 0));
    }
    if (!stopped && shownRows() >= target) {
      stopped = true;
      session.Stop();
      ended = true;
    }
  });
  refresh.start(100);

  std::vector<Sample> lateness;
  std::vector<CpuPoint> cpu;
  qint64 last = 0;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    const long rows = shownRows();
    if (last)
      lateness.push_back({rows, std::max(0.0, static_cast<double>(now - last) / 1e6 - 10.0)});
    last = now;
    cpu.push_back({rows, static_cast<double>(now) / 1e9, ThreadCpuSeconds()});
  });

  // Keypresses: the time from posting a Down key to the end of the list's
  // next repaint.
  std::vector<Sample> keyLatency;
  long keyRows = 0;
  freeView->keyDone = [&](double ms) { keyLatency.push_back({keyRows, ms}); };
  QTimer keys;
  QObject::connect(&keys, &QTimer::timeout, [&] {
    if (freeView->keyPosted) return;  // still waiting for the last one
    keyRows = shownRows();
    freeView->keyPosted = clock.nsecsElapsed();
    QCoreApplication::postEvent(freeView,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
    QCoreApplication::postEvent(freeView,
                                new QKeyEvent(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier));
  });

  app.processEvents();
  const std::size_t heapBefore = HeapInUse();
  const qint64 runStart = clock.nsecsElapsed();
  probe.start(10);
  keys.start(250);
  session.Start();
  // The window's event loop, as the program runs it, until the search is over.
  QEventLoop loop;
  QTimer over;
  QObject::connect(&over, &QTimer::timeout, [&] {
    if (ended && session.ActiveThreads() == 0) loop.quit();
  });
  over.start(50);
  loop.exec();
  probe.stop();
  keys.stop();
  refresh.stop();
  freeModel.Refresh();
  takenModel.Refresh();
  const double seconds = static_cast<double>(clock.nsecsElapsed() - runStart) / 1e9;
  const long rows = shownRows();
  const std::size_t heapAfter = HeapInUse();

  const long lastFrom = std::max(0L, rows - 500000);
  std::printf(
      "| rows | seconds | rows/s | timer lateness p50 | p99 | max | p99 of the last 500 k rows | "
      "max | target p99 |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  const auto tail = Between(lateness, lastFrom, rows);
  std::printf(
      "| %ld | %.1f | %.0f | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.1f ms | < 50 ms |\n", rows,
      seconds, static_cast<double>(rows) / seconds, Percentile(Between(lateness, 0, rows), 0.5),
      Percentile(Between(lateness, 0, rows), 0.99), Percentile(Between(lateness, 0, rows), 1.0),
      Percentile(tail, 0.99), Percentile(tail, 1.0));

  double earlyShare = 0, earlyPer = 0, lateShare = 0, latePer = 0;
  CpuShare(cpu, 50000, 150000, &earlyShare, &earlyPer);
  CpuShare(cpu, lastFrom, rows, &lateShare, &latePer);
  std::printf("\n| window thread | rows 50 k-150 k | last 500 k rows | ratio | target |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf("| share of one core | %.1f %% | %.1f %% | %.2f | <= 1.5 |\n", earlyShare * 100,
              lateShare * 100, earlyShare > 0 ? lateShare / earlyShare : 0.0);
  std::printf("| ms per 1000 rows shown | %.2f | %.2f | %.2f | |\n", earlyPer, latePer,
              earlyPer > 0 ? latePer / earlyPer : 0.0);

  const auto earlyKeys = Between(keyLatency, 0, 200000);
  const auto lateKeys = Between(keyLatency, lastFrom, rows);
  std::printf("\n| keypress to repaint | presses | p50 | p90 | max |\n|---|---|---|---|---|\n");
  std::printf("| up to 200 k rows | %zu | %.1f ms | %.1f ms | %.1f ms |\n", earlyKeys.size(),
              Percentile(earlyKeys, 0.5), Percentile(earlyKeys, 0.9), Percentile(earlyKeys, 1.0));
  std::printf("| last 500 k rows | %zu | %.1f ms | %.1f ms | %.1f ms |\n", lateKeys.size(),
              Percentile(lateKeys, 0.5), Percentile(lateKeys, 0.9), Percentile(lateKeys, 1.0));

  std::printf("\n| rows shown | heap growth | bytes per row (core lists + models) | target |\n");
  std::printf("|---|---|---|---|\n");
  std::printf("| %ld | %zu | %.1f | < 100 |\n", rows, heapAfter - heapBefore,
              static_cast<double>(heapAfter - heapBefore) / static_cast<double>(rows));
  return 0;
}
