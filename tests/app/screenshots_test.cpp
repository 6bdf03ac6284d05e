// SPDX-License-Identifier: GPL-3.0-or-later
// Not a check: takes the screenshots of docs/screenshots from the real window
// on a real X display of 1366 x 768 (xvfb-run, with a window manager for the
// title bar), in Chinese and in English ("-en" names), with the browser panel
// showing the status page of an in-process kestrune-checkd; screen*.png show
// the whole screen. Skipped unless KESTRUNE_SCREENSHOT_DIR names the folder to
// write to:
//
//   KESTRUNE_SCREENSHOT_DIR=docs/screenshots xvfb-run -a -s "-screen 0 1366x768x24"
//     sh -c "openbox & sleep 1; build/<dir>/tests/app/app_screenshots_test"

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QWebEngineView>
#include <memory>

#include "app/CExplorer1.h"
#include "app/CKestruneDlg.h"
#include "app/Editors.h"
#include "app/Language.h"
#include "app/ResultListView.h"
#include "search/SearchSession.h"
#include "support/DemoService.h"
#include "support/ScriptedServer.h"

using namespace kestrune;

// Drives the window through a fixed series of states, once for each language row, and saves a
// picture of each. The window first talks to a DemoService: start state, the modes, a finished
// search, the message box and the three editors. A second window then searches against a
// ScriptedServer that fails some names. Shoot, ShootScreen and Control read m_window, and the two
// shooting helpers also m_dir and m_suffix, so TakeScreenshots sets these first. The states build
// on each other, so the order of the steps matters.
Q_DECLARE_METATYPE(Language)

class ScreenshotsTest : public QObject {
  Q_OBJECT

 public:
  // QTEST_MAIN calls this before it constructs the QApplication, which is the only time the
  // context sharing attribute can still take effect; Qt WebEngine needs it.
  static void initMain() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Chromium refuses to start its sandbox as root, so the browser panel would stay empty in a
    // container that runs as root.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }

 private slots:
  void TakeScreenshots_data() {
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("Chinese") << Language::Chinese << QString();
    QTest::newRow("English") << Language::English << QStringLiteral("-en");
  }
  void TakeScreenshots();

 private:
  // Controls are found by object name, "c" and the number: 1008 gives "c1008". The result is null
  // unless a child has both that name and type T, so the two must match the window.
  template <typename T>
  T* Control(int number) const {
    return m_window->findChild<T*>(QStringLiteral("c%1").arg(number));
  }
  void Shoot(const QString& name, QWidget* window = nullptr) {
    QTest::qWait(400);  // let the frame settle before the shot
    if (window == nullptr) window = m_window.get();
    // The frame geometry includes the title bar that the window manager draws; geometry() would
    // leave it out.
    const QRect area = window->frameGeometry();
    // Window id 0 copies from the screen itself, so whatever lies over that area, such as an open
    // message box, is in the picture too.
    const QPixmap shot =
        window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    // A failed save marks the test as failed, but QVERIFY returns only from this helper and the
    // caller goes on.
    QVERIFY(shot.save(m_dir.filePath(name + m_suffix + ".png")));
  }
  void ShootScreen(const QString& name) {
    QTest::qWait(400);
    QVERIFY(m_window->screen()->grabWindow(0).save(m_dir.filePath(name + m_suffix + ".png")));
  }

  QDir m_dir;
  QString m_suffix;
  std::unique_ptr<CKestruneDlg> m_window;
};

void ScreenshotsTest::TakeScreenshots() {
  QFETCH(Language, language);
  QFETCH(QString, suffix);
  const QByteArray folder = qgetenv("KESTRUNE_SCREENSHOT_DIR");
  if (folder.isEmpty()) QSKIP("KESTRUNE_SCREENSHOT_DIR is not set");
  if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X display");
  m_dir = QDir(QString::fromLocal8Bit(folder));
  QVERIFY(m_dir.mkpath("."));
  m_suffix = suffix;
  // A translator left on the application by the row before would go on translating this row's
  // texts.
  for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
  // Comes before the window is built, so that texts looked up in its constructor are already in
  // this language.
  QVERIFY(UseLanguage(*qApp, language));

  test::DemoService service;
  SavedEditorTexts texts;
  ServiceSettings services;
  services.checkServiceHost = service.HostPort();
  services.webPanelHost = service.HostPort();
  m_window = std::make_unique<CKestruneDlg>(texts, services);
  QWebEngineView* view = m_window->WebPanel()->View();
  QVERIFY(view != nullptr);
  // Attached before show(), so a load that ends while the window is being exposed is still
  // counted. The wait below looks only at the count, so a load that ended in failure satisfies it
  // as well.
  QSignalSpy loaded(view, &QWebEngineView::loadFinished);
  m_window->move(0, 0);
  m_window->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
  QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 60000);
  Shoot("main");
  ShootScreen("screen");

  auto* mode = Control<QComboBox>(1008);
  Control<QComboBox>(1009)->setCurrentIndex(3);
  Shoot("mode-custom");
  Control<QComboBox>(1009)->setCurrentIndex(0);
  // Indexed by the entry of the mode box; entry 0 is null because the loop starts at 1.
  const char* modeNames[] = {nullptr, "mode-words", "mode-single", "mode-pinyin"};
  for (int index : {1, 2, 3}) {
    mode->setCurrentIndex(index);
    if (index == 2) Control<QLineEdit>(1032)->setText("abc");
    Shoot(modeNames[index]);
  }
  // The search below must not run in the mode that was shot last.
  mode->setCurrentIndex(0);

  Control<QLineEdit>(1011)->setText("2");
  Control<QLineEdit>(1004)->setText("com,cn");
  Control<QLineEdit>(1018)->setText("16");
  Control<QPushButton>(1015)->click();
  QTRY_VERIFY_WITH_TIMEOUT(Control<QPushButton>(1015)->isEnabled(), 120000);
  // A zero time-out makes each try a mere look. QTRY_VERIFY handles events between the tries,
  // whereas a long wait here would block the thread that draws the window.
  QTRY_VERIFY_WITH_TIMEOUT(m_window->Session().WaitIdle(std::chrono::milliseconds(0)), 120000);
  QTest::qWait(300);
  Shoot("search");

  // The refusal of a thread count of 0, shot while the box is open.
  Control<QLineEdit>(1018)->setText("0");
  bool shot = false;
  QTimer poll;
  connect(&poll, &QTimer::timeout, this, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    // Stopped before the shot: Shoot waits 400 ms while handling events, and a 50 ms timer still
    // running would enter this handler again in that time.
    poll.stop();
    Shoot("message");
    shot = true;
    box->button(QMessageBox::Ok)->click();
  });
  // Started before the click, because a box with its own event loop keeps click() from returning;
  // the timer still fires inside that loop and closes the box.
  poll.start(50);
  Control<QPushButton>(1015)->click();
  QTRY_VERIFY(shot);
  Control<QPushButton>(1020)->click();

  m_window->Page1()->DefinitionField()->setText("abc123");
  m_window->Page1()->FillPreview();
  m_window->Page2()->SetText("hello\nworld\nkestrune");
  const std::pair<QDialog*, const char*> editors[] = {{m_window->Page1(), "editor-charset"},
                                                      {m_window->Page2(), "editor-words"},
                                                      {m_window->Page3(), "editor-pinyin"}};
  for (const auto& [editor, name] : editors) {
    editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    Shoot(name, editor);
    // Closed before the next editor opens, since shots come from the screen and an editor left
    // open could cover the next one.
    editor->reject();
  }
  QTRY_VERIFY_WITH_TIMEOUT(m_window->Session().WaitIdle(std::chrono::milliseconds(0)), 120000);
  m_window.reset();

  // Failed checks: a service that cannot settle names with "x" in them and
  // drops those with "q", the demo registry's answer for the rest.
  test::ScriptedServer failing([](test::ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    // 12 is the length of "area_domain=". In "GET /cgi-bin/check.cgi?area_domain=ax.com HTTP/1.1"
    // the match is at 23, the name starts at 35 and ends before the space at 41.
    const std::size_t at = request.find("area_domain=") + 12;
    const std::string name = request.substr(at, request.find(' ', at) - at);
    // Returning without a reply leaves the check unanswered. This comes first, so a name with both
    // letters, such as "xq.com", is dropped and does not get a 214.
    if (name.find('q') != std::string::npos) return;
    const bool registered = test::DemoRegisteredNames().count(name) > 0;
    const std::string body = name.find('x') != std::string::npos
                                 ? "<original>214 : no source can settle it</original>"
                             : registered ? "<original>211 : registered</original>"
                                          : "<original>210 : free</original>";
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
  });
  // Only the check host changes; the browser panel still loads its page from the DemoService.
  services.checkServiceHost = failing.HostPort();
  m_window = std::make_unique<CKestruneDlg>(texts, services);
  QSignalSpy reloaded(m_window->WebPanel()->View(), &QWebEngineView::loadFinished);
  m_window->move(0, 0);
  m_window->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
  QTRY_VERIFY_WITH_TIMEOUT(!reloaded.isEmpty(), 60000);
  Control<QLineEdit>(1011)->setText("1");
  Control<QLineEdit>(1004)->setText("com,cn");
  Control<QLineEdit>(1018)->setText("16");
  Control<QPushButton>(1015)->click();
  QTRY_VERIFY_WITH_TIMEOUT(Control<QPushButton>(1015)->isEnabled(), 120000);
  QTRY_VERIFY_WITH_TIMEOUT(m_window->Session().WaitIdle(std::chrono::milliseconds(0)), 120000);
  QTest::qWait(300);
  Control<ResultListView>(1016)->scrollToBottom();  // the failed rows come last
  Shoot("failed-checks");
  // The member would outlive the two local servers, so the window is destroyed while both still
  // exist.
  m_window.reset();
}

QTEST_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
