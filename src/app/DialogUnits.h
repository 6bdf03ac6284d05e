// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Dialog units, the coordinates the window layouts are drawn in: a horizontal
// unit is a quarter of the dialog font's average character width, a vertical
// unit an eighth of its height.
//
// The height is the one the templates were drawn for: a dialog font whose
// ascent plus descent is 1.25 em. A CJK font's own line height is taller (1.45
// em for Noto Sans CJK, room it keeps for accents and vertical text); measured
// on it every vertical distance grows by a sixth and the main window no longer
// fits a 768-pixel screen. Text still fits: the glyphs of one line take about
// 1.15 em, and the window's labels centre their line on their box.

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QRect>
#include <QStringList>
#include <QWidget>

namespace kestrune {

// The font the layouts are drawn with: the system's font family at the
// template's point size, preferring a family that holds the Chinese texts, so
// that the units are measured on the glyphs that are drawn (a fallback font
// for the Chinese would be taller than the units and get its glyphs clipped).
inline QFont DialogFont(const QFont& base, int pointSize) {
  QFont font = base;
  QStringList families{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                       QStringLiteral("WenQuanYi Micro Hei")};
  families.append(base.families());
  font.setFamilies(families);
  font.setPointSize(pointSize);
  return font;
}

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average width of the Latin letters, as the original platform measures it.
    m_charWidth = metrics.horizontalAdvance(
                      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                  52.0;
    m_charHeight = 1.25 * QFontInfo(font).pixelSize();
  }

  int X(int units) const { return static_cast<int>(units * m_charWidth / 4.0 + 0.5); }
  int Y(int units) const { return static_cast<int>(units * m_charHeight / 8.0 + 0.5); }
  QRect Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
  }
  // Places a child at a template position.
  void Place(QWidget* widget, int x, int y, int width, int height) const {
    widget->setGeometry(Rect(x, y, width, height));
  }

 private:
  double m_charWidth = 6;    // pixels
  double m_charHeight = 15;  // pixels
};

}  // namespace kestrune
