#include "app/CExplorer1.h"

#include <QFrame>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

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
             "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><style>"
             "html,body{margin:0;overflow:hidden}"
             "body{font:13px/1.5 \"Noto Sans CJK SC\",\"Microsoft YaHei\",sans-serif;"
             "color:#1f2933;background:#f5f7fa;padding:10px 12px}"
             "b{color:#c62828}small{color:#627d98}</style></head><body>"
             "<b>无法连接检查服务</b><br>"
             "请确认 kestrune-checkd 正在运行。连接恢复后这里会自动显示服务状态。<br>"
             "<small>%1</small>"
             "<script>setInterval(function(){fetch('%2',{cache:'no-store'})"
             ".then(function(){location.href='%2';}).catch(function(){});},3000);</script>"
             "</body></html>")
      .arg(escaped, quoted);
}

}  // namespace

bool CExplorer1::BrowserEnabled() {
  return qgetenv("KESTRUNE_WEB_PANEL") != "off";
}

CExplorer1::CExplorer1(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (BrowserEnabled()) {
    m_view = new QWebEngineView(this);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
    connect(m_view, &QWebEngineView::loadFinished, this, &CExplorer1::OnLoadFinished);
  } else {
    auto* placeholder = new QFrame(this);
    placeholder->setFrameShape(QFrame::StyledPanel);
    placeholder->setAutoFillBackground(true);
    layout->addWidget(placeholder);
  }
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
