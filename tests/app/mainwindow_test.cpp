// SPDX-License-Identifier: GPL-3.0-or-later
// The main window driven as a user would, offscreen, against kestrune-checkd
// running in-process on 127.0.0.1.

#include <netinet/in.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTranslator>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <atomic>
#include <memory>
#include <semaphore>
#include <set>
#include <thread>

#include "MessageBoxes.h"
#include "TextFit.h"
#include "app/CExplorer1.h"
#include "app/CKestruneDlg.h"
#include "app/DialogUnits.h"
#include "app/Editors.h"
#include "app/QtWindowAdapter.h"
#include "app/ResultListView.h"
#include "app/ResultTableModel.h"
#include "checkd/server/CheckServer.h"
#include "generators/DefaultSyllableList.h"
#include "platform/Language.h"
#include "search/SearchSession.h"
#include "support/Dates.h"
#include "support/DemoService.h"
#include "support/ScriptedServer.h"
#include "support/Wait.h"

using namespace kestrune;

namespace {

// Gives each test a new main window from init(), with its checks and web panel aimed at one
// DemoService shared by the whole run, and lets cleanup() stop the search before the window goes.
// Tests act on numbered controls and compare what the window shows with what its session and lists
// hold. Results reach the window through its event loop, so checks after a Start mostly wait with
// the QTRY macros. Tests of a slow, failing or missing service replace the window by one aimed at
// an address of their own. A BoxAnswerer takes the user's part where message boxes are expected.
constexpr int kSearchTimeoutMs = 120000;

// Answers every message box that comes up, as the user would with OK, and
// keeps what it said.
class BoxAnswerer : public QObject {
 public:
  // Looks for a box every 20 ms. Timers also fire in the nested loop of a modal box, so such a box
  // is answered too. Polling starts with construction and needs a running event loop, so an
  // instance has to exist before the box is expected, and the test has to wait with something that
  // serves events.
  BoxAnswerer() {
    connect(&m_timer, &QTimer::timeout, this, [this] {
      auto* box = test::VisibleMessageBox();
      if (box == nullptr) return;
      // Text and title are read before the click, because closing the box may end its life.
      texts << box->text();
      titles << box->windowTitle();
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        ok->click();
      } else {
        // A box without an OK button is closed as well, so an unexpected one fails a comparison of
        // texts instead of holding up the test.
        box->done(0);
      }
    });
    m_timer.start(20);
  }
  // One entry for each box answered, in order; titles holds the matching title at the same index.
  QStringList texts;
  QStringList titles;

 private:
  QTimer m_timer;
};

// A file that cannot be opened gives a marker text, so a missing file does not pass for an empty
// one. Saving an empty list is expected to leave a file with no bytes in it.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll();
}

using test::LocalDate;

// The text the page shows, once it has any.
QString PageText(QWebEngineView* view) {
  // The page answers through a callback that may run after this function has given up, so the
  // string is shared with it and stays alive. Each round asks anew, since the page may have had no
  // text before. 300 rounds of 100 ms make about 30 seconds; after that the result is empty.
  auto text = std::make_shared<QString>();
  for (int tries = 0; tries < 300 && text->isEmpty(); ++tries) {
    view->page()->toPlainText([text](const QString& shown) { *text = shown; });
    QTest::qWait(100);
  }
  return *text;
}

// What of the page lies outside the panel's view (the page must not need
// scrolling): "" when everything fits.
QString PageOverflow(QWebEngineView* view) {
  // An element may stick out by half a pixel, which allows for fractional layout. The scroll size
  // of the document is looked at as well, to find overflow by elements the selector does not name.
  // A fitting page answers "fits" and not "", because the loop below takes an empty string to mean
  // that no answer has come yet.
  const QString script = QStringLiteral(
      "(function () {"
      "  var w = window.innerWidth, h = window.innerHeight, out = [];"
      "  document.querySelectorAll('.top, .cell, .foot').forEach(function (e) {"
      "    var r = e.getBoundingClientRect();"
      "    if (r.bottom > h + 0.5 || r.right > w + 0.5) out.push(e.textContent.trim());"
      "  });"
      "  var d = document.documentElement;"
      "  if (d.scrollHeight > h || d.scrollWidth > w) out.push('scrolls');"
      "  return out.length ? w + 'x' + h + ': ' + out.join(' | ') : 'fits';"
      "})()");
  auto result = std::make_shared<QString>();
  view->page()->runJavaScript(script,
                              [result](const QVariant& value) { *result = value.toString(); });
  for (int tries = 0; tries < 300 && result->isEmpty(); ++tries) QTest::qWait(50);
  return *result == QLatin1String("fits") ? QString() : *result;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 public:
  // QTEST_MAIN calls this before it creates the application. The attribute for shared OpenGL
  // contexts has to be set by then; setting it later would be too late for Qt WebEngine.
  static void initMain() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Browser-free panel for every case but the one that checks the browser.
    qputenv("KESTRUNE_WEB_PANEL", "off");
  }

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void StartsWithTheTemplateLayoutAndDefaults();
  void FitsALaptopScreenWithNothingCutOff();
  void TabFollowsTheTemplateOrder();
  void StartLeavesTheFocusWhereTypingDoesNoHarm();
  void FieldsAndListsCarryTheirLabelsNames();
  void ModeChoiceShowsAndHidesControls();
  void CharsetButtonFollowsCharacterTypeOnly();
  void SpinArrowsStepTheFields();
  void EditorButtonsShowTheirDialogs();
  void ThreadCountZeroIsRefusedUntilStop();
  void WholeSearchFillsBothLists();
  void CustomSearchReadsTheUnconfirmedDefinition();
  void SavesTheListsIntoNewFilesOnly();
  void ProposedNameCarriesTheDate();
  void EnterAndEscapeKeepTheWindowCloseEndsIt();
  void WebPanelShowsTheServicePage();
  void FailedChecksAreCountedAndMarked();
  void TheServiceWaitedForIsShownBesideStop();
  void ResumingFromTheDoneFigureAfterAStopWhileWaitingChecksEveryName();
  void WebPanelShowsANoticeWhileTheServiceIsDown();
  void StartLeavesAJobsPendingMessageToTheEventLoop();
  void ClosingWhileChecksHangLeavesTheThreadsWhatTheyUse();
  void AnInvalidPortSettingIsShownAndNeverUsed();

 private:
  QString Host() const { return QString::fromStdString(m_service->HostPort()); }
  // Ends the run if no child has this number or if it is of another type: Control<QLineEdit>(1015)
  // fails too, as c1015 is a button. Callers need no null check.
  template <typename T>
  T* Control(int number) const {
    T* control = m_window->findChild<T*>(QStringLiteral("c%1").arg(number));
    if (control == nullptr) qFatal("control %d missing", number);
    return control;
  }
  // Qt reports a changed index only when it differs from the current one, so setting the mode
  // already shown tells the window nothing.
  void SetMode(int mode) { Control<QComboBox>(1008)->setCurrentIndex(mode); }
  // The controls that Tab (or Shift+Tab) visits from the prefix field (1000)
  // until it comes back there, by object name; the page inside the web panel
  // counts as the panel (c1003).
  QStringList TabWalk(Qt::Key key) const;
  // The template's order of the controls that can take the focus and are
  // shown and enabled now, as TabWalk(Qt::Key_Tab) should find it.
  QStringList ShownTabOrder() const;
  void RunSearchToEnd();
  // Waits until every thread of the search has ended and its rows are shown.
  void WaitForTheLastRows();
  // Closes the window and opens a new one whose checks and web panel go to
  // the given service, shown.
  void ReopenAgainst(const std::string& hostPort);
  QFileDialog* OpenSaveDialog(int button);
  std::set<QString> Names(ListId list) const;

  // Members are destroyed in reverse order of declaration, so the window goes before the texts and
  // the service it was built with.
  std::unique_ptr<test::DemoService> m_service;
  SavedEditorTexts m_texts;
  std::unique_ptr<CKestruneDlg> m_window;
  QTemporaryDir m_dir;
  QString m_oldCurrent;
};

void MainWindowTest::initTestCase() {
  m_service = std::make_unique<test::DemoService>();
  QVERIFY(m_dir.isValid());
}

// Leaves the window hidden; tests that need it on screen show it themselves.
// WebPanelShowsTheServicePage also calls this by hand to rebuild the window under another
// environment or language.
void MainWindowTest::init() {
  // Fresh texts for each window, so nothing confirmed in an earlier test turns up in its editors.
  m_texts = SavedEditorTexts{};
  ServiceSettings services;
  services.checkServiceHost = m_service->HostPort();
  services.webPanelHost = m_service->HostPort();
  m_window = std::make_unique<CKestruneDlg>(m_texts, services);
}

void MainWindowTest::ReopenAgainst(const std::string& hostPort) {
  // Assigning alone would build the new window while the old one still existed. The reset ends the
  // old one first.
  m_window.reset();
  ServiceSettings services;
  services.checkServiceHost = hostPort;
  services.webPanelHost = hostPort;
  m_window = std::make_unique<CKestruneDlg>(m_texts, services);
  m_window->show();
}

// Runs after a failed test as well, so a search may still be under way. Stop() is only a request.
// WaitIdle with a time of zero just asks whether the threads have ended, and QTRY serves events
// between the tries, so that calls the threads have queued for the window still get through.
void MainWindowTest::cleanup() {
  // Some tests destroy the window themselves and leave nothing to stop.
  if (m_window) {
    m_window->Session().Stop();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->Session().WaitIdle(std::chrono::milliseconds(0)),
                             kSearchTimeoutMs);
  }
  m_window.reset();
}

// Start must be disabled as soon as the click returns, which shows that a search began, and it is
// enabled again at the end. Rows may still be on their way then, hence the second wait. A check
// that fails in here leaves only this helper: the failure is recorded, and the calling test goes
// on with its next line.
void MainWindowTest::RunSearchToEnd() {
  auto* start = Control<QPushButton>(1015);
  start->click();
  QVERIFY(!start->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kSearchTimeoutMs);
  WaitForTheLastRows();
}

// Works in two stages. The counts in Lists() can grow until the last thread has ended, so that is
// waited for first; only then are they a fixed figure for the rows shown to reach.
void MainWindowTest::WaitForTheLastRows() {
  QTRY_VERIFY_WITH_TIMEOUT(m_window->Session().WaitIdle(std::chrono::milliseconds(0)),
                           kSearchTimeoutMs);
  // The last rows reach the models with the next refresh tick at the latest.
  QTRY_COMPARE_WITH_TIMEOUT(
      std::size_t(m_window->Model(ListId::Unregistered)->rowCount()) +
          std::size_t(m_window->Model(ListId::Registered)->rowCount()),
      m_window->Lists().Count(ListId::Unregistered) + m_window->Lists().Count(ListId::Registered),
      10000);
}

// Joins the first two columns, "abc" and "com", into "abc.com". A set keeps a repeated name once,
// so comparing its size with the number of names expected also finds a name listed twice.
std::set<QString> MainWindowTest::Names(ListId list) const {
  std::set<QString> names;
  const ResultTableModel* model = m_window->Model(list);
  for (int row = 0; row < model->rowCount(); ++row) {
    names.insert(model->index(row, 0).data().toString() + "." +
                 model->index(row, 1).data().toString());
  }
  return names;
}

// Checks the window as it is built, before it is shown. The order of the table below counts as
// well, because the expected focus order is taken from it.
void MainWindowTest::StartsWithTheTemplateLayoutAndDefaults() {
  const DialogUnits units(m_window->font());
  QCOMPARE(m_window->windowTitle(),
           QStringLiteral("Kestrune1.0beta   https://kestrune.example/forum"));
  QCOMPARE(m_window->size(), QSize(units.X(542), units.Y(372)));
  QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
  QVERIFY(!m_window->windowIcon().pixmap(32, 32).isNull());

  struct Expected {
    int number;
    QRect box;  // dialog units
    // nullptr skips the comparison of texts, while "" demands an empty one.
    const char* text;
    bool hidden;
  };
  const Expected controls[] = {
      {1, {288, 352, 50, 14}, "确定", true},
      {1000, {42, 99, 69, 14}, "", false},
      {1003, {6, 7, 529, 73}, nullptr, false},
      {1002, {378, 99, 69, 14}, "", false},
      {1004, {461, 99, 69, 14}, "com,cn", false},
      {1008, {122, 99, 82, 16}, nullptr, false},
      {1009, {214, 99, 59, 15}, nullptr, false},
      {1028, {213, 87, 42, 8}, "包含字符类型", false},
      {1011, {280, 99, 30, 14}, "5", false},
      {1029, {281, 87, 15, 8}, "位数", false},
      {1012, {313, 99, 9, 14}, nullptr, false},
      {1013, {325, 99, 30, 14}, "0", false},
      {1014, {355, 99, 9, 14}, nullptr, false},
      {1030, {326, 87, 15, 8}, "重复", false},
      {1015, {32, 145, 52, 16}, "开始搜索", false},
      {1018, {489, 120, 41, 12}, "5", false},
      {1007, {18, 188, 245, 154}, nullptr, false},
      {1016, {290, 188, 245, 154}, nullptr, false},
      {1020, {103, 145, 52, 16}, "停止搜索", false},
      {1022, {59, 122, 49, 8}, "", false},
      {1023, {157, 124, 49, 8}, "", false},
      {1025, {231, 114, 32, 14}, "字符列表", true},
      {1032, {226, 97, 139, 14}, "", true},
      {1026, {227, 97, 94, 14}, "编辑查询单词列表", true},
      {2, {355, 352, 50, 14}, "取消", true},
      {1027, {169, 346, 86, 16}, "保存未注册域名列表", false},
      {1035, {442, 346, 86, 16}, "保存已注册域名列表", false},
      {1019, {203, 135, 219, 29}, nullptr, true},
      {1037, {407, 120, 41, 12}, "0", false},
      {1038, {294, 98, 72, 12}, nullptr, true},
      {1039, {227, 97, 58, 14}, "编辑拼音列表", true},
  };
  QStringList tabOrder;
  for (const Expected& expected : controls) {
    QWidget* control = Control<QWidget>(expected.number);
    const QString what = QStringLiteral("control %1").arg(expected.number);
    QVERIFY2(control->geometry() == units.Rect(expected.box.x(), expected.box.y(),
                                               expected.box.width(), expected.box.height()),
             qPrintable(what));
    // isHidden() tells whether a control itself was hidden. isVisible() would be false for every
    // control here, as the window is not shown yet.
    QVERIFY2(control->isHidden() == expected.hidden, qPrintable(what));
    if (expected.text != nullptr) {
      QString text;
      if (auto* button = qobject_cast<QPushButton*>(control)) text = button->text();
      if (auto* label = qobject_cast<QLabel*>(control)) text = label->text();
      if (auto* edit = qobject_cast<QLineEdit*>(control)) text = edit->text();
      QVERIFY2(text == QString::fromUtf8(expected.text), qPrintable(what));
    }
    // The rows that can take the focus, in table order, give the expected chain. Labels are left
    // out whatever their focus policy is.
    if (control->focusPolicy() != Qt::NoFocus && !qobject_cast<QLabel*>(control)) {
      tabOrder << control->objectName();
    }
  }
  // The focus chain visits the controls in template order.
  QStringList chain;
  QWidget* widget = Control<QWidget>(1);
  // The chain also runs through inner parts of the controls, so only the first visit to a listed
  // one is noted. The limit of 500 steps turns a control missing from the chain into a failed
  // comparison instead of an endless loop.
  for (int step = 0; step < 500 && chain.size() < tabOrder.size(); ++step) {
    if (tabOrder.contains(widget->objectName()) && !chain.contains(widget->objectName())) {
      chain << widget->objectName();
    }
    widget = widget->nextInFocusChain();
  }
  QCOMPARE(chain, tabOrder);

  const QStringList modes{"顺序方式生成", "单词列表方式", "单个域名查询", "拼音遍历查询"};
  const QStringList types{"纯英文字符", "纯数字字符", "英文数字混合", "自定义字符"};
  const QStringList counts{"所有单拼", "所有双拼", "所有三拼", "所有四拼", "所有五拼"};
  // The position of each entry matters beyond its looks, as the tests choose by index: entry 2 of
  // c1008 is the single name search, entry 3 of c1009 the custom characters.
  const std::pair<int, QStringList> lists[] = {{1008, modes}, {1009, types}, {1038, counts}};
  for (const auto& [number, entries] : lists) {
    auto* combo = Control<QComboBox>(number);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    QCOMPARE(shown, entries);
    QCOMPARE(combo->currentIndex(), 0);
    QVERIFY(!combo->isEditable());
  }

  for (int number : {1007, 1016}) {
    auto* view = Control<ResultListView>(number);
    QHeaderView* header = view->horizontalHeader();
    QCOMPARE(view->model()->columnCount(), 3);
    const char* headings[] = {"域名名称", "域名后缀", "长度"};
    const int widths[] = {200, 100, 70};
    for (int column = 0; column < 3; ++column) {
      QCOMPARE(view->model()->headerData(column, Qt::Horizontal).toString(),
               QString::fromUtf8(headings[column]));
      // Column widths are plain pixels, unlike the boxes above, and do not follow the font.
      QCOMPARE(header->sectionSize(column), widths[column]);
    }
    QVERIFY(view->showGrid());
    QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(view->model()->rowCount(), 0);
  }

  QVERIFY(Control<QPushButton>(1015)->isEnabled());
  QVERIFY(!Control<QPushButton>(1020)->isEnabled());
  // Idle is the state before the first Start. After Stop the session reports StopRequested, as
  // ThreadCountZeroIsRefusedUntilStop checks.
  QCOMPARE(m_window->Session().State(), Idle);
  // The pinyin editor holds the built-in list from the start, before anyone opens it.
  QCOMPARE(m_window->Page3()->Text(), QString::fromUtf8(DefaultSyllableList));
  QVERIFY(m_window->Page1()->isHidden() && m_window->Page2()->isHidden() &&
          m_window->Page3()->isHidden());
  QCOMPARE(m_window->WebPanel()->Address(), "http://" + Host() + "/ad/reg.php");
}

void MainWindowTest::FitsALaptopScreenWithNothingCutOff() {
  const QString family = QFontInfo(m_window->font()).family();
  // The font is checked first because the sizes and text fits below depend on it. With another
  // font the later failures would seem to come from the layout.
  QVERIFY2(family.startsWith("Noto Sans CJK"),
           qPrintable("the window draws with " + family + "; install fonts-noto-cjk"));
  // Room for a title bar of up to 40 pixels on a 1366 x 768 screen.
  QVERIFY2(m_window->width() <= 1366 && m_window->height() + 40 <= 768,
           qPrintable(QStringLiteral("%1 x %2").arg(m_window->width()).arg(m_window->height())));
  // The template's proportions: 542 x 372 units on a dialog font about twice
  // as high as its average character is wide.
  const double aspect = double(m_window->width()) / m_window->height();
  // With a font exactly twice as high as wide, a unit is equally long in both directions and 542 /
  // 372 gives about 1.46. The bounds leave room for fonts somewhat off that proportion.
  QVERIFY2(aspect > 1.3 && aspect < 1.5, qPrintable(QString::number(aspect)));

  m_window->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
  for (int mode : {0, 1, 2, 3}) {
    SetMode(mode);
    for (int type : {0, 3}) {
      // Type 3 brings up the character list button c1025, so mode 0 is looked at with and without
      // it. In the other modes the type is left alone.
      if (mode == 0) Control<QComboBox>(1009)->setCurrentIndex(type);
      const QStringList faults = test::TextsCutOff(m_window.get());
      QVERIFY2(faults.isEmpty(),
               qPrintable(QStringLiteral("mode %1, type %2:\n").arg(mode).arg(type) +
                          faults.join('\n')));
    }
  }
}

// Takes the template's order and drops what is hidden or disabled at the moment. In mode 1, for
// example, c1009 and c1011 drop out while c1013 and c1026 stay. The window has to be shown first,
// since isVisible() is false for every child of a hidden window.
QStringList MainWindowTest::ShownTabOrder() const {
  // The spin arrows are no tab stops.
  const int templateOrder[] = {1,    1000, 1003, 1002, 1004, 1008, 1009, 1011,
                               1013, 1015, 1018, 1007, 1016, 1020, 1025, 1032,
                               1026, 2,    1027, 1035, 1037, 1038, 1039};
  QStringList order;
  for (int number : templateOrder) {
    QWidget* control = Control<QWidget>(number);
    if (control->isVisible() && control->isEnabled()) order << control->objectName();
  }
  return order;
}

QStringList MainWindowTest::TabWalk(Qt::Key key) const {
  QWidget* const prefix = Control<QWidget>(1000);
  QWidget* const panel = Control<QWidget>(1003);
  prefix->setFocus();
  QStringList visited{QApplication::focusWidget()->objectName()};
  // The template lists 23 controls, so 40 steps are more than a full round. A focus that does not
  // come back to the prefix field gives a list that is too long, not a loop without end.
  for (int step = 0; step < 40; ++step) {
    // The key goes to whatever has the focus now. Inside the web panel that is a widget of the
    // browser and not the panel itself.
    QTest::keyClick(QApplication::focusWidget(), key);
    QWidget* focus = QApplication::focusWidget();
    if (focus == prefix) break;
    // Any widget within the panel is noted under the panel's name. Several stops inside the page
    // would therefore show as a repeated c1003 and fail the comparison.
    visited << (panel->isAncestorOf(focus) ? panel->objectName() : focus->objectName());
  }
  return visited;
}

void MainWindowTest::TabFollowsTheTemplateOrder() {
  // Rows in both lists: Tab must not walk their cells.
  SetMode(2);
  Control<QLineEdit>(1032)->setText("abc");
  RunSearchToEnd();
  // The suffix field still holds "com,cn". The demo service calls abc.cn free, as
  // SavesTheListsIntoNewFilesOnly shows, so the registered row is abc.com and each list has a row
  // that Tab could wrongly enter.
  QCOMPARE(m_window->Model(ListId::Registered)->rowCount(), 1);
  m_window->show();
  // Widgets get the keyboard focus only in the active window, so being visible is not enough for
  // TabWalk.
  QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
  for (int mode : {0, 1, 2, 3}) {
    SetMode(mode);
    QStringList order = ShownTabOrder();
    QCOMPARE(TabWalk(Qt::Key_Tab), order);
    // Backwards, the walk starts at the prefix field too, so the first entry stays and the rest is
    // reversed: 1000, A, B, C becomes 1000, C, B, A. The prefix field is first because c1, ahead
    // of it in the template, is hidden.
    std::reverse(order.begin() + 1, order.end());
    QCOMPARE(TabWalk(Qt::Key_Backtab), order);
  }
}

void MainWindowTest::StartLeavesTheFocusWhereTypingDoesNoHarm() {
  m_window->show();
  QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
  Control<QLineEdit>(1011)->setText("4");
  Control<QLineEdit>(1018)->setText("2");
  auto* start = Control<QPushButton>(1015);
  start->setFocus(Qt::TabFocusReason);
  // Space presses the focused button, so Start is disabled while it holds the focus. Qt then moves
  // the focus to the next control in tab order, here the thread count c1018, where typed digits
  // would change the setting. The window has to send it to the list c1007 instead.
  QTest::keyClick(start, Qt::Key_Space);
  QVERIFY(!start->isEnabled());
  QCOMPARE(QApplication::focusWidget(), Control<QWidget>(1007));
  // Digits are typed because the number fields would take them. Had they landed in one of those, a
  // text in the table below would differ, such as the "2" of c1018.
  QTest::keyClicks(QApplication::focusWidget(), "16");
  const std::pair<int, const char*> fields[] = {
      {1000, ""}, {1002, ""}, {1004, "com,cn"}, {1011, "4"}, {1013, "0"}, {1018, "2"}, {1037, "0"}};
  for (const auto& [number, text] : fields) {
    QCOMPARE(Control<QLineEdit>(number)->text(), QString::fromUtf8(text));
  }
  Control<QPushButton>(1020)->click();
}

void MainWindowTest::FieldsAndListsCarryTheirLabelsNames() {
  const std::pair<int, const char*> names[] = {{1000, "名称前缀"},
                                               {1008, "搜索方式"},
                                               {1002, "名称后缀"},
                                               {1004, "域名类型"},
                                               {1009, "包含字符类型"},
                                               {1011, "位数"},
                                               {1013, "重复"},
                                               {1018, "线程数"},
                                               {1007, "未被注册域名列表"},
                                               {1016, "已被注册域名列表"},
                                               {1037, "继续上次执行,上次的执行数"},
                                               {1032, "单个域名查询"},
                                               {1038, "拼音遍历查询"}};
  for (const auto& [number, name] : names) {
    QCOMPARE(Control<QWidget>(number)->accessibleName(), QString::fromUtf8(name));
  }
  // Every field and list, the editors' included, has a name.
  QList<QWidget*> fields;
  for (QWidget* root : std::initializer_list<QWidget*>{m_window.get(), m_window->Page1(),
                                                       m_window->Page2(), m_window->Page3()}) {
    for (QWidget* widget : root->findChildren<QWidget*>()) {
      // QAbstractScrollArea covers the result lists as well as the multi-line fields of the
      // editors.
      if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractScrollArea*>(widget) ||
          qobject_cast<QComboBox*>(widget)) {
        if (qobject_cast<QComboBox*>(widget->parentWidget())) continue;  // a list's own parts
        // Only direct children of a window count as its controls. Deeper ones, such as the view
        // inside a combo box's popup, are parts of a control and need no name of their own.
        if (widget->parentWidget() != root) continue;
        QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
      }
    }
  }
}

void MainWindowTest::ModeChoiceShowsAndHidesControls() {
  // Which controls each mode shows (1 at index mode); 1025 is checked apart.
  struct Row {
    int number;
    bool shown[4];
  };
  // Read the numbers by mode: c1013 with {1, 1, 0, 0} is shown in modes 0 and 1 and hidden in
  // modes 2 and 3.
  const Row table[] = {
      {1028, {1, 0, 0, 0}}, {1009, {1, 0, 0, 0}}, {1011, {1, 0, 0, 0}}, {1029, {1, 0, 0, 0}},
      {1012, {1, 0, 0, 0}}, {1013, {1, 1, 0, 0}}, {1030, {1, 1, 0, 0}}, {1014, {1, 1, 0, 0}},
      {1032, {0, 0, 1, 0}}, {1026, {0, 1, 0, 0}}, {1038, {0, 0, 0, 1}}, {1039, {0, 0, 0, 1}},
  };
  // Each mode is reached twice, from a different mode each time, so a control left behind by the
  // mode before would be noticed. Mode 0, for example, follows mode 2 and later mode 3.
  for (int mode : {2, 0, 1, 3, 0, 3, 2, 1}) {
    SetMode(mode);
    for (const Row& row : table) {
      QVERIFY2(Control<QWidget>(row.number)->isHidden() == !row.shown[mode],
               qPrintable(QStringLiteral("control %1 in mode %2").arg(row.number).arg(mode)));
    }
    // The character type stays at 0 throughout, and c1025 belongs to type 3 alone.
    QVERIFY(Control<QWidget>(1025)->isHidden());
  }
  // Nothing else moves: the lists, buttons and the web panel stay.
  for (int number : {1000, 1002, 1003, 1004, 1007, 1016, 1015, 1020, 1027, 1035, 1037, 1018}) {
    QVERIFY(!Control<QWidget>(number)->isHidden());
  }
  QVERIFY(Control<QWidget>(1019)->isHidden());
}

// Choosing type 3 shows the button, choosing another type hides it, and so does leaving mode 0.
// Coming back to mode 0 does not bring it back, even though type 3 is still selected; it takes a
// new choice in the type list.
void MainWindowTest::CharsetButtonFollowsCharacterTypeOnly() {
  auto* charType = Control<QComboBox>(1009);
  auto* button = Control<QWidget>(1025);
  charType->setCurrentIndex(3);
  QVERIFY(!button->isHidden());
  SetMode(0);  // mode 0 leaves it as it is
  QVERIFY(!button->isHidden());
  SetMode(1);
  QVERIFY(button->isHidden());
  SetMode(0);
  QVERIFY(button->isHidden());
  // The index is still 3, so setCurrentIndex(3) would report no change. The activated signal sent
  // next is the one QComboBox emits for a user's choice even when the entry is the same.
  QCOMPARE(charType->currentIndex(), 3);
  // Choosing the same type again is a choice too.
  emit charType->activated(3);
  QVERIFY(!button->isHidden());
  for (int type : {0, 1, 2}) {
    // Type 3 goes first in each round, so the button is showing before the other type has to hide
    // it.
    charType->setCurrentIndex(3);
    charType->setCurrentIndex(type);
    QVERIFY(button->isHidden());
  }
}

// The scroll bars serve as pairs of arrows. The upper one, a step towards smaller values for Qt,
// raises the number in the field beside it, and the lower one lowers it.
void MainWindowTest::SpinArrowsStepTheFields() {
  using A = QAbstractSlider::SliderAction;
  struct Case {
    int bar, field;
    const char* before;
    A action;
    const char* after;
  };
  // Text that is no number counts as 0, so "abc" steps up to "1". Zero is not lowered, yet "-3"
  // still goes to "-4". The long number shows that values beyond 32 bits are carried over
  // correctly. Page steps, jumps to the end and dragging change nothing.
  const Case cases[] = {
      {1012, 1011, "5", A::SliderSingleStepSub, "6"},  // line up
      {1012, 1011, "5", A::SliderSingleStepAdd, "4"},  // line down
      {1014, 1013, "0", A::SliderSingleStepAdd, "0"},  // 0 stays 0
      {1014, 1013, "-3", A::SliderSingleStepAdd, "-4"},
      {1014, 1013, "abc", A::SliderSingleStepSub, "1"},
      {1012, 1011, "99999999999", A::SliderSingleStepSub, "100000000000"},
      {1012, 1011, "7", A::SliderPageStepAdd, "7"},
      {1014, 1013, "7", A::SliderPageStepSub, "7"},
      {1014, 1013, "7", A::SliderToMaximum, "7"},
      {1012, 1011, "7", A::SliderMove, "7"},
  };
  for (const Case& c : cases) {
    auto* bar = Control<QScrollBar>(c.bar);
    auto* field = Control<QLineEdit>(c.field);
    // setText puts in what the keyboard cannot: the check at the end of this test shows that
    // typing a minus sign or a letter has no effect.
    field->setText(QString::fromUtf8(c.before));
    bar->triggerAction(c.action);
    QCOMPARE(field->text(), QString::fromUtf8(c.after));
    // The bar has no position of its own; it stands at 0 after each action, including the jump to
    // its maximum.
    QCOMPARE(bar->value(), 0);
  }

  // A real click on the top arrow.
  m_window->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
  auto* bar = Control<QScrollBar>(1012);
  Control<QLineEdit>(1011)->setText("5");
  // The clicks go close to the two ends of the bar, where the arrows are: 2 pixels below the top
  // here, 3 pixels above the bottom in the next one.
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, 2));
  QCOMPARE(Control<QLineEdit>(1011)->text(), QStringLiteral("6"));
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 3));
  QCOMPARE(Control<QLineEdit>(1011)->text(), QStringLiteral("5"));

  // Typed text: digits only.
  auto* repeat = Control<QLineEdit>(1013);
  repeat->clear();
  // Keys arrive one at a time, and each one refused is dropped by itself. The minus sign, the
  // letter and the space go, and "123" is left.
  QTest::keyClicks(repeat, "-1a2 3");
  QCOMPARE(repeat->text(), QStringLiteral("123"));
}

void MainWindowTest::EditorButtonsShowTheirDialogs() {
  m_window->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
  // Each of the three buttons shows only under a certain choice, so that choice is made first:
  // type 3 for c1025, mode 1 for c1026 and mode 3 for c1039.
  Control<QComboBox>(1009)->setCurrentIndex(3);
  Control<QPushButton>(1025)->click();
  QTRY_VERIFY(m_window->Page1()->isVisible());
  SetMode(1);
  Control<QPushButton>(1026)->click();
  QTRY_VERIFY(m_window->Page2()->isVisible());
  SetMode(3);
  Control<QPushButton>(1039)->click();
  QTRY_VERIFY(m_window->Page3()->isVisible());
  // With the main window as parent, the editor is deleted together with it.
  QCOMPARE(m_window->Page3()->parentWidget(), m_window.get());
}

void MainWindowTest::ThreadCountZeroIsRefusedUntilStop() {
  BoxAnswerer answerer;
  Control<QLineEdit>(1018)->setText("0");
  Control<QPushButton>(1015)->click();
  // Shown once the handler has returned, from the window's own event loop.
  QTRY_COMPARE(answerer.texts, QStringList{"线程数小于等于0,无法运行啊！"});
  QCOMPARE(answerer.titles, QStringList{QCoreApplication::applicationName()});
  // Answering the message does not end the run: Start stays disabled and the session reports
  // Running until Stop is pressed.
  QTRY_VERIFY(!Control<QPushButton>(1015)->isEnabled() && Control<QPushButton>(1020)->isEnabled());
  QCOMPARE(m_window->Session().State(), Running);

  Control<QPushButton>(1020)->click();
  QTRY_VERIFY(Control<QPushButton>(1015)->isEnabled() && !Control<QPushButton>(1020)->isEnabled());
  QCOMPARE(m_window->Session().State(), StopRequested);
}

void MainWindowTest::WholeSearchFillsBothLists() {
  Control<QLineEdit>(1011)->setText("2");
  Control<QLineEdit>(1004)->setText("com");
  Control<QLineEdit>(1018)->setText("16");
  RunSearchToEnd();

  // Two letters give 26 * 26 = 676 names. The demo service calls names starting with a to m
  // registered, which is 13 * 26 = 338, and leaves the other 338 free.
  QCOMPARE(m_window->Model(ListId::Unregistered)->rowCount(), 338);
  QCOMPARE(m_window->Model(ListId::Registered)->rowCount(), 338);
  for (const QString& name : Names(ListId::Registered)) {
    // Two letters and ".com" make 6 characters.
    QVERIFY2(name.size() == 6 && name[0] >= 'a' && name[0] <= 'm' && name.endsWith(".com"),
             qPrintable(name));
  }
  for (const QString& name : Names(ListId::Unregistered)) {
    QVERIFY2(name.size() == 6 && name[0] >= 'n' && name[0] <= 'z', qPrintable(name));
  }
  // Taken with the row counts above, this shows that no name is missing and none is listed twice.
  QCOMPARE(Names(ListId::Registered).size() + Names(ListId::Unregistered).size(), 676u);
  QCOMPARE(m_window->Model(ListId::Unregistered)->index(0, 2).data().toString(),
           QStringLiteral("2"));
  // A registered row's tooltip is what the service said about that name.
  const ResultTableModel* taken = m_window->Model(ListId::Registered);
  const QString domain =
      taken->index(0, 0).data().toString() + "." + taken->index(0, 1).data().toString();
  // The tooltip is rich text. It is turned into plain text first, so that the comparison sees the
  // words and not the markup.
  const QString tip =
      QTextDocumentFragment::fromHtml(taken->index(0, 0).data(Qt::ToolTipRole).toString())
          .toPlainText();
  QVERIFY2(tip.startsWith(domain + " is registered") && tip.endsWith("(demo data)"),
           qPrintable(tip));
  // The two figures are brought up to date by events of their own and may come after the last row,
  // so they are waited for.
  QTRY_COMPARE(Control<QLabel>(1022)->text(), QStringLiteral("676"));
  QTRY_COMPARE(Control<QLabel>(1023)->text(), QStringLiteral("676"));
  QVERIFY(!Control<QPushButton>(1020)->isEnabled());

  // A new Start clears both lists before its rows come in.
  Control<QLineEdit>(1011)->setText("1");
  RunSearchToEnd();
  // Were the old rows still there, this would be 676 + 26 = 702.
  QCOMPARE(m_window->Model(ListId::Unregistered)->rowCount() +
               m_window->Model(ListId::Registered)->rowCount(),
           26);
  QTRY_COMPARE(Control<QLabel>(1022)->text(), QStringLiteral("26"));
}

// The search takes the characters from the editor's field as it stands, not from the text saved
// with its OK button.
void MainWindowTest::CustomSearchReadsTheUnconfirmedDefinition() {
  Control<QComboBox>(1009)->setCurrentIndex(3);
  Control<QLineEdit>(1011)->setText("2");
  Control<QLineEdit>(1004)->setText("com");
  // Typed into the editor, which is never confirmed or even shown.
  m_window->Page1()->DefinitionField()->setText("XY");
  RunSearchToEnd();
  std::set<QString> all = Names(ListId::Unregistered);
  all.merge(Names(ListId::Registered));
  // Two symbols in two places make 2 * 2 = 4 names. The definition was typed in capitals, and the
  // names in the lists are in small letters.
  QCOMPARE(all, (std::set<QString>{"xx.com", "xy.com", "yx.com", "yy.com"}));
  QTRY_COMPARE(Control<QLabel>(1022)->text(), QStringLiteral("4"));

  BoxAnswerer answerer;
  m_window->Page1()->DefinitionField()->clear();
  Control<QPushButton>(1015)->click();
  QTRY_COMPARE_WITH_TIMEOUT(answerer.texts, QStringList{"没有自定义字符!"}, 30000);
  // The search has to end by itself here, with no press of Stop, once the message has been
  // answered.
  QTRY_VERIFY(m_window->Session().WaitIdle(std::chrono::milliseconds(0)));
}

// Looks for a visible dialog, because one closed earlier may still be among the window's children
// until it is deleted. Returns null if none came up. It is looked for right after click(), so the
// button's handler has to show the dialog before it returns.
QFileDialog* MainWindowTest::OpenSaveDialog(int button) {
  Control<QPushButton>(button)->click();
  QFileDialog* dialog = nullptr;
  for (QFileDialog* candidate : m_window->findChildren<QFileDialog*>()) {
    if (candidate->isVisible()) dialog = candidate;
  }
  return dialog;
}

// Saves through the dialog in turn under the proposed name, a name without extension, two names
// already taken and, cancelled, a fifth one. What is on disk is compared as bytes.
void MainWindowTest::SavesTheListsIntoNewFilesOnly() {
  m_window->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
  SetMode(2);
  Control<QLineEdit>(1032)->setText("abc");
  Control<QLineEdit>(1004)->setText("cn,net");
  RunSearchToEnd();
  QCOMPARE(m_window->Model(ListId::Unregistered)->rowCount(), 2);
  QCOMPARE(m_window->Model(ListId::Registered)->rowCount(), 0);

  const QString oldCurrent = QDir::currentPath();
  QTemporaryDir dir;
  // The proposed name is placed in the working directory. Moving that to a temporary folder keeps
  // the test from writing where it was started.
  QVERIFY(QDir::setCurrent(dir.path()));
  m_window->SetClock([] { return LocalDate(2024, 5, 5, 0); });
  const QString freePath = dir.filePath("未注册域名列表 (2024年5月5日 周0) 查询结果.txt");
  // A line holds the full name, ten spaces, the length of the name without its suffix, and CR LF.
  // That makes 6 + 10 + 1 + 2 = 19 bytes for abc.cn and 20 for abc.net, 39 in all.
  const QByteArray freeBytes = "abc.cn          3\r\nabc.net          3\r\n";
  QCOMPARE(freeBytes.size(), 39);

  // The proposed name, confirmed as it stands.
  QFileDialog* dialog = OpenSaveDialog(1027);
  QVERIFY(dialog != nullptr);
  // The dialog does not block the window: the click that opened it has returned and the main
  // window still takes input.
  QVERIFY(!dialog->isModal());
  QVERIFY(m_window->isEnabled());
  QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
  QCOMPARE(dialog->nameFilters(), QStringList{"文本文件 (*.txt)"});
  QCOMPARE(dialog->defaultSuffix(), QString());
  QCOMPARE(dialog->selectedFiles().value(0), freePath);
  // QFileDialog makes accept() protected while QDialog has it public. It is virtual, so the call
  // through the base class still runs the file dialog's version.
  static_cast<QDialog*>(dialog)->accept();  // as the dialog's Save button does
  // Read without waiting: the file has to be complete when accept() returns.
  QCOMPARE(ReadAll(freePath), freeBytes);

  // An empty list gives an empty file; a name without extension keeps none.
  dialog = OpenSaveDialog(1035);
  QVERIFY(dialog != nullptr);
  dialog->selectFile(dir.filePath("taken"));
  static_cast<QDialog*>(dialog)->accept();  // as the dialog's Save button does
  QCOMPARE(ReadAll(dir.filePath("taken")), QByteArray());

  // The same default name again, and a chosen file that exists: refused,
  // the files stay as they were.
  BoxAnswerer answerer;
  QFile other(dir.filePath("other.txt"));
  QVERIFY(other.open(QIODevice::WriteOnly));
  other.write("keep me");
  other.close();
  for (const QString& chosen : {freePath, dir.filePath("other.txt")}) {
    dialog = OpenSaveDialog(1027);
    QVERIFY(dialog != nullptr);
    dialog->selectFile(chosen);
    static_cast<QDialog*>(dialog)->accept();  // as the dialog's Save button does
  }
  // No waiting here either, so each refusal's box must have been shown and answered before
  // accept() came back.
  QCOMPARE(answerer.texts, QStringList(2, "保存失败因为:文件存在了 o(∩_∩)o !"));
  // These boxes have an empty title, unlike the messages of a search, which carry the
  // application's name.
  QCOMPARE(answerer.titles, QStringList(2, QString()));
  QCOMPARE(ReadAll(freePath), freeBytes);
  QCOMPARE(ReadAll(dir.filePath("other.txt")), QByteArray("keep me"));

  // A cancelled dialog writes nothing.
  dialog = OpenSaveDialog(1027);
  QVERIFY(dialog != nullptr);
  dialog->selectFile(dir.filePath("cancelled.txt"));
  dialog->reject();
  QVERIFY(!QFile::exists(dir.filePath("cancelled.txt")));
  QCOMPARE(answerer.texts.size(), 2);

  // Closed dialogs leave the window a little later, so this is waited for; none of them may pile
  // up among its children.
  QTRY_VERIFY(m_window->findChildren<QFileDialog*>().isEmpty());
  QVERIFY(QDir::setCurrent(oldCurrent));
}

void MainWindowTest::ProposedNameCarriesTheDate() {
  struct Case {
    std::tm date;
    int button;
    const char* name;
  };
  // The last argument of LocalDate is the weekday, with 0 for Sunday; 31 December 2024 was a
  // Tuesday, hence 周2. Month and day are written without leading zeros in the Chinese name.
  const Case cases[] = {
      {LocalDate(2024, 5, 5, 0), 1027, "未注册域名列表 (2024年5月5日 周0) 查询结果.txt"},
      {LocalDate(2024, 12, 31, 2), 1035, "已注册域名列表 (2024年12月31日 周2) 查询结果.txt"},
      {LocalDate(2025, 3, 1, 6), 1035, "已注册域名列表 (2025年3月1日 周6) 查询结果.txt"},
  };
  for (const Case& c : cases) {
    // The window asks this function for the date, so every case hands it a new one holding a copy
    // of its own date.
    m_window->SetClock([date = c.date] { return date; });
    QFileDialog* dialog = OpenSaveDialog(c.button);
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->selectedFiles().value(0),
             QDir::currentPath() + "/" + QString::fromUtf8(c.name));
    dialog->reject();
    QTRY_VERIFY(m_window->findChildren<QFileDialog*>().isEmpty());
  }

  // The English window proposes an English name.
  SetMessageLanguage(Language::English);
  // The English name has the date as year, month and day with leading zeros and leaves out the
  // weekday.
  for (const auto& [button, name] : {std::pair{1027, "Free names 2024-05-05.txt"},
                                     std::pair{1035, "Registered names 2024-05-05.txt"}}) {
    m_window->SetClock([] { return LocalDate(2024, 5, 5, 0); });
    QFileDialog* dialog = OpenSaveDialog(button);
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->selectedFiles().value(0), QDir::currentPath() + "/" + name);
    dialog->reject();
    QTRY_VERIFY(m_window->findChildren<QFileDialog*>().isEmpty());
  }
  // Set back because the language is shared by the whole program; later tests compare with Chinese
  // texts.
  SetMessageLanguage(Language::Chinese);
}

void MainWindowTest::EnterAndEscapeKeepTheWindowCloseEndsIt() {
  m_window->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
  QSignalSpy finished(m_window.get(), &QDialog::finished);
  for (int number : {1000, 1004, 1018}) {
    // A plain QDialog closes on Escape and presses its default button on Enter. This window has to
    // do neither, whichever of the fields has the focus.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
      QTest::keyClick(Control<QWidget>(number), key);
    }
  }
  QVERIFY(m_window->isVisible());
  QCOMPARE(finished.count(), 0);

  // A long search: closing neither asks, nor stops, nor waits for it.
  Control<QLineEdit>(1011)->setText("6");
  // Six letters give 26^6 = 308,915,776 names for each suffix, so the search is certain to be
  // running still when the window closes.
  Control<QPushButton>(1015)->click();
  // Waits for the done figure to appear, so the window is closed on a search that is really under
  // way.
  QTRY_VERIFY_WITH_TIMEOUT(!Control<QLabel>(1023)->text().isEmpty(), kSearchTimeoutMs);
  QVERIFY(m_window->close());
  QVERIFY(!m_window->isVisible());
  QCOMPARE(finished.count(), 1);
  QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
  // Closing only hides the window and leaves the search running; cleanup() stops it later.
  QCOMPARE(m_window->Session().State(), Running);
  QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void MainWindowTest::WebPanelShowsTheServicePage() {
#ifdef __SANITIZE_ADDRESS__
  QSKIP("Debian's Qt WebEngine fails AddressSanitizer's new/delete size check inside Chromium");
#endif
  // The variable takes effect when a window is built, so the browser is allowed just for this
  // rebuild. It is turned off again right after init(), while the window made in between keeps its
  // browser.
  qunsetenv("KESTRUNE_WEB_PANEL");
  m_window.reset();
  init();
  qputenv("KESTRUNE_WEB_PANEL", "off");
  QWebEngineView* view = m_window->WebPanel()->View();
  QVERIFY(view != nullptr);
  // The spy is set up before the window is shown, so the end of the first load cannot be missed.
  QSignalSpy loaded(view, &QWebEngineView::loadFinished);
  m_window->show();
  QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 60000);
  QCOMPARE(loaded.first().first().toBool(), true);
  QCOMPARE(view->url().toString(), "http://" + Host() + "/ad/reg.php");
  QCOMPARE(view->page()->profile()->httpAcceptLanguage(), QStringLiteral("zh-CN"));
  QVERIFY(PageText(view).contains(QStringLiteral("已回答的查询")));
  QCOMPARE(PageOverflow(view), QString());

  // Tab and Shift+Tab enter the page once, in the panel's place of the
  // template's order, and go on from it to the panel's neighbours; so does
  // a click into the page.
  QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
  QStringList order = ShownTabOrder();
  QCOMPARE(TabWalk(Qt::Key_Tab), order);
  std::reverse(order.begin() + 1, order.end());
  QCOMPARE(TabWalk(Qt::Key_Backtab), order);
  // A web view hands the focus to its proxy, the inner widget that takes the page's input. The
  // proxy is therefore what focusWidget() reports; without one it would be the view.
  QWidget* page = view->focusProxy() != nullptr ? view->focusProxy() : view;
  Control<QWidget>(1000)->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), page);
  // A click gives the page the focus by another way than Tab. Leaving from there has to lead to
  // the same neighbours, c1002 forwards and c1000 backwards.
  for (auto [key, next] : {std::pair{Qt::Key_Tab, 1002}, {Qt::Key_Backtab, 1000}}) {
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(page->width() / 2, page->height() - 5));
    QTRY_VERIFY(m_window->WebPanel()->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), key);
    QCOMPARE(QApplication::focusWidget(), Control<QWidget>(next));
  }

  // The English window asks for the English page.
  SetMessageLanguage(Language::English);
  qunsetenv("KESTRUNE_WEB_PANEL");
  m_window.reset();
  init();
  qputenv("KESTRUNE_WEB_PANEL", "off");
  // The window took its language while it was built, so the shared setting can go back to Chinese
  // before the window is even shown.
  SetMessageLanguage(Language::Chinese);
  view = m_window->WebPanel()->View();
  QSignalSpy englishLoaded(view, &QWebEngineView::loadFinished);
  m_window->show();
  QTRY_VERIFY_WITH_TIMEOUT(!englishLoaded.isEmpty(), 60000);
  QCOMPARE(view->page()->profile()->httpAcceptLanguage(), QStringLiteral("en"));
  const QString english = PageText(view);
  QVERIFY2(english.contains(QStringLiteral("Answered")), qPrintable(english));
  QVERIFY2(!english.contains(QStringLiteral("已回答的查询")), qPrintable(english));
  QCOMPARE(PageOverflow(view), QString());
}

// A service that answers one check each time the test allows it: "213" (a
// failed check) until told to answer "210".
void MainWindowTest::FailedChecksAreCountedAndMarked() {
  // One permit lets the server answer one check, so release(n) moves the search on by n answers
  // and the counts can be compared exactly.
  std::counting_semaphore<1000> permits(0);
  // Written by the test and read by the server's handler, which may run on another thread, hence
  // atomic.
  std::atomic<bool> answerFree{false};
  test::ScriptedServer server([&](test::ScriptedConnection& connection) {
    connection.ReadRequest();
    // A handler without a permit gives up after 30 seconds, so a test that failed early does not
    // leave it waiting for good.
    if (!permits.try_acquire_for(std::chrono::seconds(30))) return;
    const std::string body = answerFree.load() ? "<original>210 : free</original>"
                                               : "<original>213 : not a name</original>";
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
  });
  ReopenAgainst(server.HostPort());

  auto* failed = m_window->findChild<QLabel*>(QStringLiteral("failedChecks"));
  QVERIFY(failed != nullptr);
  QVERIFY(failed->isHidden());
  // Its place is free: no control the window shows overlaps it.
  for (QWidget* other : m_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Hidden controls take up no room and may share the place. Only direct children are compared,
    // because their geometry is in the same coordinates as the label's.
    if (other == failed || other->isHidden()) continue;
    QVERIFY2(!other->geometry().intersects(failed->geometry()), qPrintable(other->objectName()));
  }

  Control<QLineEdit>(1011)->setText("1");
  Control<QLineEdit>(1004)->setText("com");
  // One letter and one suffix make 26 names, and a single thread asks for them one after the
  // other. The count thus follows the permits: 1, then 1 + 2 = 3, then 3 + 23 = 26.
  Control<QLineEdit>(1018)->setText("1");
  auto* start = Control<QPushButton>(1015);
  start->click();
  QVERIFY(failed->isHidden());

  permits.release(1);
  QTRY_VERIFY_WITH_TIMEOUT(failed->isVisible(), kSearchTimeoutMs);
  QCOMPARE(failed->text(), QStringLiteral("检查失败: 1"));
  permits.release(2);
  QTRY_COMPARE_WITH_TIMEOUT(failed->text(), QStringLiteral("检查失败: 3"), kSearchTimeoutMs);

  // The failed row itself: in the registered list, marked, with its reason.
  const ResultTableModel* taken = m_window->Model(ListId::Registered);
  QTRY_VERIFY_WITH_TIMEOUT(taken->rowCount() >= 1, kSearchTimeoutMs);
  QVERIFY(!taken->data(taken->index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());
  const QColor text = taken->data(taken->index(0, 0), Qt::ForegroundRole).value<QBrush>().color();
  QVERIFY(text != m_window->palette().color(QPalette::Disabled, QPalette::Text));
  // The mark has to be a strong colour, not a shade of grey: a saturation above 128 on a scale
  // that ends at 255.
  QVERIFY(text.hslSaturation() > 128);
  // The server's answer 213 ends up as result -11, and the tooltip begins with the text for it.
  // The tooltip is read from the second column here, so the reason is not tied to the name's own
  // cell.
  QVERIFY(
      QTextDocumentFragment::fromHtml(taken->data(taken->index(0, 1), Qt::ToolTipRole).toString())
          .toPlainText()
          .startsWith(FailureText(-11) + "\n"));

  permits.release(23);
  QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kSearchTimeoutMs);
  QTRY_COMPARE_WITH_TIMEOUT(failed->text(), QStringLiteral("检查失败: 26"), 10000);
  QTRY_COMPARE_WITH_TIMEOUT(taken->rowCount(), 26, 10000);

  // The next Start hides the count at once; a search without failures never
  // shows it.
  answerFree.store(true);
  // All 26 permits are given in advance, so the second search runs through without being held at
  // each name.
  permits.release(26);
  start->click();
  QVERIFY(failed->isHidden());
  QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kSearchTimeoutMs);
  QTRY_COMPARE_WITH_TIMEOUT(m_window->Model(ListId::Unregistered)->rowCount(), 26, 10000);
  QVERIFY(failed->isHidden());
  server.Stop();
}

// A search started while nothing listens at the service's address waits for
// it and says so beside Stop; the service started there later serves every
// name, and the notice says it answers again. Stop hides a waiting notice.
void MainWindowTest::TheServiceWaitedForIsShownBesideStop() {
  const ResolvedAddress free = test::RefusedAddress();
  // A socket address keeps its port in network byte order; ntohs turns it into the number to be
  // written into the host text.
  const int port = ntohs(reinterpret_cast<const sockaddr_in*>(&free.address)->sin_port);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  ReopenAgainst(host);
  auto* notice = m_window->findChild<QLabel*>(QStringLiteral("serviceState"));
  QVERIFY(notice != nullptr);
  QVERIFY(notice->isHidden());
  for (QWidget* other : m_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Controls hidden at the moment may lie under the notice, but nothing shown may.
    if (other == notice || other->isHidden()) continue;
    QVERIFY2(!other->geometry().intersects(notice->geometry()), qPrintable(other->objectName()));
  }
  const QString waiting =
      QStringLiteral("正在等待检查服务 %1: 连接被拒绝 — kestrune-checkd 在运行吗？")
          .arg(QString::fromStdString(host));
  const QString answers =
      QStringLiteral("检查服务 %1 又有回应了").arg(QString::fromStdString(host));

  Control<QLineEdit>(1011)->setText("1");
  Control<QLineEdit>(1004)->setText("com,net");
  Control<QLineEdit>(1018)->setText("4");
  auto* start = Control<QPushButton>(1015);
  start->click();
  QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), kSearchTimeoutMs);
  QCOMPARE(notice->text(), waiting);
  // Its two lines hold the whole text.
  const QRect needed = notice->fontMetrics().boundingRect(
      notice->contentsRect(), int(notice->alignment()) | Qt::TextWordWrap, notice->text());
  // The text is measured with the label's own alignment and word wrap. If it needed more room than
  // the label has, the rectangle would reach outside the contents area.
  QVERIFY2(notice->contentsRect().contains(needed), qPrintable(notice->text()));

  {
    // The service lives only inside this block. Its end takes the service away again for the last
    // part of the test.
    CheckServerOptions options;
    options.listen = host;
    CheckServer service(options);
    std::string error;
    QVERIFY2(service.LoadRegistry(test::DemoRegistryPath(), &error), error.c_str());
    QVERIFY2(service.Start(&error), error.c_str());
    QTRY_COMPARE_WITH_TIMEOUT(notice->text(), answers, kSearchTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kSearchTimeoutMs);
    // 26 letters with two suffixes make 52 names, those that had been waiting for the service
    // included.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->Model(ListId::Unregistered)->rowCount() +
                                  m_window->Model(ListId::Registered)->rowCount(),
                              52, 10000);
    // Waiting for the service does not count as a failed check.
    QVERIFY(m_window->findChild<QLabel*>(QStringLiteral("failedChecks"))->isHidden());
    QVERIFY(notice->isVisible());  // it stays until the next Start
  }

  // The service is gone again: a new search is told anew, and Stop, which
  // ends its waiting, takes the notice away.
  start->click();
  QTRY_COMPARE_WITH_TIMEOUT(notice->text(), waiting, kSearchTimeoutMs);
  QVERIFY(notice->isVisible());
  Control<QPushButton>(1020)->click();
  QVERIFY(notice->isHidden());
  QTRY_VERIFY_WITH_TIMEOUT(m_window->Session().WaitIdle(std::chrono::milliseconds(0)),
                           kSearchTimeoutMs);
  // Looked at again after the threads have ended, since none of them may bring the notice back
  // after Stop has hidden it.
  QVERIFY(notice->isHidden());
}

// The service goes away in the middle of a search; Stop while the names wait
// for it; the done figure, copied into the resume field, resumes the search
// against the service back again, and between the two searches every name
// was checked, none of the figure's twice.
void MainWindowTest::ResumingFromTheDoneFigureAfterAStopWhileWaitingChecksEveryName() {
  const ResolvedAddress free = test::RefusedAddress();
  const int port = ntohs(reinterpret_cast<const sockaddr_in*>(&free.address)->sin_port);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const auto startService = [&host] {
    CheckServerOptions options;
    options.listen = host;
    // Slows the answers so that the search is still under way when the service goes: 676 names in
    // 5 threads at 20 ms each take about 2.7 seconds at least.
    options.latencyMs = 20;
    auto service = std::make_unique<CheckServer>(options);
    std::string error;
    if (!service->LoadRegistry(test::DemoRegistryPath(), &error) || !service->Start(&error)) {
      // The lambda returns a value, so the QVERIFY macros cannot be used in it; qFatal ends the
      // run.
      qFatal("cannot start the service: %s", error.c_str());
    }
    return service;
  };
  auto service = startService();
  ReopenAgainst(host);
  Control<QLineEdit>(1011)->setText("2");
  Control<QLineEdit>(1004)->setText("com");
  Control<QLineEdit>(1018)->setText("5");
  auto* start = Control<QPushButton>(1015);
  start->click();
  // Some names have to be done before the service goes, or there would be little to resume from.
  QTRY_VERIFY_WITH_TIMEOUT(
      m_window->Lists().Count(ListId::Unregistered) + m_window->Lists().Count(ListId::Registered) >=
          40,
      kSearchTimeoutMs);
  service.reset();
  auto* notice = m_window->findChild<QLabel*>(QStringLiteral("serviceState"));
  QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), kSearchTimeoutMs);
  Control<QPushButton>(1020)->click();
  WaitForTheLastRows();
  // Kept now, because the next Start clears both lists.
  std::set<QString> first = Names(ListId::Unregistered);
  first.merge(Names(ListId::Registered));
  // Shown within a repaint interval of the search's last figure.
  QTest::qWait(200);
  const QString figure = Control<QLabel>(1023)->text();
  const int resume = figure.toInt();
  QVERIFY(resume >= 0 && resume < 676);
  // The figure may be behind the rows shown but not ahead of them. A figure ahead of them would
  // make the resumed search leave out names that nobody had checked.
  QVERIFY2(first.size() >= std::size_t(resume), qPrintable(figure));

  service = startService();
  Control<QLineEdit>(1037)->setText(figure);
  RunSearchToEnd();
  std::set<QString> second = Names(ListId::Unregistered);
  second.merge(Names(ListId::Registered));
  // The resumed search leaves out exactly as many names as the figure says; a figure of 60 would
  // leave 616 to check.
  QCOMPARE(second.size(), std::size_t(676 - resume));
  std::set<QString> all = first;
  all.insert(second.begin(), second.end());
  // Both searches together cover all 676 names, so each name left out by the second is among those
  // of the first.
  QCOMPARE(all.size(), std::size_t(676));
  // The done figure counts on from the resumed position and ends at the full number, not at the
  // names of the second search alone.
  QCOMPARE(Control<QLabel>(1023)->text(), QStringLiteral("676"));
}

void MainWindowTest::WebPanelShowsANoticeWhileTheServiceIsDown() {
#ifdef __SANITIZE_ADDRESS__
  QSKIP("Debian's Qt WebEngine fails AddressSanitizer's new/delete size check inside Chromium");
#endif
  // A port the system handed out, where nothing listens for now.
  CheckServerOptions options;
  options.listen = "127.0.0.1:0";
  std::string error;
  std::uint16_t port = 0;
  {
    // The probe only serves to learn a port number. Leaving the block closes it, so the window is
    // then given an address where nothing answers.
    CheckServer probe(options);
    QVERIFY(probe.Start(&error));
    port = probe.Port();
  }
  const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
  qunsetenv("KESTRUNE_WEB_PANEL");
  m_window.reset();
  ServiceSettings services;
  // Checks still go to the running demo service; only the web panel is aimed at the silent
  // address.
  services.checkServiceHost = m_service->HostPort();
  services.webPanelHost = host.toStdString();
  m_window = std::make_unique<CKestruneDlg>(m_texts, services);
  qputenv("KESTRUNE_WEB_PANEL", "off");
  CExplorer1* panel = m_window->WebPanel();
  QVERIFY(panel->View() != nullptr);
  m_window->show();
  QTRY_VERIFY_WITH_TIMEOUT(panel->ShowingNotice(), 60000);
  auto text = std::make_shared<QString>();
  // The page's text comes through a callback after the request has returned, so a try may be
  // looking at the answer to an earlier one. Each try asks again until the notice is there.
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        panel->View()->page()->toPlainText([text](const QString& shown) { *text = shown; });
        return text->contains(QStringLiteral("无法连接检查服务"));
      }(),
      30000);

  // Once the service answers, its page takes the notice's place by itself.
  options.listen = host.toStdString();
  CheckServer service(options);
  QVERIFY(service.Start(&error));
  QTRY_VERIFY_WITH_TIMEOUT(!panel->ShowingNotice(), 60000);
  QCOMPARE(panel->View()->url().toString(), "http://" + host + "/ad/reg.php");
  // The window is destroyed while the local service is still alive; left to cleanup(), it would
  // outlive the service.
  m_window.reset();
}

// A job's message is waiting for the window's thread when the user presses
// Start: the handler must return without showing it (no nested event loop
// inside Start), and the window shows it afterwards.
void MainWindowTest::StartLeavesAJobsPendingMessageToTheEventLoop() {
  m_window->show();
  BoxAnswerer answerer;
  // This thread plays the part of an earlier job. Its call is queued for the window's thread and
  // stays there as long as that thread serves no events.
  std::thread job([this] { m_window->Adapter().ShowMessage({"an older run's message"}); });
  // Without serving events: the message stays queued.
  QVERIFY(test::WaitUntil([&] { return m_window->Adapter().PendingCalls() == 1; }));

  SetMode(2);
  Control<QLineEdit>(1032)->setText("abc");
  Control<QLineEdit>(1004)->setText("com");
  auto* start = Control<QPushButton>(1015);
  start->click();
  QVERIFY(answerer.texts.isEmpty());
  // At least one and not exactly one, since the new search may have queued calls of its own by
  // now.
  QVERIFY(m_window->Adapter().PendingCalls() >= 1);
  QVERIFY(!start->isEnabled());
  QVERIFY(Control<QPushButton>(1020)->isEnabled());

  // The first wait that serves events, so only here may the old message appear.
  QTRY_COMPARE_WITH_TIMEOUT(answerer.texts, QStringList{"an older run's message"}, 20000);
  // Joined only after the message has been shown and answered. Joining earlier would keep the
  // window's thread from serving events while the job may still be waiting for it.
  job.join();
  QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kSearchTimeoutMs);
  QTRY_VERIFY_WITH_TIMEOUT(m_window->Session().WaitIdle(std::chrono::milliseconds(0)),
                           kSearchTimeoutMs);
  // One name with one suffix gives one row; the old message has not disturbed the new search.
  QCOMPARE(
      m_window->Lists().Count(ListId::Unregistered) + m_window->Lists().Count(ListId::Registered),
      std::size_t(1));
}

// Workers are blocked in checks the service does not answer yet when the
// window closes and is destroyed with its session. The threads keep what they
// use alive and end once the answers come, touching nothing of the window;
// under AddressSanitizer any use of a freed object ends the test.
void MainWindowTest::ClosingWhileChecksHangLeavesTheThreadsWhatTheyUse() {
  std::counting_semaphore<1000> permits(0);
  // Counts the requests that have reached the server, answered or not, and so tells how many names
  // were asked for.
  std::atomic<int> held{0};
  test::ScriptedServer server([&](test::ScriptedConnection& connection) {
    connection.ReadRequest();
    ++held;
    if (!permits.try_acquire_for(std::chrono::seconds(60))) return;
    const std::string body = "<original>210 : free</original>";
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
  });
  ReopenAgainst(server.HostPort());

  Control<QLineEdit>(1011)->setText("1");
  Control<QLineEdit>(1004)->setText("com,cn");
  Control<QLineEdit>(1018)->setText("4");
  Control<QPushButton>(1015)->click();
  // Four threads with a request each: once four have arrived, every worker is held inside a check.
  QTRY_VERIFY_WITH_TIMEOUT(held.load() >= 4, kSearchTimeoutMs);

  // A weak pointer watches the core without keeping it alive, so expired() tells when the last
  // thread has let go of it.
  const std::weak_ptr<SessionCore> core = m_window->Session().Core();
  QVERIFY(m_window->close());
  m_window.reset();
  QVERIFY(!core.expired());  // four workers are still inside their checks

  // More permits than there are names, so no held check waits any longer.
  permits.release(1000);
  QTRY_VERIFY_WITH_TIMEOUT(core.expired(), kSearchTimeoutMs);
  // Stop was asked when the session went: no more than the candidates in
  // flight then (and those the controller had already handed out) were asked.
  QVERIFY(held.load() < 52);
  server.Stop();
}

// A port outside 1-65535 in the settings file: the window says so, naming the
// file and the problem, and Start searches nothing (the port would otherwise
// wrap to another one). So does a time limit that cannot be used.
void MainWindowTest::AnInvalidPortSettingIsShownAndNeverUsed() {
  QTemporaryDir config;
  QVERIFY(config.isValid());
  QVERIFY(QDir(config.path()).mkpath(QStringLiteral("kestrune")));
  const QString file = config.filePath(QStringLiteral("kestrune/kestrune.conf"));
  QFile settingsFile(file);
  QVERIFY(settingsFile.open(QIODevice::WriteOnly));
  settingsFile.write("[General]\ncheckServiceHost=127.0.0.1:99999\n");
  settingsFile.close();
  const QByteArray configHome = config.path().toLocal8Bit();
  // The loader gets the environment through a function. The test can thus point XDG_CONFIG_HOME at
  // its own folder without changing the process's environment, and each other name reads as not
  // set. The returned pointer belongs to configHome, which lives until the end of the test.
  const ServiceSettings services = LoadServiceSettings([&](const char* name) -> const char* {
    return std::string_view(name) == "XDG_CONFIG_HOME" ? configHome.constData() : nullptr;
  });
  QVERIFY(!services.problem.empty());

  const QString expected = QStringLiteral(
                               "设置无效,请改正后重新打开窗口:\n%1: checkServiceHost: "
                               "127.0.0.1:99999: 端口 99999 超出 1-65535 的范围\n\n设置文件: %1")
                               .arg(file);
  // Set up before the window, because the message comes as soon as the window is shown.
  BoxAnswerer answerer;
  m_window.reset();
  m_window = std::make_unique<CKestruneDlg>(m_texts, services);
  m_window->show();
  QTRY_COMPARE(answerer.texts, QStringList{expected});
  QCOMPARE(answerer.titles, QStringList{QCoreApplication::applicationName()});

  // Start shows it again and starts nothing.
  auto* start = Control<QPushButton>(1015);
  start->click();
  QTRY_COMPARE(answerer.texts.size(), 2);
  QCOMPARE(answerer.texts.last(), expected);
  // Start does not even leave Idle here, unlike with a thread count of 0, where the session goes
  // to Running and waits for Stop.
  QCOMPARE(m_window->Session().State(), Idle);
  QVERIFY(start->isEnabled());
  QVERIFY(!Control<QPushButton>(1020)->isEnabled());
  QCOMPARE(
      m_window->Lists().Count(ListId::Unregistered) + m_window->Lists().Count(ListId::Registered),
      std::size_t(0));

  // In English, the same message translated.
  SetMessageLanguage(Language::English);
  QTranslator english;
  QVERIFY(english.load(QStringLiteral(":/kestrune/translations/kestrune_en.qm")));
  QCoreApplication::installTranslator(&english);
  // The message is translated while the window is built. The translator and the language are
  // therefore taken back before show(), and the box is still in English.
  m_window = std::make_unique<CKestruneDlg>(m_texts, services);
  QCoreApplication::removeTranslator(&english);
  SetMessageLanguage(Language::Chinese);
  m_window->show();
  QTRY_COMPARE(answerer.texts.size(), 3);
  QCOMPARE(answerer.texts.last(),
           QStringLiteral("A setting is invalid; correct it and open the window again:\n"
                          "%1: checkServiceHost: 127.0.0.1:99999: port 99999 is outside 1-65535\n\n"
                          "Settings file: %1")
               .arg(file));

  // A time limit that is not a number of milliseconds is refused the same
  // way, not replaced by its default.
  QVERIFY(settingsFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
  settingsFile.write("[General]\nconnectTimeoutMs=abc\n");
  settingsFile.close();
  // Settings are read once for each call, so the changed file needs a new load and a new window.
  const ServiceSettings timeLimit = LoadServiceSettings([&](const char* name) -> const char* {
    return std::string_view(name) == "XDG_CONFIG_HOME" ? configHome.constData() : nullptr;
  });
  m_window = std::make_unique<CKestruneDlg>(m_texts, timeLimit);
  m_window->show();
  const QString timeLimitText =
      QStringLiteral(
          "设置无效,请改正后重新打开窗口:\n%1: connectTimeoutMs: abc: 不是 1 到 86400000 "
          "之间的整毫秒数\n\n设置文件: %1")
          .arg(file);
  QTRY_COMPARE(answerer.texts.size(), 4);
  QCOMPARE(answerer.texts.last(), timeLimitText);
  Control<QPushButton>(1015)->click();
  // Start repeats this message too, which makes five boxes in all: two for the port in Chinese,
  // one in English and two for the time limit.
  QTRY_COMPARE(answerer.texts.size(), 5);
  QCOMPARE(answerer.texts.last(), timeLimitText);
  QCOMPARE(m_window->Session().State(), Idle);
}

// Calls initMain() first, then creates the application and runs the tests.
QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
