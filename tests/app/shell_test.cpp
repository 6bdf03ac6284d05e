// SPDX-License-Identifier: GPL-3.0-or-later
// The start and end of the program as a real process: this executable runs
// itself with --child, which starts the application exactly as main() does,
// starts a long search from the window and closes the window while job and
// worker threads are busy checking names against a slow service.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/CKestruneApp.h"
#include "app/CKestruneDlg.h"
#include "search/SearchSession.h"
#include "support/DemoService.h"

using namespace kestrune;

namespace {

int RunChild(int argc, char** argv) {
  CKestruneApp app(argc, argv);
  QTimer::singleShot(0, &app, [&app] {
    CKestruneDlg* window = app.Window();
    window->findChild<QLineEdit*>("c1011")->setText("6");
    window->findChild<QPushButton*>("c1015")->click();
    auto* poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, window, [window, poll] {
      if (window->findChild<QLabel*>("c1023")->text().isEmpty()) return;
      poll->stop();
      // Left in the buffer on purpose: the end of the process must flush it.
      std::printf("closing with %zu search threads\n", window->Session().ActiveThreads());
      window->close();
    });
    poll->start(10);
  });
  EndProcess(app.Run());
}

}  // namespace

class ShellTest : public QObject {
  Q_OBJECT

 private slots:
  void ClosingDuringASearchEndsTheProcessAtOnce_data() {
    QTest::addColumn<int>("latencyMs");
    QTest::newRow("workers recording rows at full speed") << 0;
    QTest::newRow("workers waiting for answers") << 300;
  }

  void ClosingDuringASearchEndsTheProcessAtOnce() {
    QFETCH(int, latencyMs);
    CheckServerOptions options;
    options.latencyMs = latencyMs;
    test::DemoService service(options);
    const QString host = QString::fromStdString(service.HostPort());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KESTRUNE_WEB_PANEL", "off");
    env.insert("KESTRUNE_CHECK_HOST", host);
    env.insert("KESTRUNE_WEB_HOST", host);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--child"});
    QVERIFY(child.waitForStarted(30000));
    const bool ended = child.waitForFinished(120000);
    if (!ended) child.kill();
    QVERIFY(ended);
    const QByteArray out = child.readAllStandardOutput();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(out.startsWith("closing with ") && !out.startsWith("closing with 0 "),
             out.constData());
  }
};

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return RunChild(argc, argv);
  QApplication app(argc, argv);
  ShellTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "shell_test.moc"
