// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The three editor dialogs: custom characters (Cpage1), word list (CPage2)
// and pinyin syllables (CPage3). Modeless, created hidden, only ever shown
// and hidden. Each keeps the text of its last "确定" in a process-wide saved
// text that it is handed at construction; searches read the live field.
// Window's thread only.
//
// Controls carry the object name "c" + their template number ("c1000",
// "c1015", "c2", ...). The first show places a dialog at the top-left corner
// of its parent (of the screen without one); after that it stays wherever it
// is, and show() on a visible dialog changes nothing. Escape (and a window
// manager's close) acts as "取消"; Enter presses no button.

#include <QDialog>
#include <QString>
#include <QStringList>

class QLineEdit;
class QPlainTextEdit;
class QShowEvent;

namespace kestrune {

// The process-wide texts as of each editor's last "确定"; they outlive the
// dialogs. All start empty except that the main window sets `syllables` to
// DefaultSyllableList along with the pinyin editor's field, so a "取消" before
// the first "确定" keeps the default list instead of emptying the field.
struct SavedEditorTexts {
  QString charset;    // SavedCharsetText
  QString wordList;   // SavedWordListText
  QString syllables;  // SavedSyllableText
};

class Cpage1 : public QDialog {
  Q_OBJECT
 public:
  explicit Cpage1(QString& savedText, QWidget* parent = nullptr);

  QString DefinitionText() const;  // the live definition field
  QLineEdit* DefinitionField() const { return m_definition; }
  QPlainTextEdit* PreviewField() const { return m_preview; }

  // The button actions, as the buttons carry them out.
  void AppendToDefinition(const QString& symbols);
  void FillPreview();

  // "确定": save the definition, hide, empty the preview.
  void accept() override;
  // "取消" and Escape: restore the definition, hide, empty the preview.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString& m_saved;
  QLineEdit* m_definition = nullptr;
  QPlainTextEdit* m_preview = nullptr;
  bool m_placed = false;
};

// The shared shape of the word-list and pinyin-list editors.
class ListEditor : public QDialog {
  Q_OBJECT
 public:
  // The live field, line breaks as "\r\n" (the searches split at CR LF).
  QString Text() const;
  // Takes "\r\n" or "\n" line breaks.
  void SetText(const QString& text);
  QPlainTextEdit* Field() const { return m_field; }

  // "确定": copy the field into the saved text, hide.
  void accept() override;
  // "取消" and Escape: put the saved text back into the field, hide.
  void reject() override;

 protected:
  ListEditor(const QString& caption, const QString& label, bool scrollSideways, QString& savedText,
             QWidget* parent);
  void showEvent(QShowEvent* event) override;

 private:
  QString& m_saved;
  QPlainTextEdit* m_field = nullptr;
  bool m_placed = false;
};

class CPage2 : public ListEditor {
  Q_OBJECT
 public:
  explicit CPage2(QString& savedText, QWidget* parent = nullptr);
};

class CPage3 : public ListEditor {
  Q_OBJECT
 public:
  explicit CPage3(QString& savedText, QWidget* parent = nullptr);
};

}  // namespace kestrune
