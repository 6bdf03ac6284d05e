// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Language.h"

#include <atomic>
#include <cstdlib>

namespace kestrune {
namespace {

std::atomic<Language> g_language{Language::Chinese};

}  // namespace

Language LanguageOfLocale(std::string_view locale) {
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.substr(0, 2) == "C." ||
      locale.substr(0, 2) == "zh") {
    return Language::Chinese;
  }
  return Language::English;
}

Language LanguageFromEnvironment(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = env(name);
    if (value != nullptr && *value != '\0') return LanguageOfLocale(value);
  }
  return Language::Chinese;
}

Language LanguageFromEnvironment() {
  return LanguageFromEnvironment([](const char* name) { return std::getenv(name); });
}

void SetMessageLanguage(Language language) {
  g_language.store(language);
}

Language MessageLanguage() {
  return g_language.load();
}

}  // namespace kestrune
