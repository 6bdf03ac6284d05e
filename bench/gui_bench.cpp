// How the window copes with a flood of rows: a digits search against a
// zero-latency check service, 64 threads, 100,000 names with the types com,cn
// (200,000 rows), shown through the real adapter and models in two table
// views. While it runs, a 10 ms timer on the window's thread measures how
// late it fires. Then one million rows are recorded and shown, and the heap
// growth per shown row is reported.
//
//   QT_QPA_PLATFORM=offscreen gui_bench HOST:PORT     (bench/gui_bench.sh runs it)

#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/QtWindowAdapter.h"
#include "app/ResultTableModel.h"
#include "generators/Jobs.h"

using namespace kestrune;

namespace {

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);

  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_bench HOST:PORT\n");
    return 2;
  }

  QWidget window;
  window.resize(900, 500);
  auto* total = new QLabel(&window);
  auto* done = new QLabel(&window);
  auto* start = new QPushButton(&window);
  auto* stop = new QPushButton(&window);
  ResultLists lists;
  ResultTableModel freeModel(lists, ListId::Unregistered);
  ResultTableModel takenModel(lists, ListId::Registered);
  auto* freeView = new QTableView(&window);
  auto* takenView = new QTableView(&window);
  freeView->setModel(&freeModel);
  takenView->setModel(&takenModel);
  freeView->setGeometry(0, 40, 440, 450);
  takenView->setGeometry(450, 40, 440, 450);
  // Report-style lists: fixed row heights and no row header, as the window has.
  for (QTableView* view : {freeView, takenView}) {
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  }
  window.show();

  bool ended = false;
  WindowControls controls;
  controls.fieldText = [](Field f) -> QString {
    switch (f) {
      case Field::DomainTypes:
        return "com,cn";
      case Field::ThreadCount:
        return "64";
      case Field::NameLength:
        return "5";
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

  QTimer refresh;
  QObject::connect(&refresh, &QTimer::timeout, [&] {
    freeModel.Refresh();
    takenModel.Refresh();
  });
  refresh.start(100);

  std::vector<double> lateness;
  QElapsedTimer clock;
  qint64 last = 0;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last) lateness.push_back(std::max(0.0, (now - last) / 1e6 - 10.0));
    last = now;
  });

  QElapsedTimer run;
  run.start();
  clock.start();
  probe.start(10);
  session.Start();
  while (!(ended && session.ActiveThreads() == 0)) {
    app.processEvents(QEventLoop::AllEvents, 50);
  }
  probe.stop();
  freeModel.Refresh();
  takenModel.Refresh();
  const double seconds = run.elapsed() / 1000.0;
  const long rows = freeModel.rowCount() + takenModel.rowCount();

  std::printf("| rows | seconds | rows/s | timer lateness p50 | p99 | max | target p99 |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  std::printf("| %ld | %.1f | %.0f | %.1f ms | %.1f ms | %.1f ms | < 50 ms |\n", rows, seconds,
              rows / seconds, Percentile(lateness, 0.5), Percentile(lateness, 0.99),
              Percentile(lateness, 1.0));

  // Memory per shown row at one million rows.
  session.WaitIdle(std::chrono::seconds(60));
  lists.Clear();
  freeModel.Refresh();
  takenModel.Refresh();
  const std::size_t before = HeapInUse();
  const long million = 1000000;
  std::string name = "aaaaa";
  for (long i = 0; i < million; ++i) {
    long n = i / 2;
    for (int p = 4; p >= 0; --p, n /= 26) name[p] = static_cast<char>('a' + n % 26);
    lists.Record(name, i % 2 ? "cn" : "com", i % 3 ? 1 : 2);
  }
  while (freeModel.rowCount() + takenModel.rowCount() < million) {
    freeModel.Refresh();
    takenModel.Refresh();
    app.processEvents();
  }
  const std::size_t after = HeapInUse();
  std::printf("\n| rows shown | heap growth | bytes per row (core lists + models) | target |\n");
  std::printf("|---|---|---|---|\n");
  std::printf("| %ld | %zu | %.1f | < 200 |\n", million, after - before,
              static_cast<double>(after - before) / million);
  return 0;
}
