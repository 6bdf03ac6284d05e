// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application: the process-wide editor texts, the Qt application object
// and the one main window. Run shows the window and returns when it closes;
// the caller then ends the process with EndProcess.

#include <QApplication>

#include "app/Editors.h"

namespace kestrune {

class CKestruneDlg;

class CKestruneApp : public QApplication {
  Q_OBJECT
 public:
  // Sets up what the web panel needs before the Qt application exists. The
  // application name is the executable's name ("kestrune"), the caption of
  // the window's message boxes.
  CKestruneApp(int& argc, char** argv);

  // Builds the main window, shows it and runs until it closes. The window is
  // not destroyed: search threads may still be using it (see EndProcess).
  int Run();

  SavedEditorTexts& EditorTexts() { return m_texts; }
  CKestruneDlg* Window() const { return m_window; }

 private:
  static int& BeforeQt(int& argc);

  // The editors' confirmed texts; they outlive the window.
  SavedEditorTexts m_texts;
  CKestruneDlg* m_window = nullptr;
};

// Flushes stdout and stderr and ends the process at once with code.
[[noreturn]] void EndProcess(int code);

}  // namespace kestrune
