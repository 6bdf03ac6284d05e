// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CKestruneApp.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "app/CKestruneDlg.h"
#include "app/Language.h"
#include "generators/DefaultSyllableList.h"

namespace kestrune {
namespace {

// Qt's own options, which QApplication takes out of the arguments itself;
// those that take a value take the next argument (or "=VALUE").
struct QtOption {
  std::string_view name;  // without the leading dash
  bool value;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true},
    {"session", true},       {"display", true},
    {"geometry", true},      {"style", true},
    {"stylesheet", true},    {"reverse", false},
    {"widgetcount", false},  {"nograb", false},
    {"dograb", false},       {"sync", false},
};

const QtOption* FindQtOption(std::string_view word) {
  // Qt reads "-platform" and "--platform" alike.
  if (word.size() < 2 || word[0] != '-') return nullptr;
  word.remove_prefix(word[1] == '-' ? 2 : 1);
  for (const QtOption& option : kQtOptions) {
    if (word == option.name) return &option;
  }
  return nullptr;
}

int UsageError(std::ostream& err, Language language, const std::string& message) {
  err << "kestrune: " << message << "\n"
      << "kestrune: " << Text(language, WindowCommandMessage::TryHelp) << std::endl;
  return 2;
}

}  // namespace

std::optional<int> ReadWindowCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                         std::ostream& err, Language language) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "-h" || word == "--help") {
      out << Text(language, WindowCommandMessage::Help) << std::flush;
      return 0;
    }
    if (word == "-V" || word == "--version") {
      out << "kestrune 1.0.0" << std::endl;
      return 0;
    }
    // What follows goes to the browser engine of the web panel.
    if (word == "--webEngineArgs") break;
    const std::string_view name = std::string_view(word).substr(0, word.find('='));
    if (const QtOption* option = FindQtOption(name)) {
      if (option->value && name.size() == word.size() && ++i >= args.size()) {
        return UsageError(err, language, Text(language, WindowCommandMessage::NeedsValue, word));
      }
      continue;
    }
    return UsageError(err, language, Text(language, WindowCommandMessage::UnknownArgument, word));
  }
  return std::nullopt;
}

int WindowMain(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const std::optional<int> done =
          ReadWindowCommandLine(args, std::cout, std::cerr, LanguageFromEnvironment())) {
    return *done;
  }
  CKestruneApp app(argc, argv);
  EndProcess(app.Run());
}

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
