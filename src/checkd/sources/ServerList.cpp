// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/ServerList.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "checkd/CheckdMessages.h"

namespace kestrune {

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    std::size_t end = at;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    if (end > at) words.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

bool ValidTld(std::string_view tld) {
  if (tld.empty() || tld.size() > 253 || tld.front() == '.' || tld.back() == '.') return false;
  for (char c : tld) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  }
  return true;
}

bool ReadServerLines(std::string_view text, std::string* error, const ServerLineParser& parse) {
  int lineNumber = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    const std::vector<std::string> words = SplitWords(line.substr(0, line.find('#')));
    if (words.empty()) continue;
    std::string why;
    if (!parse(words, why)) {
      *error = ServiceText(CheckdMessage::AtLine, lineNumber, why);
      return false;
    }
  }
  return true;
}

bool ReadTextFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = ServiceText(CheckdMessage::CannotReadFile, path);
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

bool ParseTldList(std::string_view text, std::vector<std::string>& tlds, std::string& why) {
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string tld = LowerAscii(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (!tld.empty() && tld.front() == '.') tld.erase(0, 1);
    if (!ValidTld(tld)) {
      why = ServiceText(CheckdMessage::BadTld, tld);
      return false;
    }
    tlds.push_back(std::move(tld));
  }
  return true;
}

}  // namespace kestrune
