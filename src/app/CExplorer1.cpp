#include "app/CExplorer1.h"

#include <QFrame>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace kestrune {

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
  } else {
    auto* placeholder = new QFrame(this);
    placeholder->setFrameShape(QFrame::StyledPanel);
    placeholder->setAutoFillBackground(true);
    layout->addWidget(placeholder);
  }
}

void CExplorer1::Navigate(const QString& address) {
  m_address = address;
  if (m_view != nullptr) m_view->load(QUrl(address));
}

}  // namespace kestrune
