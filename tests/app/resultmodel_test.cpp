// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "MessageBoxes.h"
#include "app/QtWindowAdapter.h"
#include "app/ResultTableModel.h"

using namespace kestrune;

class ResultModelTest : public QObject {
  Q_OBJECT

 private slots:
  void takesNewRowsInOneBatchAndStartsOverAfterAClear() {
    ResultLists lists;
    ResultTableModel model(lists, ListId::Registered);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    for (int i = 0; i < 1000; ++i) lists.Record("n" + std::to_string(i), "com", 2);
    lists.Record("free", "com", 1);  // the other list
    QCOMPARE(model.rowCount(), 0);
    model.Refresh();
    QCOMPARE(model.rowCount(), 1000);
    QCOMPARE(inserted.count(), 1);
    model.Refresh();  // nothing new: no signal
    QCOMPARE(inserted.count(), 1);

    lists.Clear();
    lists.Record("after", "cn", 2);
    model.Refresh();
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("after"));
  }

  void rowLookupsStayRightAtMillionsOfRows() {
    // Both lists grow in large steps, the free list's model checked by
    // QAbstractItemModelTester (which walks every row) after each; rows far
    // apart must read back as recorded, and a Clear must start over.
    ResultLists lists;
    ResultTableModel freeModel(lists, ListId::Unregistered);
    ResultTableModel takenModel(lists, ListId::Registered);
    QAbstractItemModelTester freeTester(&freeModel,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
    const char* types[] = {"com", "cn", "net"};
    const auto freeName = [](int i) {
      // Every 1000th name starts with 我的 (two bytes each in code page 936).
      return (i % 1000 == 7 ? std::string("\xCE\xD2\xB5\xC4") : std::string()) + "f" +
             std::to_string(i);
    };
    constexpr int kStep = 1000000;
    int rows = 0;
    for (int step = 0; step < 2; ++step) {
      for (int end = rows + kStep; rows < end; ++rows) {
        lists.Record(freeName(rows), types[rows % 3], 1);
        lists.Record("t" + std::to_string(rows), types[(rows + 1) % 3], rows % 5 ? 2 : -3);
      }
      freeModel.Refresh();
      takenModel.Refresh();
      QCOMPARE(freeModel.rowCount(), rows);
      QCOMPARE(takenModel.rowCount(), rows);
      for (const int i : {0, 1, 7, rows / 3, rows / 2 + 1007, rows - kStep, rows - 2, rows - 1}) {
        const QString name =
            QString::fromUtf8(i % 1000 == 7 ? "我的" : "") + "f" + QString::number(i);
        QCOMPARE(freeModel.data(freeModel.index(i, 0)).toString(), name);
        QCOMPARE(freeModel.data(freeModel.index(i, 1)).toString(), QString(types[i % 3]));
        QCOMPARE(freeModel.data(freeModel.index(i, 2)).toString(),
                 QString::number(freeName(i).size()));
        QCOMPARE(takenModel.data(takenModel.index(i, 0)).toString(), "t" + QString::number(i));
        QCOMPARE(takenModel.data(takenModel.index(i, 1)).toString(), QString(types[(i + 1) % 3]));
        QCOMPARE(takenModel.data(takenModel.index(i, 0), Qt::ToolTipRole).isValid(), i % 5 == 0);
      }
      QVERIFY(!freeModel.data(freeModel.index(rows, 0)).isValid());
    }

    lists.Clear();
    lists.Record("again", "org", 1);
    freeModel.Refresh();
    takenModel.Refresh();
    QCOMPARE(freeModel.rowCount(), 1);
    QCOMPARE(takenModel.rowCount(), 0);
    QCOMPARE(freeModel.data(freeModel.index(0, 0)).toString(), QStringLiteral("again"));
    QCOMPARE(freeModel.data(freeModel.index(0, 1)).toString(), QStringLiteral("org"));
  }

  void showsColumnsAndMarksFailedChecks() {
    ResultLists lists;
    ResultTableModel model(lists, ListId::Registered);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    lists.Record(
        "\xCE\xD2\xB5\xC4"
        "abc",
        "com", 2);  // 我的abc: 7 bytes in code page 936
    lists.Record("down", "cn", -3);
    lists.Record("busy", "cn", -10);
    lists.Record("bad", "cn", -11);
    lists.Record("unsure", "cn", -12);
    lists.Record("odd", "cn", 0);
    model.Refresh();

    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("域名名称"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("域名后缀"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("长度"));
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("我的abc"));
    QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("com"));
    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("7"));
    QCOMPARE(model.data(model.index(0, 2), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    for (int role : {Qt::ForegroundRole, Qt::BackgroundRole, Qt::DecorationRole, Qt::ToolTipRole}) {
      QVERIFY(!model.data(model.index(0, 0), role).isValid());
    }

    // Every failed row: a warning icon by its name, a colour of its own that
    // no disabled or grey text has, and its reason in words in the tooltip.
    const QColor disabled = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    const QString reasons[] = {"无法连接", "繁忙", "不是有效的域名", "没有任何来源", "无法识别"};
    const int codes[] = {-3, -10, -11, -12, 0};
    for (int row = 1; row <= 5; ++row) {
      const QColor text =
          model.data(model.index(row, 0), Qt::ForegroundRole).value<QBrush>().color();
      QVERIFY(text.isValid());
      QVERIFY(text != disabled);
      QVERIFY(text.hslSaturation() > 128);  // a colour, not a shade of grey
      QVERIFY(model.data(model.index(row, 2), Qt::BackgroundRole).value<QBrush>().color() !=
              QColor(Qt::white));
      const auto icon = model.data(model.index(row, 0), Qt::DecorationRole).value<QIcon>();
      QVERIFY(!icon.isNull());
      QVERIFY(!model.data(model.index(row, 1), Qt::DecorationRole).isValid());
      const QString tip = model.data(model.index(row, 1), Qt::ToolTipRole).toString();
      QVERIFY2(tip.contains(reasons[row - 1]), qPrintable(tip));
      QVERIFY2(tip.contains(QStringLiteral("(%1)").arg(codes[row - 1])), qPrintable(tip));
    }
  }

  // A registered row's tooltip is what the service said of it, word for
  // word as the user reads it: the evidence one item a line, the name back
  // in Chinese, markup from the service shown as typed. A row without words
  // has none.
  void registeredRowsShowTheServicesWords() {
    ResultLists lists;
    ResultTableModel taken(lists, ListId::Registered);
    ResultTableModel free(lists, ListId::Unregistered);
    const std::string mine = "\xCE\xD2\xB5\xC4";  // 我的 in code page 936
    lists.Record(mine + "abc", "com", 2,
                 mine +
                     "abc.com is registered (rdap rdap.verisign.com; registrar Example Inc.; "
                     "created 1996-05-12; expires 2027-05-11; status clientTransferProhibited, "
                     "serverDeleteProhibited)");
    lists.Record("odd", "com", 2, "odd.com is registered (registry <b>x</b> & y)");
    lists.Record("old", "com", 2, "old.com: taken <i>long ago</i>");
    lists.Record("quiet", "com", 2);
    lists.Record("open", "cn", 1, "open.cn is available (demo data)");
    taken.Refresh();
    free.Refresh();
    const auto shown = [&taken](int row) {
      const QString tip = taken.data(taken.index(row, 0), Qt::ToolTipRole).toString();
      QString text = QTextDocumentFragment::fromHtml(tip).toPlainText();
      return text.replace(QChar::LineSeparator, QLatin1Char('\n')).split(QLatin1Char('\n'));
    };
    QCOMPARE(shown(0),
             QStringList({"我的abc.com is registered", "(rdap rdap.verisign.com;",
                          "registrar Example Inc.;", "created 1996-05-12;", "expires 2027-05-11;",
                          "status clientTransferProhibited, serverDeleteProhibited)"}));
    QCOMPARE(shown(1), QStringList({"odd.com is registered", "(registry <b>x</b> & y)"}));
    QCOMPARE(shown(2), QStringList({"old.com: taken <i>long ago</i>"}));
    QVERIFY(!taken.data(taken.index(3, 0), Qt::ToolTipRole).isValid());
    // A free row says why it counts as free.
    const auto shownFree = [&free](int row) {
      const QString tip = free.data(free.index(row, 0), Qt::ToolTipRole).toString();
      QString text = QTextDocumentFragment::fromHtml(tip).toPlainText();
      return text.replace(QChar::LineSeparator, QLatin1Char('\n')).split(QLatin1Char('\n'));
    };
    QCOMPARE(shownFree(0), QStringList({"open.cn is available", "(demo data)"}));

    // A failed check: what failed, then why in the words that came with it.
    lists.Record("ah", "cn", -11,
                 "127.0.0.1:8210 says ah.cn is not a valid domain name (213: ah.cn is a "
                 "public suffix <b>rules</b>)");
    taken.Refresh();
    const QString failedTip = taken.data(taken.index(4, 0), Qt::ToolTipRole).toString();
    QCOMPARE(QTextDocumentFragment::fromHtml(failedTip).toPlainText(),
             FailureText(-11) +
                 "\n127.0.0.1:8210 says ah.cn is not a valid domain name (213: ah.cn is a "
                 "public suffix <b>rules</b>)");
  }

  void adapterCarriesJobCallsToTheWindowThread() {
    QWidget window;
    QLabel total, done;
    QPushButton start, stop;
    int ended = 0;
    WindowControls controls;
    controls.fieldText = [](Field f) {
      return f == Field::Prefix ? QStringLiteral("前缀") : QString();
    };
    controls.selection = [](Choice c) { return c == Choice::SearchMode ? 3 : 0; };
    controls.total = &total;
    controls.done = &done;
    controls.start = &start;
    controls.stop = &stop;
    controls.window = &window;
    controls.searchEnded = [&] { ++ended; };
    QtWindowAdapter adapter(controls);

    std::string prefix;
    int mode = -1;
    std::atomic<bool> finished{false};
    std::thread job([&] {
      prefix = adapter.FieldText(Field::Prefix);
      mode = adapter.Selection(Choice::SearchMode);
      adapter.SetTotal(1352);
      for (int i = 1; i <= 10000; ++i) adapter.SetDone(i);
      adapter.SetStopEnabled(false);
      adapter.SetStartEnabled(true);
      finished = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 20000);
    job.join();
    // When Start is back the counters show their final values, not the
    // last ones a coalesced repaint happened to catch.
    QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 20000);
    QCOMPARE(done.text(), QStringLiteral("10000"));
    QCOMPARE(total.text(), QStringLiteral("1352"));
    QCOMPARE(QString::fromStdString(prefix), QStringLiteral("前缀"));
    QCOMPARE(mode, 3);
    QVERIFY(start.isEnabled());
    QVERIFY(!stop.isEnabled());
    QCOMPARE(ended, 1);
  }

  // A job writes the done counter once per candidate; the label takes the
  // latest value a few times a second instead, and keeps up with it: the
  // value shown while the job pauses is the one written last.
  void adapterRepaintsCountersAFewTimesASecond() {
    QWidget window;
    QLabel total, done;
    QPushButton start, stop;
    int ended = 0;
    WindowControls controls{[](Field) { return QString(); },
                            [](Choice) { return 0; },
                            &total,
                            &done,
                            &start,
                            &stop,
                            &window,
                            [&] { ++ended; },
                            {}};
    QtWindowAdapter adapter(controls);

    // Every change of the label the window thread can see, sampled far more
    // often than the counters are meant to be repainted.
    int changes = 0;
    QString seen;
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
      if (done.text() != seen) {
        seen = done.text();
        ++changes;
      }
    });
    sampler.start(2);

    constexpr int kCandidates = 3000;
    std::atomic<int> phase{0};  // 1: first half written, 2: may go on, 3: all written
    QElapsedTimer clock;
    clock.start();
    std::thread job([&] {
      adapter.SetTotal(2 * kCandidates);
      for (int i = 1; i <= kCandidates; ++i) {
        adapter.SetDone(2 * i);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (i == kCandidates / 2) {
          phase = 1;
          for (int n = 0; n < 20000 && phase.load() != 2; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
      }
      phase = 3;
      adapter.SetStopEnabled(false);
      adapter.SetStartEnabled(true);
    });
    QTRY_COMPARE_WITH_TIMEOUT(phase.load(), 1, 20000);
    // Paused halfway: the last value written shows without any further call.
    QTRY_COMPARE_WITH_TIMEOUT(done.text(), QString::number(2 * (kCandidates / 2)), 20000);
    phase = 2;
    QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 20000);
    job.join();
    const qint64 elapsedMs = clock.elapsed();
    sampler.stop();
    QCOMPARE(done.text(), QString::number(2 * kCandidates));
    QCOMPARE(total.text(), QString::number(2 * kCandidates));
    // One repaint per 60 ms at most (a coarse timer may fire up to 5 % early),
    // plus the final one; one per candidate would show hundreds of changes.
    QVERIFY2(changes <= elapsedMs / 50 + 3,
             qPrintable(QStringLiteral("%1 changes in %2 ms").arg(changes).arg(elapsedMs)));
  }

  void adapterMessageFromAJobWaitsForTheUser() {
    QWidget window;
    QLabel total, done;
    QPushButton start, stop;
    WindowControls controls{[](Field) { return QString(); },
                            [](Choice) { return 0; },
                            &total,
                            &done,
                            &start,
                            &stop,
                            &window,
                            {},
                            {}};
    QtWindowAdapter adapter(controls);

    std::atomic<bool> returned{false};
    bool returnedBeforeAnswer = true;
    bool ownerless = false;
    QString seenText, seenTitle;
    // The box runs an event loop of its own on this thread, so it is
    // answered from a timer that fires inside that loop.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = test::VisibleMessageBox();
      if (!box) return;
      answer.stop();
      seenText = box->text();
      seenTitle = box->windowTitle();
      ownerless = box->parentWidget() == nullptr && !box->isModal();
      returnedBeforeAnswer = returned.load();
      box->button(QMessageBox::Ok)->click();
    });
    answer.start(10);
    std::thread job([&] {
      adapter.ShowMessage({"没有自定义字符!", MessageStyle::Plain});
      returned = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 20000);
    job.join();
    QVERIFY(!returnedBeforeAnswer);
    QCOMPARE(seenText, QStringLiteral("没有自定义字符!"));
    QCOMPARE(seenTitle, QString());
    QVERIFY(ownerless);  // the window stays usable while it is shown
  }
};

QTEST_MAIN(ResultModelTest)
#include "resultmodel_test.moc"
