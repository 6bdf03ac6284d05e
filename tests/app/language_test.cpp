// SPDX-License-Identifier: GPL-3.0-or-later
// The window in each of its languages, offscreen: every text a user can see
// (window titles, labels, buttons, list entries, column headings, tooltips,
// accessible names) in the main window, its three editors, the save dialog and
// a message box, is in the window's language and none in the other; and the
// English texts, like the Chinese ones, fit their boxes.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <memory>

#include "MessageBoxes.h"
#include "TextFit.h"
#include "app/CKestruneDlg.h"
#include "app/Editors.h"
#include "app/Language.h"
#include "app/ResultTableModel.h"
#include "search/SearchSession.h"
#include "support/DemoService.h"

using namespace kestrune;

namespace {

// Every text of widget and its visible children that the user can see or
// hear, with where it was found.
QList<std::pair<QString, QString>> VisibleTexts(QWidget* root) {
  QList<std::pair<QString, QString>> texts;
  auto add = [&texts](QWidget* widget, const QString& what, const QString& text) {
    if (text.trimmed().isEmpty()) return;
    const QString name = widget->objectName().isEmpty()
                             ? QString::fromUtf8(widget->metaObject()->className())
                             : widget->objectName();
    texts.append({name + " " + what, text});
  };
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* widget : widgets) {
    if (!widget->isVisible()) continue;
    if (widget->isWindow()) add(widget, "title", widget->windowTitle());
    add(widget, "tooltip", widget->toolTip());
    add(widget, "accessible name", widget->accessibleName());
    if (auto* label = qobject_cast<QLabel*>(widget)) add(label, "text", label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(button, "text", button->text());
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) add(edit, "hint", edit->placeholderText());
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      for (int i = 0; i < combo->count(); ++i) add(combo, "entry", combo->itemText(i));
    }
    if (auto* header = qobject_cast<QHeaderView*>(widget); header && header->model()) {
      for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i)) continue;
        add(header, "heading", header->model()->headerData(i, header->orientation()).toString());
      }
    }
  }
  return texts;
}

// Han characters, CJK punctuation and full-width forms.
const QRegularExpression kChinese(QStringLiteral("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
// A Latin word; in the Chinese window only names and patterns may hold one.
const QRegularExpression kLatinWord(QStringLiteral("[A-Za-z]{2,}"));

bool InOtherLanguage(Language language, const QString& text) {
  if (language == Language::English) return text.contains(kChinese);
  // Names are the same in both: the program's, the caption's, a folder's
  // path, a file pattern.
  if (text.startsWith(QLatin1Char('/')) || text == QCoreApplication::applicationName())
    return false;
  QString rest = text;
  rest.remove(QString::fromUtf8(kWindowCaption));
  rest.remove(QStringLiteral("*.txt"));
  return rest.contains(kLatinWord);
}

}  // namespace

class LanguageTest : public QObject {
  Q_OBJECT

 public:
  static void initMain() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("KESTRUNE_WEB_PANEL", "off");
  }

 private slots:
  void initTestCase() {
    m_service = std::make_unique<test::DemoService>();
    // The save dialog's folder box shows the working directory; a short one
    // of the test's own keeps that box's text whole wherever the test runs.
    QVERIFY2(m_folder.isValid(), qPrintable(m_folder.errorString()));
    m_startFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_folder.path()));
  }
  void cleanupTestCase() { QDir::setCurrent(m_startFolder); }
  void cleanup() {
    if (m_window) {
      m_window->Session().Stop();
      QTRY_VERIFY_WITH_TIMEOUT(m_window->Session().WaitIdle(std::chrono::milliseconds(0)), 60000);
    }
    m_window.reset();
    SwitchTo(Language::Chinese);
  }

  void EveryTextIsInTheWindowsLanguage_data() {
    QTest::addColumn<Language>("language");
    QTest::newRow("English") << Language::English;
    QTest::newRow("Chinese") << Language::Chinese;
  }
  void EveryTextIsInTheWindowsLanguage();

 private:
  void SwitchTo(Language language) {
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
    QVERIFY2(UseLanguage(*qApp, language), "a translation is missing");
  }
  template <typename T>
  T* Control(int number) const {
    T* control = m_window->findChild<T*>(QStringLiteral("c%1").arg(number));
    if (control == nullptr) qFatal("control %d missing", number);
    return control;
  }
  // Records what root shows that is not in language, and what is cut off.
  void Check(QWidget* root, Language language, const QString& where) {
    for (const auto& [what, text] : VisibleTexts(root)) {
      if (InOtherLanguage(language, text)) m_faults << where + ": " + what + " \"" + text + "\"";
    }
    for (const QString& fault : test::TextsCutOff(root)) m_faults << where + ": " + fault;
  }

  std::unique_ptr<test::DemoService> m_service;
  QTemporaryDir m_folder{QStringLiteral("/tmp/kl-XXXXXX")};
  QString m_startFolder;
  SavedEditorTexts m_texts;
  std::unique_ptr<CKestruneDlg> m_window;
  QStringList m_faults;
};

Q_DECLARE_METATYPE(Language)

void LanguageTest::EveryTextIsInTheWindowsLanguage() {
  QFETCH(Language, language);
  SwitchTo(language);
  QCOMPARE(MessageLanguage(), language);
  m_faults.clear();

  ServiceSettings services;
  services.checkServiceHost = m_service->HostPort();
  services.webPanelHost = m_service->HostPort();
  m_window = std::make_unique<CKestruneDlg>(m_texts, services);
  m_window->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
  for (int mode : {0, 1, 2, 3}) {
    Control<QComboBox>(1008)->setCurrentIndex(mode);
    if (mode == 0) Control<QComboBox>(1009)->setCurrentIndex(3);
    Check(m_window.get(), language, QStringLiteral("main window, mode %1").arg(mode));
  }

  for (QDialog* editor :
       std::initializer_list<QDialog*>{m_window->Page1(), m_window->Page2(), m_window->Page3()}) {
    editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    Check(editor, language, QString::fromUtf8(editor->metaObject()->className()));
    editor->reject();
  }
  for (int result : {0, -3, -4, -6, -7, -8, -9, -10, -11, -12, -13, -14, -99}) {
    QCOMPARE(FailureText(result).contains(kChinese), language == Language::Chinese);
  }

  Control<QPushButton>(1027)->click();
  QFileDialog* save = m_window->findChild<QFileDialog*>();
  QVERIFY(save != nullptr);
  QVERIFY(QTest::qWaitForWindowExposed(save));
  Check(save, language, QStringLiteral("save dialog"));
  save->reject();

  // The refusal of a thread count of 0, looked at while it is shown.
  bool seen = false;
  QTimer poll;
  connect(&poll, &QTimer::timeout, this, [&] {
    QMessageBox* box = test::VisibleMessageBox();
    if (box == nullptr || !box->isVisible()) return;
    poll.stop();
    Check(box, language, QStringLiteral("message box"));
    seen = true;
    box->button(QMessageBox::Ok)->click();
  });
  poll.start(20);
  Control<QLineEdit>(1018)->setText("0");
  Control<QPushButton>(1015)->click();
  QTRY_VERIFY(seen);
  Control<QPushButton>(1020)->click();

  QVERIFY2(m_faults.isEmpty(), qPrintable("\n" + m_faults.join('\n')));
}

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
