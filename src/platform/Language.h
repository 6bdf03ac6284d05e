// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one language a run of Kestrune speaks: Chinese, the language its texts
// are written in, or English. Chosen from the locale the way the C library
// reads it (LC_ALL, then LC_MESSAGES, then LANG; the first one set): Chinese
// for zh_* and for a locale without a language (unset, "C", "POSIX"), English
// for every other language (en_*, and languages there is no translation for).
//
// The process's language picks the text of each message of the catalogue
// (platform/Messages.h). It is set once at start-up (the window's and the
// command line's main) before any thread reads it.

#include <string>
#include <string_view>

#include "platform/Environment.h"

namespace kestrune {

enum class Language { Chinese, English };

Language LanguageOfLocale(std::string_view locale);
Language LanguageFromEnvironment(const EnvLookup& env);
Language LanguageFromEnvironment();

void SetMessageLanguage(Language language);
Language MessageLanguage();

}  // namespace kestrune
