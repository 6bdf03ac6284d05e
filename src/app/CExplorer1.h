// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The web panel along the top of the main window: a browser view that the
// window points at one page when it opens. When that page cannot be loaded
// (the check service is not running) a short notice of our own takes the
// place of the browser's error page and opens the page once the service
// answers. Window's thread only.
//
// The panel is one stop of the window's Tab chain, where the window's tab
// order puts it, and takes the focus when clicked too. Tab or Shift+Tab
// inside the page move on to the window's next or previous control instead
// of walking the page's links, so the keyboard never stays caught in it.

#include <QString>
#include <QWidget>

class QWebEngineView;

namespace kestrune {

class CExplorer1 : public QWidget {
  Q_OBJECT
 public:
  // With KESTRUNE_WEB_PANEL=off in the environment (used only by the window
  // tests, where a browser engine cannot always start) a plain placeholder
  // stands in for the browser view.
  explicit CExplorer1(QWidget* parent = nullptr);

  void Navigate(const QString& address);

  QString Address() const { return m_address; }    // the last address navigated to
  QWebEngineView* View() const { return m_view; }  // null with the placeholder
  static bool BrowserEnabled();
  // Whether the "cannot reach the service" notice is what the panel shows.
  bool ShowingNotice() const { return m_showingNotice; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void OnLoadFinished(bool ok);
  void Watch(QWidget* widget);
  // Moves the focus from inside the page to the window's control after
  // (forward) or before the panel.
  void LeaveByKeyboard(bool forward);

  QWebEngineView* m_view = nullptr;
  QString m_address;
  bool m_showingNotice = false;
  bool m_leaving = false;  // LeaveByKeyboard holds the focus on the panel itself
};

}  // namespace kestrune
