// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Language.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/CoreMessages.h"

namespace kestrune {
namespace {

TEST(LanguageTest, LocaleChoosesTheLanguage) {
  const std::pair<const char*, Language> cases[] = {
      {"", Language::Chinese},
      {"C", Language::Chinese},
      {"POSIX", Language::Chinese},
      {"C.UTF-8", Language::Chinese},
      {"zh_CN.UTF-8", Language::Chinese},
      {"zh_TW", Language::Chinese},
      {"en_US.UTF-8", Language::English},
      {"en_GB", Language::English},
      {"de_DE.UTF-8", Language::English},
      {"Chinese", Language::English},
  };
  for (const auto& [locale, language] : cases) {
    EXPECT_EQ(LanguageOfLocale(locale), language) << locale;
  }
}

TEST(LanguageTest, FirstLocaleVariableSetWins) {
  struct Case {
    std::map<std::string, std::string> env;
    Language language;
  };
  const Case cases[] = {
      {{}, Language::Chinese},
      {{{"LANG", "en_US.UTF-8"}}, Language::English},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, Language::Chinese},
      {{{"LC_MESSAGES", "en_US.UTF-8"}, {"LC_ALL", "C"}}, Language::Chinese},
      {{{"LC_ALL", ""}, {"LANG", "en_GB.UTF-8"}}, Language::English},
  };
  for (const Case& c : cases) {
    const Language language = LanguageFromEnvironment([&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(language, c.language) << c.env.size();
  }
}

TEST(LanguageTest, AMessageThatEndsInTheSystemsReasonKeepsIt) {
  EXPECT_EQ(Text(Language::English, CoreMessage::SaveFailed, "Permission denied"),
            "Not saved because: Permission denied");
  EXPECT_EQ(Text(Language::Chinese, CoreMessage::SaveFailed, "Permission denied"),
            "保存失败因为:Permission denied");
  EXPECT_EQ(Text(Language::English, CoreMessage::SearchFailed, "bad_alloc"),
            "The search failed and has ended: bad_alloc");
  // A reason that holds a placeholder's name is put in as it is.
  EXPECT_EQ(Text(Language::Chinese, CoreMessage::SearchFailed, std::string("{reason}")),
            "搜索出错,已结束: {reason}");
}

TEST(LanguageTest, TheProcesssLanguagePicksTheText) {
  const std::pair<Language, const char*> cases[] = {
      {Language::Chinese, "线程数大于12,无法运行啊！"},
      {Language::English, "The thread count is more than 12, so nothing can run!"},
  };
  for (const auto& [language, text] : cases) {
    SetMessageLanguage(language);
    EXPECT_EQ(Text(CoreMessage::TooManyThreads, std::int64_t{12}), text);
  }
  SetMessageLanguage(Language::Chinese);
}

}  // namespace
}  // namespace kestrune
