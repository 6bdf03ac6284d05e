// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/DialogUnits.h"
#include "app/Editors.h"
#include "generators/DefaultSyllableList.h"

using namespace kestrune;

namespace {

// Drives the three editor dialogs through mouse clicks and key presses and checks both what their
// fields hold and what reaches the caller's string. The tests build their dialogs around a local
// `saved` string, so a confirmed text shows up there and an abandoned one does not. Numbered
// controls are reached by object name, the letter c and a number, through Button and Click. The
// layout table is written in dialog units, which DialogUnits turns into pixels for the dialog's
// own font. Tests of the name preview read its field back line by line through PreviewLines.
struct ControlLayout {
  const char* name;  // "" for the unnumbered label
  QString text;
  int x, y, width, height;
};

// Ends the run with qFatal instead of returning null, so callers may use the result unchecked.
// QVERIFY cannot stand here: on failure it returns without a value, which a function returning a
// pointer does not allow.
QPushButton* Button(QWidget* dialog, int number) {
  auto* button = dialog->findChild<QPushButton*>(QStringLiteral("c%1").arg(number));
  if (button == nullptr) qFatal("no button c%d", number);
  return button;
}

// Sends a press and a release to the button's centre, the path a user's click takes. QTest
// delivers both events before it returns, which lets the tests look at the result on the very next
// line.
void Click(QWidget* dialog, int number) {
  QTest::mouseClick(Button(dialog, number), Qt::LeftButton);
}

// The preview's lines; the field ends in a line break, which leaves one empty
// piece at the end.
QStringList PreviewLines(const Cpage1& dialog) {
  // "00000\n00001\n" splits into "00000", "00001" and "". An empty field splits into one empty
  // piece, so it ends up as an empty list, not as a list of one.
  QStringList lines = dialog.PreviewField()->toPlainText().split(QLatin1Char('\n'));
  // Just one empty piece is dropped. A preview ending in two line breaks would keep the other one
  // and fail the checks for 100 lines.
  if (lines.size() > 0 && lines.back().isEmpty()) lines.pop_back();
  return lines;
}

}  // namespace

// Qt Test runs every private slot as a test of its own, and a failed check leaves only the slot it
// stands in. The class has no fields, so nothing passes from one test to the next. A slot whose
// name ends in _data fills the rows for the slot named without that ending.
class EditorsTest : public QObject {
  Q_OBJECT

 private slots:
  // Holds the dialogs, not yet shown, against a table of their controls. The dialogs live on the
  // stack for the whole test, so the table can keep plain pointers to them.
  void dialogsHaveTheirControlsInPlace() {
    QString saved;
    Cpage1 charset(saved);
    CPage2 words(saved);
    CPage3 pinyin(saved);
    struct DialogLayout {
      QDialog* dialog;
      QString caption;
      int width, height;
      QList<ControlLayout> controls;  // in tab order
    };
    // The order of the entries is part of the check: those that take Tab focus are compared with
    // the focus chain further down. Moving a row here changes the expected tab order.
    const QList<DialogLayout> dialogs = {
        {&charset,
         "自定义字符",
         316,
         327,
         {{"c1000", "", 19, 22, 219, 13},
          {"c1015", "插入数字列表", 21, 51, 69, 21},
          {"c1020", "插入字母列表", 117, 52, 57, 20},
          {"c1025", "确定", 172, 299, 53, 21},
          {"c1026", "取消", 244, 294, 49, 26},
          {"c1002", "", 19, 83, 222, 178},
          {"c1027", "测试生成域名", 152, 265, 88, 20}}},
        {&words,
         "单词列表",
         316,
         186,
         {{"", "输入要查找的域名，每行一个，不含域名后缀：", 7, 8, 302, 9},
          {"c1000", "", 7, 19, 302, 137},
          {"c1015", "确定", 203, 165, 50, 14},
          {"c2", "取消", 259, 165, 50, 14}}},
        {&pinyin,
         "拼音列表",
         316,
         186,
         {{"", "下面是所有拼音,也可替换成单词,你懂的:", 7, 8, 302, 9},
          {"c1000", "", 7, 19, 302, 137},
          {"c1015", "确定", 203, 165, 50, 14},
          {"c2", "取消", 259, 165, 50, 14}}},
    };
    for (const DialogLayout& layout : dialogs) {
      QDialog* dialog = layout.dialog;
      // Dialog units follow the font, so the expected pixels are worked out from each dialog's own
      // font and not written down as numbers that fit one machine.
      const DialogUnits units(dialog->font());
      QCOMPARE(dialog->windowTitle(), layout.caption);
      QVERIFY(!dialog->isVisible());
      QCOMPARE(dialog->size(), QSize(units.X(layout.width), units.Y(layout.height)));
      // A widget whose smallest and largest sizes are equal cannot be resized by the user.
      QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
      const Qt::WindowFlags flags = dialog->windowFlags();
      QVERIFY(flags.testFlag(Qt::Dialog) && flags.testFlag(Qt::WindowTitleHint));
      QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
      // Modeless, so the main window stays usable while an editor is open. The tests therefore
      // call show() and go on at once.
      QVERIFY(!dialog->isModal());

      QList<QWidget*> tabOrder;
      for (const ControlLayout& control : layout.controls) {
        // A label without a number can only be looked up by its type. findChild returns a single
        // match, which is enough because no table above lists two labels.
        QWidget* widget = *control.name == '\0' ? dialog->findChild<QLabel*>()
                                                : dialog->findChild<QWidget*>(control.name);
        QVERIFY2(widget != nullptr, control.name);
        QCOMPARE(widget->geometry(),
                 units.Rect(control.x, control.y, control.width, control.height));
        // Finds a control that reaches past the dialog's edge. The last button of the list editors
        // ends at 259 + 50 = 309 of 316 units across and at 165 + 14 = 179 of 186 down.
        QVERIFY2(dialog->rect().contains(widget->geometry()), control.name);
        if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), control.text);
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
          QCOMPARE(button->text(), control.text);
          // In a QDialog, Enter presses the default button, and an autoDefault button can become
          // that one. Both properties must be off for Enter to press nothing, as
          // escapeCancelsAndEnterPressesNothing expects.
          QVERIFY(!button->isDefault() && !button->autoDefault());
        }
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
          QCOMPARE(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
          QVERIFY(!edit->isReadOnly());
          QCOMPARE(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        }
        if (auto* line = qobject_cast<QLineEdit*>(widget)) QVERIFY(line->text().isEmpty());
        // Qt::TabFocus is one bit of the larger policies such as StrongFocus, so it is tested with
        // a mask and not for equality.
        if (widget->focusPolicy() & Qt::TabFocus) tabOrder << widget;
      }
      QList<QWidget*> chain;  // the controls in focus-chain order
      // The focus chain is a ring that also passes through inner parts of the controls, such as
      // scroll bars. One full round from the dialog back to itself, filtered by tabOrder, leaves
      // the listed controls in the order Tab reaches them.
      for (QWidget* w = dialog->nextInFocusChain(); w != dialog; w = w->nextInFocusChain()) {
        if (tabOrder.contains(w)) chain << w;
      }
      QCOMPARE(chain, tabOrder);
    }
    // The two list editors share their layout but not this setting, so it is checked outside the
    // loop.
    QCOMPARE(words.Field()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(pinyin.Field()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  }

  // Takes one dialog through Cancel, OK and Cancel again. What counts is the state carried between
  // the rounds: Cancel has to go back to the text confirmed last, which is empty in the first
  // round and "ab中" in the third.
  void charsetOkSavesAndCancelRestores() {
    QString saved;
    Cpage1 dialog(saved);
    dialog.show();
    QTest::keyClicks(dialog.DefinitionField(), "xyz");
    Click(&dialog, 1026);  // before any 确定: back to the empty saved text
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.DefinitionText(), QString());

    dialog.show();
    QTest::keyClicks(dialog.DefinitionField(), "ab");
    dialog.DefinitionField()->insert(QStringLiteral("中"));  // keyClicks takes Latin-1 only
    Click(&dialog, 1025);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(saved, QStringLiteral("ab中"));
    QCOMPARE(dialog.DefinitionText(), QStringLiteral("ab中"));  // the field keeps its text

    dialog.show();
    QTest::keyClicks(dialog.DefinitionField(), "cd");
    QCOMPARE(dialog.DefinitionText(), QStringLiteral("ab中cd"));  // live field, not the saved text
    Click(&dialog, 1026);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.DefinitionText(), QStringLiteral("ab中"));
    QCOMPARE(saved, QStringLiteral("ab中"));
  }

  // The same steps run on both editors through their common base. Factories are used because each
  // round needs a new editor bound to its own string, and a dialog cannot be copied into a list.
  void listEditorsOkSavesAndCancelRestores() {
    using Factory = std::function<std::unique_ptr<ListEditor>(QString&)>;
    const QList<Factory> factories = {
        [](QString& saved) { return std::make_unique<CPage2>(saved); },
        [](QString& saved) { return std::make_unique<CPage3>(saved); },
    };
    for (const Factory& make : factories) {
      QString saved = QStringLiteral("ba,bo");  // as the main window seeds the pinyin editor
      std::unique_ptr<ListEditor> editor = make(saved);
      editor->SetText(saved);
      editor->show();
      QTest::keyClicks(editor->Field(), "zz");
      Click(editor.get(), 2);
      QVERIFY(!editor->isVisible());
      QCOMPARE(editor->Text(), QStringLiteral("ba,bo"));

      editor->show();
      // Mixed line breaks go in, and the saved text has CR LF at both places, the one after "bar"
      // included.
      editor->SetText(QStringLiteral("Foo\r\nbar\n"));
      Click(editor.get(), 1015);
      QVERIFY(!editor->isVisible());
      QCOMPARE(saved, QStringLiteral("Foo\r\nbar\r\n"));

      editor->show();
      // Keys go in at the caret, so it is moved to the empty last line behind "bar" first. "baz"
      // then stands on a line of its own and Return adds the break after it.
      editor->Field()->moveCursor(QTextCursor::End);
      QTest::keyClicks(editor->Field(), "baz");
      QTest::keyClick(editor->Field(), Qt::Key_Return);  // a new line, not a button
      QVERIFY(editor->isVisible());
      QCOMPARE(editor->Text(), QStringLiteral("Foo\r\nbar\r\nbaz\r\n"));
      Click(editor.get(), 2);
      QVERIFY(!editor->isVisible());
      QCOMPARE(editor->Text(), QStringLiteral("Foo\r\nbar\r\n"));
      QCOMPARE(saved, QStringLiteral("Foo\r\nbar\r\n"));
    }
  }

  // Either kind of line break comes out as CR LF, while blank lines, spaces and a missing last
  // break stay as they were.
  void textGivesCrLfLineBreaks() {
    QString saved;
    CPage2 editor(saved);
    const QList<QPair<QString, QString>> cases = {
        {"", ""},
        {"one", "one"},
        {"a\nb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"a\r\n\r\n b \r\n", "a\r\n\r\n b \r\n"},
        {"x\n\ny\n", "x\r\n\r\ny\r\n"},
    };
    for (const auto& [in, out] : cases) {
      editor.SetText(in);
      QCOMPARE(editor.Text(), out);
    }
    // The built-in list has to pass through the editor unchanged, which holds only while any line
    // breaks in it are CR LF already.
    CPage3 pinyin(saved);
    pinyin.SetText(QString::fromUtf8(DefaultSyllableList));
    QCOMPARE(pinyin.Text(), QString::fromUtf8(DefaultSyllableList));
  }

  // The saved "abc" differs from the typed "01", so a button pressed by mistake would show: OK in
  // savedCharset, Cancel in the field.
  void escapeCancelsAndEnterPressesNothing() {
    QString savedCharset = QStringLiteral("abc");
    Cpage1 charset(savedCharset);
    charset.show();
    QTest::keyClicks(charset.DefinitionField(), "01");
    Click(&charset, 1027);
    // Return is the main key and Enter the one on the keypad. Qt reports them as different keys,
    // so both are tried.
    QTest::keyClick(charset.DefinitionField(), Qt::Key_Return);
    QTest::keyClick(charset.DefinitionField(), Qt::Key_Enter);
    QVERIFY(charset.isVisible());
    QCOMPARE(charset.DefinitionText(), QStringLiteral("01"));
    QCOMPARE(savedCharset, QStringLiteral("abc"));
    // The 100 names come from the click before the two keys. OK and Cancel both empty the preview,
    // so a full one also shows that neither was pressed.
    QCOMPARE(PreviewLines(charset).size(), 100);

    QTest::keyClick(charset.DefinitionField(), Qt::Key_Escape);
    QVERIFY(!charset.isVisible());
    QCOMPARE(charset.DefinitionText(), QStringLiteral("abc"));
    QVERIFY(charset.PreviewField()->toPlainText().isEmpty());

    QString savedWords = QStringLiteral("w");
    CPage2 words(savedWords);
    words.show();
    words.SetText(QStringLiteral("changed"));
    QTest::keyClick(words.Field(), Qt::Key_Escape);
    QVERIFY(!words.isVisible());
    QCOMPARE(words.Text(), QStringLiteral("w"));
  }

  // QLineEdit's own insert() replaces the selection and works at the caret. The three presses are
  // made with part of the text selected, with all of it selected and with the caret near the
  // front, and each must still append.
  void insertButtonsAppendAtTheEnd() {
    QString saved;
    Cpage1 dialog(saved);
    dialog.show();
    QTest::keyClicks(dialog.DefinitionField(), "XY");
    dialog.DefinitionField()->setSelection(0, 1);  // "X" selected, caret at the start side
    Click(&dialog, 1015);
    QCOMPARE(dialog.DefinitionText(), QStringLiteral("XY0123456789"));
    dialog.DefinitionField()->selectAll();
    Click(&dialog, 1015);
    QCOMPARE(dialog.DefinitionText(), QStringLiteral("XY01234567890123456789"));
    dialog.DefinitionField()->setCursorPosition(1);
    Click(&dialog, 1020);
    QCOMPARE(dialog.DefinitionText(),
             QStringLiteral("XY01234567890123456789abcdefghijklmnopqrstuvwxyz"));
    // The caret ends behind the last character with nothing selected, so the user's next key adds
    // to the definition. The size is 2 + 10 + 10 + 26 = 48.
    QVERIFY(!dialog.DefinitionField()->hasSelectedText());
    QCOMPARE(dialog.DefinitionField()->cursorPosition(), dialog.DefinitionText().size());
  }

  // A name has five places and counts up with the definition's symbols as its digits, the last
  // place changing fastest. With 36 symbols, index 99 is 2 * 36 + 27, and symbol 27 is "r", hence
  // "0002r".
  void previewShowsTheFirstHundredNames_data() {
    QTest::addColumn<QString>("definition");
    QTest::addColumn<bool>("viaButtons");    // digits, then letters, by the insert buttons
    QTest::addColumn<QStringList>("spots");  // "index:name"

    QStringList counting;
    for (int i = 0; i < 100; ++i)
      counting << QStringLiteral("%1:%2").arg(i).arg(i, 5, 10, QLatin1Char('0'));
    QTest::newRow("digits") << "0123456789" << false << counting;
    QTest::newRow("digits and letters")
        << "" << true << QStringList{"0:00000", "10:0000a", "35:0000z", "36:00010", "99:0002r"};
    QTest::newRow("letters") << "abcdefghijklmnopqrstuvwxyz" << false
                             << QStringList{"0:aaaaa", "1:aaaab", "99:aaadv"};
    // Three symbols count in base 3: index 5 is 1 * 3 + 2, "AAABC", and index 99 is 81 + 2 * 9,
    // "BACAA".
    QTest::newRow("capitals as typed")
        << "ABC" << false << QStringList{"0:AAAAA", "5:AAABC", "80:ACCCC", "99:BACAA"};
    // One symbol allows a single name, yet the preview still fills its 100 lines with it.
    QStringList single;
    for (int i = 0; i < 100; ++i) single << QStringLiteral("%1:xxxxx").arg(i);
    QTest::newRow("one symbol") << "x" << false << single;
    // Two symbols give 2^5 = 32 names. Index 32 starts over at "00000", and index 37 is the sixth
    // name again, "00101".
    QTest::newRow("two symbols start over")
        << "01" << false << QStringList{"0:00000", "31:11111", "32:00000", "37:00101"};
  }

  void previewShowsTheFirstHundredNames() {
    QFETCH(QString, definition);
    QFETCH(bool, viaButtons);
    QFETCH(QStringList, spots);
    QString saved;
    Cpage1 dialog(saved);
    dialog.show();
    dialog.DefinitionField()->setText(definition);
    if (viaButtons) {
      Click(&dialog, 1015);
      Click(&dialog, 1020);
    }
    for (int round = 0; round < 2; ++round) {  // a second press replaces, never adds
      Click(&dialog, 1027);
      QVERIFY(dialog.PreviewField()->toPlainText().endsWith(QLatin1Char('\n')));
      const QStringList lines = PreviewLines(dialog);
      QCOMPARE(lines.size(), 100);
      for (const QString& spot : spots) {
        const qsizetype colon = spot.indexOf(QLatin1Char(':'));
        QCOMPARE(lines.at(spot.left(colon).toInt()), spot.mid(colon + 1));
      }
    }
    QCOMPARE(saved, QString());  // the preview changes no saved text
  }

  void emptyDefinitionGivesEmptyPreview() {
    QString saved;
    Cpage1 dialog(saved);
    dialog.show();
    // The preview is filled first, so that the empty one at the end shows old names being removed
    // and not a field nobody wrote to.
    dialog.DefinitionField()->setText(QStringLiteral("7"));
    Click(&dialog, 1027);
    QVERIFY(!dialog.PreviewField()->toPlainText().isEmpty());
    dialog.DefinitionField()->clear();
    Click(&dialog, 1027);
    QCOMPARE(dialog.PreviewField()->toPlainText(), QString());
  }

  void okAndCancelEmptyThePreview() {
    for (int button : {1025, 1026}) {
      QString saved;
      Cpage1 dialog(saved);
      dialog.show();
      dialog.DefinitionField()->setText(QStringLiteral("ab"));
      Click(&dialog, 1027);
      QCOMPARE(PreviewLines(dialog).size(), 100);
      Click(&dialog, button);
      QVERIFY(!dialog.isVisible());
      QCOMPARE(dialog.PreviewField()->toPlainText(), QString());
      // The definition tells the two buttons apart: OK keeps "ab", Cancel goes back to the saved
      // text, which is still empty here.
      QCOMPARE(dialog.DefinitionText(), button == 1025 ? QStringLiteral("ab") : QString());
    }
  }

  void showingLeavesTheDialogWhereItIs() {
    QWidget owner;
    owner.setGeometry(200, 150, 600, 400);
    owner.show();
    QString saved;
    CPage2 editor(saved, &owner);
    editor.show();
    // The first show puts the editor at the owner's top left corner in screen coordinates.
    QCOMPARE(editor.pos(), owner.mapToGlobal(QPoint(0, 0)));

    editor.move(321, 123);
    editor.show();  // the main window's button on a visible editor
    QCOMPARE(editor.pos(), QPoint(321, 123));
    Click(&editor, 1015);
    // Hidden by OK and shown again, the editor is still where it was moved to; the first placement
    // must not be repeated.
    editor.show();
    QCOMPARE(editor.pos(), QPoint(321, 123));
  }

  // Writes the screenshots when KESTRUNE_SCREENSHOT_DIR names a folder.
  void screenshots() {
    const QString folder = qEnvironmentVariable("KESTRUNE_SCREENSHOT_DIR");
    if (folder.isEmpty()) QSKIP("KESTRUNE_SCREENSHOT_DIR is not set");
    QString saved;
    Cpage1 charset(saved);
    charset.show();
    Click(&charset, 1015);
    Click(&charset, 1020);
    Click(&charset, 1027);
    charset.PreviewField()->moveCursor(QTextCursor::Start);
    QVERIFY(charset.grab().save(QDir(folder).filePath("editor-charset.png")));

    CPage2 words(saved);
    words.SetText(QStringLiteral("kestrune\r\nhello\r\n测试\r\n"));
    words.show();
    QVERIFY(words.grab().save(QDir(folder).filePath("editor-words.png")));

    CPage3 pinyin(saved);
    pinyin.SetText(QString::fromUtf8(DefaultSyllableList));
    pinyin.show();
    QVERIFY(pinyin.grab().save(QDir(folder).filePath("editor-pinyin.png")));
  }
};

// Supplies main() with a QApplication. The class is declared in this source file, so its moc
// output is included below; without it the meta-object would be missing when linking.
QTEST_MAIN(EditorsTest)
#include "editors_test.moc"
