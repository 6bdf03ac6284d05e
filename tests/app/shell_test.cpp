// SPDX-License-Identifier: GPL-3.0-or-later
// The start and end of the program as a real process: this executable runs
// itself with --child, which starts the application exactly as main() does,
// starts a long search from the window and closes the window while job and
// worker threads are busy checking names against a slow service; and with
// --main, which is main() itself, for the command line that answers before
// any window (and any display) exists.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/CKestruneApp.h"
#include "app/CKestruneDlg.h"
#include "options/OptionTable.h"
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

  // --help and --version answer, and a wrong argument is refused, with no
  // display at all: a QApplication made first would fail there. Chinese for
  // a Chinese locale or none, English for an English one.
  void TheCommandLineAnswersWithoutADisplay_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const auto help = [](Language language) {
      return QString::fromStdString(Text(language, WindowCommandMessage::Help));
    };
    const auto refused = [](Language language, const std::string& why) {
      return QString::fromStdString("kestrune: " + why + "\nkestrune: " +
                                    Text(language, WindowCommandMessage::TryHelp) + "\n");
    };
    for (const auto& [lang, language] : {std::pair{QString("zh_CN.UTF-8"), Language::Chinese},
                                         std::pair{QString(), Language::Chinese},
                                         std::pair{QString("en_US.UTF-8"), Language::English}}) {
      const QByteArray tag = (lang.isEmpty() ? QString("no locale") : lang).toUtf8();
      QTest::newRow(tag + ": --help")
          << lang << QStringList{"--help"} << 0 << help(language) << QString();
      QTest::newRow(tag + ": -h") << lang << QStringList{"-h"} << 0 << help(language) << QString();
      QTest::newRow(tag + ": -V") << lang << QStringList{"-V"} << 0 << QString("kestrune 1.0.0\n")
                                  << QString();
      QTest::newRow(tag + ": --version")
          << lang << QStringList{"--version"} << 0 << QString("kestrune 1.0.0\n") << QString();
      QTest::newRow(tag + ": an unknown option")
          << lang << QStringList{"--bogus"} << 2 << QString()
          << refused(language, Text(language, WindowCommandMessage::UnknownArgument, "--bogus"));
      QTest::newRow(tag + ": a word")
          << lang << QStringList{"abc"} << 2 << QString()
          << refused(language, Text(language, WindowCommandMessage::UnknownArgument, "abc"));
      QTest::newRow(tag + ": Qt's option without its value")
          << lang << QStringList{"-style"} << 2 << QString()
          << refused(language, Text(language, WindowCommandMessage::NeedsValue, "-style"));
    }
  }

  void TheCommandLineAnswersWithoutADisplay() {
    QFETCH(QString, lang);
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      env.remove(name);
    }
    if (!lang.isEmpty()) env.insert("LANG", lang);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList{"--main"} + args);
    QVERIFY(child.waitForStarted(30000));
    const bool ended = child.waitForFinished(60000);
    if (!ended) child.kill();
    QVERIFY(ended);
    QCOMPARE(QString::fromUtf8(child.readAllStandardError()), err);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), out);
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), exit);
  }

  // Qt's own options are left for Qt, the browser engine's after
  // --webEngineArgs for it; the window opens with them.
  void QtsOwnOptionsAreLeftForQt() {
    const std::vector<std::vector<std::string>> accepted = {
        {},
        {"-platform", "offscreen"},
        {"--platform", "offscreen", "-reverse"},
        {"-style=fusion"},
        {"--webEngineArgs", "--remote-debugging-port=9222"},
    };
    for (const std::vector<std::string>& args : accepted) {
      std::ostringstream out;
      std::ostringstream err;
      QVERIFY(!ReadWindowCommandLine(args, out, err, Language::English).has_value());
      QCOMPARE(out.str(), std::string());
      QCOMPARE(err.str(), std::string());
    }
  }

  // Every line of --help fits 80 columns, a Chinese character taking two.
  void TheHelpFitsEightyColumns() {
    for (const Language language : {Language::Chinese, Language::English}) {
      std::istringstream help(Text(language, WindowCommandMessage::Help));
      for (std::string line; std::getline(help, line);) {
        QVERIFY2(DisplayWidth(line) <= 80, line.c_str());
      }
    }
  }
};

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return RunChild(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--main") == 0) {
    // As the program runs: its own name, then the arguments after --main.
    argv[1] = argv[0];
    return WindowMain(argc - 1, argv + 1);
  }
  QApplication app(argc, argv);
  ShellTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "shell_test.moc"
