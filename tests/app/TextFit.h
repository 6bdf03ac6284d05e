// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Finds texts that a window draws cut off: for every visible label, button,
// one-line field and drop-down list under a widget, the glyphs of its text
// (every entry, for a list) must lie inside the rectangle its style draws them
// in. Measured with the widget's own font and style, the way they paint.

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

namespace kestrune::test {

// The glyphs of text drawn with alignment inside area, as the style places them.
inline QRect InkRect(const QWidget* widget, const QRect& area, int alignment, const QString& text) {
  const QFontMetrics metrics(widget->font());
  const QRect line = widget->style()->itemTextRect(metrics, area, alignment, true, text);
  QRect ink = metrics.tightBoundingRect(text);
  return ink.translated(line.x(), line.y() + metrics.ascent());
}

inline QString Describe(const QWidget* widget, const QString& text, const QRect& ink,
                        const QRect& area) {
  auto box = [](const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
  };
  return QStringLiteral("%1 \"%2\": glyphs %3 outside %4")
      .arg(widget->objectName().isEmpty() ? QString::fromUtf8(widget->metaObject()->className())
                                          : widget->objectName(),
           text, box(ink), box(area));
}

// The text as drawn: "&" marks the next letter as a shortcut ("&&" is one "&").
inline QString WithoutMnemonics(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  return text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

inline void CheckInk(const QWidget* widget, const QRect& area, int alignment, const QString& text,
                     QStringList& faults) {
  if (text.trimmed().isEmpty()) return;
  const QString shown = WithoutMnemonics(text);
  const QRect ink = InkRect(widget, area, alignment, shown);
  // A glyph may reach a pixel beyond its advance (the left bearing of "A",
  // "T"); that anti-aliased edge is no cut-off.
  if (!area.adjusted(-1, 0, 1, 0).contains(ink)) faults << Describe(widget, text, ink, area);
}

// Returns one line per text that does not fit; empty when all fit.
inline QStringList TextsCutOff(QWidget* root) {
  QStringList faults;
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* widget : widgets) {
    if (!widget->isVisible()) continue;
    QStyle* style = widget->style();
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (label->pixmap().isNull() && !label->wordWrap()) {
        CheckInk(label, label->contentsRect(), int(label->alignment()), label->text(), faults);
      }
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      QStyleOptionButton option;
      option.initFrom(button);
      option.text = button->text();
      const QRect contents = style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
      CheckInk(button, contents, Qt::AlignCenter, button->text(), faults);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      QStyleOptionFrame option;
      option.initFrom(edit);
      option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
      const QRect contents = style->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                                 .marginsRemoved(edit->textMargins());
      // Text longer than its field scrolls; only text that should show whole
      // (what the window puts there) is checked.
      CheckInk(edit, contents, int(edit->alignment()) | Qt::AlignVCenter, edit->text(), faults);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      QStyleOptionComboBox option;
      option.initFrom(combo);
      option.editable = combo->isEditable();
      const QRect field =
          style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
      for (int i = 0; i < combo->count(); ++i) {
        CheckInk(combo, field, Qt::AlignLeft | Qt::AlignVCenter, combo->itemText(i), faults);
      }
      // The open list: each entry's row as wide as the entry needs.
      QAbstractItemView* view = combo->view();
      combo->showPopup();
      for (int i = 0; i < combo->count(); ++i) {
        const QModelIndex index = view->model()->index(i, combo->modelColumn());
        const int needed = view->sizeHintForIndex(index).width();
        const QRect row = view->visualRect(index);
        if (row.width() < needed) {
          faults << QStringLiteral("%1 open, \"%2\": row %3 wide, needs %4")
                        .arg(combo->objectName(), combo->itemText(i))
                        .arg(row.width())
                        .arg(needed);
        }
      }
      combo->hidePopup();
    }
  }
  return faults;
}

}  // namespace kestrune::test
