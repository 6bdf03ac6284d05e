#pragma once

// The one language a run of Kestrune speaks: Chinese, the language its texts
// are written in, or English. Chosen from the locale the way the C library
// reads it (LC_ALL, then LC_MESSAGES, then LANG; the first one set): Chinese
// for zh_* and for a locale without a language (unset, "C", "POSIX"), English
// for every other language (en_*, and languages there is no translation for).
//
// The core's messages are written in Chinese; MessageText gives the text for
// the process's language. The language is set once at start-up (the window's
// and the command line's main) before any thread reads it.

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

// A message of the core in the process's language. Texts it does not know
// come back unchanged; a message that ends in the system's reason (after
// "保存失败因为:" or "搜索出错,已结束: ") keeps that reason.
std::string MessageText(const std::string& chinese);
std::string MessageText(const std::string& chinese, Language language);

}  // namespace kestrune
