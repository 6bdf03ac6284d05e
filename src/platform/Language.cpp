#include "platform/Language.h"

#include <atomic>
#include <cstdlib>
#include <iterator>

namespace kestrune {
namespace {

std::atomic<Language> g_language{Language::Chinese};

struct Translation {
  std::string_view chinese;
  std::string_view english;
};

// Every message the core shows, with its English text.
constexpr Translation kMessages[] = {
    {"线程数小于等于0,无法运行啊！", "The thread count is 0 or less, so nothing can run!"},
    {"重复次数大于等于8,无法运行啊！", "The repeat count is 8 or more, so nothing can run!"},
    {"无法创建线程,无法运行啊！", "No thread could be created, so nothing can run!"},
    {"候选域名数量超出范围,无法运行啊！",
     "There are too many candidate names to count, so nothing can run!"},
    {"无法创建线程,搜索已结束！", "No thread could be created; the search has ended!"},
    {"文字无法转换为代码页936,无法运行啊！",
     "Some text cannot be written in code page 936, so nothing can run!"},
    {"没有自定义字符!", "There are no custom characters!"},
    {"位数太大,无法运行啊！", "The name length is too large, so nothing can run!"},
    {"保存失败因为:文件存在了 o(∩_∩)o !", "Not saved because the file exists o(∩_∩)o !"},
};
// Messages that end in a reason of the system's, which stays as it is.
constexpr Translation kPrefixes[] = {
    {"保存失败因为:", "Not saved because: "},
    {"搜索出错,已结束: ", "The search failed and has ended: "},
};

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

std::string MessageText(const std::string& chinese, Language language) {
  if (language == Language::Chinese) return chinese;
  for (const Translation& message : kMessages) {
    if (chinese == message.chinese) return std::string(message.english);
  }
  for (const Translation& prefix : kPrefixes) {
    if (std::string_view(chinese).substr(0, prefix.chinese.size()) == prefix.chinese) {
      return std::string(prefix.english) + chinese.substr(prefix.chinese.size());
    }
  }
  return chinese;
}

std::string MessageText(const std::string& chinese) {
  return MessageText(chinese, MessageLanguage());
}

}  // namespace kestrune
