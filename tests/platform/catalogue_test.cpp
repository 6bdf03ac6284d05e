// Every entry of every message table: an entry for each id, both texts, the
// English text free of Chinese, the Chinese text free of English words, and
// the same placeholders in both.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "checkd/CheckdCommandMessages.h"
#include "checkd/CheckdMessages.h"
#include "cli/CliMessages.h"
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

// Words the Chinese texts keep as they are: the program's name, protocol and
// record names, which Chinese writes in Latin letters too.
const std::set<std::string, std::less<>> kSameInBothLanguages = {
    "Kestrune", "RDAP", "WHOIS", "DNS", "HTTP", "HTTPS", "URL", "IANA", "TLD", "SOA", "NS",
    // The commands' names, the rows' "unknown" and a unit, printed alike in
    // both languages.
    "kestrune-cli", "kestrune-checkd", "unknown", "MiB"};

// The Latin words of a Chinese text: runs of two or more letters, leaving
// out what is written as the program reads it: placeholders, option names
// ("--max-wait", "patterns="), zone file directives ("$ORIGIN"), URL schemes
// ("http://"), quoted text and file names ("a.txt").
std::set<std::string> EnglishWords(std::string_view text) {
  std::set<std::string> words;
  std::size_t i = 0;
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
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
    if (!isLetter(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (isLetter(text[end]) || text[end] == '.' || text[end] == '-')) {
      ++end;
    }
    const std::string_view word = text.substr(i, end - i);
    const bool fileName = word.find('.') != std::string_view::npos && word.back() != '.';
    const std::string_view after = text.substr(end);
    const bool literal = after.starts_with('=') || after.starts_with("://");
    if (word.size() >= 2 && !fileName && !literal && !kSameInBothLanguages.contains(word)) {
      words.emplace(word);
    }
    i = end;
  }
  return words;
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

      const auto english = CodePoints(entry.english);
      ASSERT_TRUE(english && CodePoints(entry.chinese)) << "not UTF-8";
      for (char32_t c : *english) {
        EXPECT_FALSE(IsChinese(c)) << entry.english;
      }
      for (const std::string& word : EnglishWords(entry.chinese)) {
        ADD_FAILURE() << "English word \"" << word << "\" in the Chinese text";
      }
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

}  // namespace
}  // namespace kestrune
