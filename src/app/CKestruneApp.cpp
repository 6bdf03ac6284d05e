// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CKestruneApp.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/CKestruneDlg.h"
#include "app/Language.h"
#include "generators/DefaultSyllableList.h"

namespace kestrune {

int& CKestruneApp::BeforeQt(int& argc) {
  // The browser engine refuses to start its sandbox as root.
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  // The web panel shares OpenGL contexts with the window; Qt needs this set
  // before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  return argc;
}

CKestruneApp::CKestruneApp(int& argc, char** argv) : QApplication(BeforeQt(argc), argv) {
  UseLanguage(*this, LanguageFromEnvironment());
  m_texts.syllables = QString::fromUtf8(DefaultSyllableList);
  setQuitOnLastWindowClosed(false);
}

int CKestruneApp::Run() {
  m_window = new CKestruneDlg(m_texts);
  connect(m_window, &QDialog::finished, this, [] { QCoreApplication::quit(); });
  m_window->show();
  return exec();
}

void EndProcess(int code) {
  // Closing the window does not stop or wait for searches: job and worker
  // threads may still be checking names. They keep what they use alive, so
  // nothing here depends on their end; the process simply ends at once
  // without running destructors, and the threads end with it. Nothing is
  // lost: no file is open.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace kestrune
