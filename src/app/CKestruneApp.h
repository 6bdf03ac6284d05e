// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application: the process-wide editor texts, the Qt application object
// and the one main window. Run shows the window and returns when it closes;
// the caller then ends the process with EndProcess.

#include <QApplication>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/Editors.h"
#include "platform/Messages.h"

namespace kestrune {

// What the window says on its command line, before any window exists.
enum class WindowCommandMessage { Help, UnknownArgument, NeedsValue, TryHelp, End };

inline constexpr MessageEntry kWindowCommandMessages[] = {
    {WindowCommandMessage::Help,
     "用法: kestrune [-h|--help] [-V|--version]\n"
     "\n"
     "打开 Kestrune 的窗口: 描述一族候选域名，再向检查服务(默认是\n"
     "127.0.0.1:8210 上的 kestrune-checkd)询问哪些已经注册。窗口不接受其他\n"
     "参数；图形库自己的选项(-platform、-style 等)照常有效。检查服务的地址\n"
     "来自 $XDG_CONFIG_HOME/kestrune/kestrune.conf，或者环境变量\n"
     "KESTRUNE_CHECK_HOST 和 KESTRUNE_WEB_HOST。\n"
     "\n"
     "  -h, --help     显示这段说明\n"
     "  -V, --version  显示版本\n",
     "usage: kestrune [-h|--help] [-V|--version]\n"
     "\n"
     "Opens the Kestrune window: describe a family of candidate domain names and\n"
     "ask a check service (by default kestrune-checkd on 127.0.0.1:8210) which of\n"
     "them are registered. The window takes no other arguments; Qt's own options\n"
     "(-platform, -style, ...) work as usual. The service's address comes from\n"
     "$XDG_CONFIG_HOME/kestrune/kestrune.conf, or from the environment variables\n"
     "KESTRUNE_CHECK_HOST and KESTRUNE_WEB_HOST.\n"
     "\n"
     "  -h, --help     show this text\n"
     "  -V, --version  show the version\n"},
    {WindowCommandMessage::UnknownArgument,
     "未知的参数 \"{argument}\"",
     "unknown argument \"{argument}\"",
     {{"argument", ArgKind::Text}}},
    {WindowCommandMessage::NeedsValue,
     "{option} 需要一个值",
     "{option} needs a value",
     {{"option", ArgKind::Text}}},
    {WindowCommandMessage::TryHelp, "用 'kestrune --help' 查看更多说明",
     "try 'kestrune --help' for more information"},
};

template <>
inline constexpr std::span<const MessageEntry> kMessageTable<WindowCommandMessage> =
    kWindowCommandMessages;
static_assert(TableInIdOrder(kWindowCommandMessages, WindowCommandMessage::End));

// The window's command line, args without the program's name, read before
// any Qt object exists: --help and --version answer without a display. The
// exit code when the program ends here (0 after --help or --version, 2 after
// a usage error, which err is told in language); nothing when the window is
// to open. Qt's own options (-platform, -style, ...) are left for Qt.
std::optional<int> ReadWindowCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                         std::ostream& err, Language language);

// The program: its command line, then the window until it closes. Returns
// only when the command line ends the program; otherwise the process ends
// with the window (EndProcess).
int WindowMain(int argc, char** argv);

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
