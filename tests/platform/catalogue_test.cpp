// SPDX-License-Identifier: GPL-3.0-or-later
// Every entry of every message table: an entry for each id, both texts, the
// English text free of Chinese, the Chinese text free of English words, and
// the same placeholders in both. The programs' option tables' --help texts
// are held to the same languages.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "checkd/CheckdCommandMessages.h"
#include "checkd/CheckdMessages.h"
#include "checkd/CheckdOptionTable.h"
#include "cli/CliMessages.h"
#include "cli/CliOptions.h"
#include "options/OptionTable.h"
#include "platform/CoreMessages.h"
#include "platform/Messages.h"

namespace kestrune {
namespace {

struct Table {
  const char* area;
  std::span<const MessageEntry> entries;
  std::size_t ids;  // the area's End
};

// Each area's table; a new area adds its line here.
const Table kTables[] = {
    {"core", kMessageTable<CoreMessage>, static_cast<std::size_t>(CoreMessage::End)},
    {"command line", kMessageTable<CliMessage>, static_cast<std::size_t>(CliMessage::End)},
    {"check service", kMessageTable<CheckdMessage>, static_cast<std::size_t>(CheckdMessage::End)},
    {"check service's command line", kMessageTable<CheckdCommandMessage>,
     static_cast<std::size_t>(CheckdCommandMessage::End)},
};

// The code points of text; nullopt when it is not UTF-8.
std::optional<std::u32string> CodePoints(std::string_view text) {
  std::u32string points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : 4;
    if (lead >= 0xF8 || (lead >= 0x80 && lead < 0xC0) || i + length > text.size()) {
      return std::nullopt;
    }
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next >> 6 != 2) return std::nullopt;
      point = point << 6 | (next & 0x3F);
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// CJK ideographs, the CJK signs and punctuation (、。「」：；) and the
// full-width forms (，！（）).
bool IsChinese(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// The names in braces, "{reason}", in text.
std::multiset<std::string> PlaceholdersIn(std::string_view text) {
  std::multiset<std::string> names;
  for (std::size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) break;
    names.emplace(text.substr(open + 1, close - open - 1));
  }
  return names;
}

using WordSet = std::set<std::string, std::less<>>;

// Words the Chinese texts keep as they are: the program's name, protocol and
// record names, which Chinese writes in Latin letters too.
const WordSet kSameInBothLanguages = {
    "Kestrune", "RDAP", "WHOIS", "DNS", "HTTP", "HTTPS", "URL", "IANA", "TLD", "SOA", "NS",
    // An address family, formats and a signal, named alike in both languages.
    "IPv6", "JSON", "TSV", "SIGHUP", "CSV", "Ctrl-C", "UTF-8",
    // The commands' names, the rows' words and a unit, printed alike in both
    // languages.
    "kestrune-cli", "kestrune-checkd", "free", "unknown", "MiB"};

// The Latin words of a Chinese text: runs of two or more letters (and the
// digits after them), leaving out what is written as the program reads it:
// placeholders, option names ("--max-wait", "patterns="), zone file
// directives ("$ORIGIN"), URL schemes ("http://"), quoted text, syntax in
// brackets ("[rate=R[/BURST]]"), file names and paths ("a.txt",
// "share/kestrune", ".gz"), and the words of `alike`.
std::set<std::string> EnglishWords(std::string_view text, const WordSet& alike = {}) {
  std::set<std::string> words;
  std::size_t i = 0;
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto inWord = [&](char c) {
    return isLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '/';
  };
  while (i < text.size()) {
    if (text[i] == '{' || text[i] == '$' || text.substr(i, 2) == "--") {
      while (i < text.size() && text[i] != '}' && text[i] != ' ') ++i;
      continue;
    }
    if (text[i] == '"') {
      const std::size_t close = text.find('"', i + 1);
      i = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    if (text[i] == '[') {
      for (int depth = 0; i < text.size(); ++i) {
        depth += text[i] == '[' ? 1 : text[i] == ']' ? -1 : 0;
        if (depth == 0) break;
      }
      ++i;
      continue;
    }
    if (!isLetter(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && inWord(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    const bool fileName = (word.find('.') != std::string_view::npos && word.back() != '.') ||
                          word.find('/') != std::string_view::npos || (i > 0 && text[i - 1] == '.');
    const std::string_view after = text.substr(end);
    const bool literal = after.starts_with('=') || after.starts_with("://");
    if (word.size() >= 2 && !fileName && !literal && !kSameInBothLanguages.contains(word) &&
        !alike.contains(word)) {
      words.emplace(word);
    }
    i = end;
  }
  return words;
}

// The words of text between the characters that are not letters.
void AddWords(std::string_view text, WordSet& words) {
  std::string word;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-') {
      word += c;
    } else if (!word.empty()) {
      words.insert(std::exchange(word, {}));
    }
  }
  if (!word.empty()) words.insert(word);
}

// Each text in its own language: UTF-8 both, no Chinese in the English, no
// English words in the Chinese but those of alike.
void ExpectEachInItsLanguage(std::string_view englishText, std::string_view chineseText,
                             const WordSet& alike = {}) {
  const auto english = CodePoints(englishText);
  ASSERT_TRUE(english && CodePoints(chineseText)) << "not UTF-8";
  for (char32_t c : *english) {
    EXPECT_FALSE(IsChinese(c)) << englishText;
  }
  for (const std::string& word : EnglishWords(chineseText, alike)) {
    ADD_FAILURE() << "English word \"" << word << "\" in the Chinese text";
  }
}

TEST(CatalogueTest, EveryIdHasAnEntryInBothLanguages) {
  for (const Table& table : kTables) {
    SCOPED_TRACE(table.area);
    ASSERT_EQ(table.entries.size(), table.ids);
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
      const MessageEntry& entry = table.entries[i];
      SCOPED_TRACE(entry.chinese);
      EXPECT_EQ(entry.id, i);
      EXPECT_FALSE(entry.chinese.empty());
      EXPECT_FALSE(entry.english.empty());
      ExpectEachInItsLanguage(entry.english, entry.chinese);
    }
  }
}

TEST(CatalogueTest, BothTextsHoldTheEntrysPlaceholders) {
  for (const Table& table : kTables) {
    for (const MessageEntry& entry : table.entries) {
      SCOPED_TRACE(std::string(table.area) + ": " + std::string(entry.english));
      std::set<std::string> declared;
      for (const Placeholder& placeholder : entry.args) {
        EXPECT_TRUE(declared.emplace(placeholder.name).second) << "declared twice";
      }
      for (std::string_view text : {entry.chinese, entry.english}) {
        const std::multiset<std::string> used = PlaceholdersIn(text);
        EXPECT_EQ(std::set<std::string>(used.begin(), used.end()), declared) << text;
      }
    }
  }
}

// Each program's --help: every option that has a text has it in both
// languages. The Chinese may name what the program reads as it reads it: the
// options' values ("sequential") and the names of their arguments ("FILE",
// "PORT"), as the labels beside the texts show them.
TEST(CatalogueTest, EveryOptionsHelpIsInBothLanguages) {
  for (const ProgramOptions* program : {&CliProgramOptions(), &CheckdProgramOptions()}) {
    SCOPED_TRACE(program->program);
    WordSet alike;
    for (const OptionDecl& option : program->options) {
      AddWords(option.argument, alike);
      AddWords(option.values, alike);
    }
    for (const OptionDecl& option : program->options) {
      SCOPED_TRACE(option.name);
      const OptionText& help = option.help;
      // An option listed with the one before, or without a text, has none
      // in either language.
      EXPECT_EQ(help.english.empty(), help.chinese.empty()) << help.english << help.chinese;
      ExpectEachInItsLanguage(help.english, help.chinese, alike);
    }
  }
}

}  // namespace
}  // namespace kestrune
