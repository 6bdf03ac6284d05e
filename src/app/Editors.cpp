// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Editors.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextCursor>

#include "app/DialogUnits.h"
#include "generators/CustomCharset.h"

namespace kestrune {

namespace {

constexpr Qt::WindowFlags kEditorFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

QString ControlName(int number) {
  return QStringLiteral("c%1").arg(number);
}

// No button is default, so Enter in a one-line field presses nothing.
QPushButton* MakeButton(QWidget* dialog, int number, const QString& text) {
  auto* button = new QPushButton(text, dialog);
  button->setObjectName(ControlName(number));
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// The first show puts the dialog at the top-left corner of its parent's
// client area; later shows leave it where it is (moving sets Qt::WA_Moved,
// which stops QDialog from centring it again).
void PlaceOnFirstShow(QDialog* dialog, bool& placed) {
  if (placed) return;
  placed = true;
  QWidget* parent = dialog->parentWidget();
  dialog->move(parent != nullptr ? parent->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0));
}

// QPlainTextEdit joins blocks with "\n"; the searches expect CR LF.
QString ToCrLf(QString text) {
  return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

QString FromCrLf(QString text) {
  return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

Cpage1::Cpage1(QString& savedText, QWidget* parent)
    : QDialog(parent, kEditorFlags), m_saved(savedText) {
  setWindowTitle(tr("自定义字符"));
  setFont(DialogFont(font(), 8));
  const DialogUnits units(font());
  setFixedSize(units.X(316), units.Y(327));

  // Created in template order, which is also the tab order.
  m_definition = new QLineEdit(this);
  m_definition->setObjectName(ControlName(1000));
  units.Place(m_definition, 19, 22, 219, 13);

  QPushButton* digits = MakeButton(this, 1015, tr("插入数字列表"));
  units.Place(digits, 21, 51, 69, 21);
  QPushButton* letters = MakeButton(this, 1020, tr("插入字母列表"));
  units.Place(letters, 117, 52, 57, 20);
  QPushButton* ok = MakeButton(this, 1025, tr("确定"));
  units.Place(ok, 172, 299, 53, 21);
  QPushButton* cancel = MakeButton(this, 1026, tr("取消"));
  units.Place(cancel, 244, 294, 49, 26);

  m_preview = new QPlainTextEdit(this);
  m_preview->setObjectName(ControlName(1002));
  m_preview->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_preview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_preview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_preview->setTabChangesFocus(true);
  units.Place(m_preview, 19, 83, 222, 178);
  m_definition->setAccessibleName(windowTitle());

  QPushButton* test = MakeButton(this, 1027, tr("测试生成域名"));
  m_preview->setAccessibleName(test->text());
  units.Place(test, 152, 265, 88, 20);

  connect(digits, &QPushButton::clicked, this,
          [this] { AppendToDefinition(QStringLiteral("0123456789")); });
  connect(letters, &QPushButton::clicked, this,
          [this] { AppendToDefinition(QStringLiteral("abcdefghijklmnopqrstuvwxyz")); });
  connect(ok, &QPushButton::clicked, this, &Cpage1::accept);
  connect(cancel, &QPushButton::clicked, this, &Cpage1::reject);
  connect(test, &QPushButton::clicked, this, &Cpage1::FillPreview);
}

QString Cpage1::DefinitionText() const {
  return m_definition->text();
}

void Cpage1::AppendToDefinition(const QString& symbols) {
  // Always at the end: the caret and any selection are dropped, nothing is
  // replaced.
  m_definition->end(false);
  m_definition->insert(symbols);
}

void Cpage1::FillPreview() {
  m_preview->clear();
  const QByteArray definition = m_definition->text().toUtf8();
  QString lines;
  for (const std::string& name : CustomCharsetPreview(
           std::string_view(definition.constData(), static_cast<size_t>(definition.size())))) {
    lines += QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    lines += QLatin1Char('\n');
  }
  m_preview->setPlainText(lines);
  m_preview->moveCursor(QTextCursor::End);
  m_preview->ensureCursorVisible();
}

void Cpage1::accept() {
  m_saved = m_definition->text();
  m_preview->clear();
  QDialog::accept();
}

void Cpage1::reject() {
  m_definition->setText(m_saved);
  m_preview->clear();
  QDialog::reject();
}

void Cpage1::showEvent(QShowEvent* event) {
  PlaceOnFirstShow(this, m_placed);
  QDialog::showEvent(event);
}

ListEditor::ListEditor(const QString& caption, const QString& label, bool scrollSideways,
                       QString& savedText, QWidget* parent)
    : QDialog(parent, kEditorFlags), m_saved(savedText) {
  setWindowTitle(caption);
  setFont(DialogFont(font(), 8));
  const DialogUnits units(font());
  setFixedSize(units.X(316), units.Y(186));

  auto* text = new QLabel(label, this);
  units.Place(text, 7, 8, 302, 9);

  m_field = new QPlainTextEdit(this);
  m_field->setObjectName(ControlName(1000));
  m_field->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Without the bar the field still scrolls sideways with the caret.
  m_field->setHorizontalScrollBarPolicy(scrollSideways ? Qt::ScrollBarAlwaysOn
                                                       : Qt::ScrollBarAlwaysOff);
  m_field->setTabChangesFocus(true);
  units.Place(m_field, 7, 19, 302, 137);
  QString name = label;
  while (name.endsWith(QLatin1Char(':')) || name.endsWith(QChar(0xFF1A))) name.chop(1);
  m_field->setAccessibleName(name);
  text->setBuddy(m_field);

  QPushButton* ok = MakeButton(this, 1015, tr("确定"));
  units.Place(ok, 203, 165, 50, 14);
  QPushButton* cancel = MakeButton(this, 2, tr("取消"));
  units.Place(cancel, 259, 165, 50, 14);

  connect(ok, &QPushButton::clicked, this, &ListEditor::accept);
  connect(cancel, &QPushButton::clicked, this, &ListEditor::reject);
}

QString ListEditor::Text() const {
  return ToCrLf(m_field->toPlainText());
}

void ListEditor::SetText(const QString& text) {
  m_field->setPlainText(FromCrLf(text));
}

void ListEditor::accept() {
  m_saved = Text();
  QDialog::accept();
}

void ListEditor::reject() {
  SetText(m_saved);
  QDialog::reject();
}

void ListEditor::showEvent(QShowEvent* event) {
  PlaceOnFirstShow(this, m_placed);
  QDialog::showEvent(event);
}

CPage2::CPage2(QString& savedText, QWidget* parent)
    : ListEditor(tr("单词列表"), tr("输入要查找的域名，每行一个，不含域名后缀："), false, savedText,
                 parent) {}

CPage3::CPage3(QString& savedText, QWidget* parent)
    : ListEditor(tr("拼音列表"), tr("下面是所有拼音,也可替换成单词,你懂的:"), true, savedText,
                 parent) {}

}  // namespace kestrune
