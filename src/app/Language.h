// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window speaks one language (see platform/Language.h). Its texts are
// written in Chinese; for Chinese it loads Qt's own Chinese translations, so
// that the standard dialogs and buttons match, and for English the window's
// English translation, built into the program. Window's thread, before the
// first window is made.

#include "platform/Language.h"

class QApplication;

namespace kestrune {

// Makes language the language of app and of the core's messages: installs its
// translations (owned by app) and gives every window, the standard dialogs
// included, a font that holds the Chinese texts. Returns false when a
// translation could not be loaded; the texts it would have changed stay as
// written.
bool UseLanguage(QApplication& app, Language language);

}  // namespace kestrune
