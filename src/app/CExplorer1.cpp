// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CExplorer1.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "platform/Language.h"

namespace kestrune {
namespace {

// Shown in place of the browser's own (English) error page when the check
// service does not answer. Its script asks again every few seconds and opens
// the service's page as soon as it answers.
QString UnreachableNotice(const QString& address) {
  QString escaped = address.toHtmlEscaped();
  QString quoted = address;
  quoted.replace('\\', "\\\\").replace('\'', "\\'");
  return QStringLiteral(
             "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
             "html,body{margin:0;overflow:hidden}"
             "body{font:13px/1.5 \"Noto Sans CJK SC\",\"Microsoft YaHei\",sans-serif;"
             "color:#1f2933;background:#f5f7fa;padding:10px 12px}"
             "b{color:#c62828}small{color:#627d98}</style></head><body>"
             "<b>%3</b><br>%4<br><small>%1</small>"
             "<script>setInterval(function(){fetch('%2',{cache:'no-store'})"
             ".then(function(){location.href='%2';}).catch(function(){});},3000);</script>"
             "</body></html>")
      .arg(escaped, quoted,
           QCoreApplication::translate("kestrune::CExplorer1", "无法连接检查服务").toHtmlEscaped(),
           QCoreApplication::translate(
               "kestrune::CExplorer1",
               "请确认 kestrune-checkd 正在运行。连接恢复后这里会自动显示服务状态。")
               .toHtmlEscaped());
}

}  // namespace

bool CExplorer1::BrowserEnabled() {
  return qgetenv("KESTRUNE_WEB_PANEL") != "off";
}

CExplorer1::CExplorer1(QWidget* parent) : QWidget(parent) {
  // The panel itself is the tab stop and hands the focus on to the page (no
  // focus proxy: Qt would then judge the stop by the page's own widget, which
  // is made late, placed at the end of the window's chain, and must be no
  // stop of its own).
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (BrowserEnabled()) {
    m_view = new QWebEngineView(this);
    // The service's page speaks the window's language; the browser would ask
    // for the system's locale, which need not be the one the window chose.
    m_view->page()->profile()->setHttpAcceptLanguage(
        MessageLanguage() == Language::English ? QStringLiteral("en") : QStringLiteral("zh-CN"));
    layout->addWidget(m_view);
    connect(m_view, &QWebEngineView::loadFinished, this, &CExplorer1::OnLoadFinished);
    Watch(m_view);
  } else {
    auto* placeholder = new QFrame(this);
    placeholder->setFrameShape(QFrame::StyledPanel);
    placeholder->setAutoFillBackground(true);
    layout->addWidget(placeholder);
  }
}

// The view draws the page in child widgets of its own, made when a page
// loads; each one is watched as it arrives, and takes the focus only when
// clicked, so that the panel is the chain's one stop for the page.
void CExplorer1::Watch(QWidget* widget) {
  widget->setFocusPolicy(Qt::ClickFocus);
  widget->installEventFilter(this);
  for (QObject* child : widget->children()) {
    if (child->isWidgetType()) Watch(static_cast<QWidget*>(child));
  }
}

bool CExplorer1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ChildAdded) {
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (child->isWidgetType()) Watch(static_cast<QWidget*>(child));
  } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool plain = (key->modifiers() & ~Qt::ShiftModifier) == Qt::NoModifier;
    if (plain && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
      if (event->type() == QEvent::KeyPress) {
        LeaveByKeyboard(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
      }
      event->accept();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CExplorer1::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (m_view != nullptr && !m_leaving) m_view->setFocus(event->reason());
}

void CExplorer1::LeaveByKeyboard(bool forward) {
  // Qt walks the chain from the focus widget: from the panel's own place in
  // it, not from the page's widget, wherever that was put.
  m_leaving = true;
  setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  m_leaving = false;
  focusNextPrevChild(forward);
}

void CExplorer1::Navigate(const QString& address) {
  m_address = address;
  m_showingNotice = false;
  if (m_view != nullptr) m_view->load(QUrl(address));
}

void CExplorer1::OnLoadFinished(bool ok) {
  if (ok) {
    // The notice itself has loaded, or the page after it.
    m_showingNotice = m_showingNotice && m_view->url().toString() != m_address;
    return;
  }
  if (m_address.isEmpty()) return;
  m_showingNotice = true;
  // The base URL makes the notice's script a same-origin caller of the service.
  const QUrl base = QUrl(m_address).resolved(QUrl(QStringLiteral("/")));
  m_view->setHtml(UnreachableNotice(m_address), base);
}

}  // namespace kestrune
