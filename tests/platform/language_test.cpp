#include "platform/Language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "export/SavedList.h"
#include "generators/Jobs.h"
#include "search/JobController.h"
#include "search/SearchSession.h"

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

bool HasChinese(const std::string& text) {
  // Every CJK ideograph and full-width sign is three or more bytes in UTF-8
  // with a lead byte of 0xE3 or above.
  for (unsigned char c : text) {
    if (c >= 0xE3) return true;
  }
  return false;
}

TEST(LanguageTest, EveryMessageOfTheCoreHasItsEnglishText) {
  const std::string messages[] = {
      kThreadCountMessage,   kRepeatCountMessage,    kNoThreadMessage,
      kCountTooLargeMessage, kWorkerThreadMessage,   kNoCustomCharsetMessage,
      kNameLengthMessage,    kTextConversionMessage, "保存失败因为:文件存在了 o(∩_∩)o !"};
  for (const std::string& message : messages) {
    EXPECT_EQ(MessageText(message, Language::Chinese), message);
    const std::string english = MessageText(message, Language::English);
    EXPECT_NE(english, message);
    EXPECT_FALSE(HasChinese(english)) << english;
  }
  // The system's reason stays as it is.
  EXPECT_EQ(MessageText("保存失败因为:Permission denied", Language::English),
            "Not saved because: Permission denied");
  EXPECT_EQ(MessageText(std::string(kSearchFailedMessage) + "bad_alloc", Language::English),
            "The search failed and has ended: bad_alloc");
  EXPECT_EQ(MessageText("not a message", Language::English), "not a message");
}

}  // namespace
}  // namespace kestrune
