// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/names/PublicSuffix.h"

#include <idn2.h>

#include <functional>
#include <unordered_set>
#include <vector>

#include "checkd/names/NameRules.h"

namespace kestrune {

// The ICANN section of the Public Suffix List, built into the program.
std::string_view BundledPublicSuffixList();

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The three kinds of rule, each held as the suffix it names, in A-labels.
struct SuffixRules {
  TextSet normal;     // "co.uk"
  TextSet wildcard;   // "*.ck" as "ck": every label under it is a public suffix
  TextSet exception;  // "!www.ck" as "www.ck": registrable after all, under "ck"
};

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The list writes internationalised rules in U-labels ("公司.cn"); the names
// we look up are A-labels, converted the way the name rules convert a query,
// so both sides agree on every label.
bool ToALabels(std::string_view rule, std::string& out) {
  if (IsAscii(rule)) {
    out.assign(rule);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return true;
  }
  const std::string text(rule);
  uint8_t* converted = nullptr;
  if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(text.c_str()), &converted, IDN2_NFC_INPUT) !=
      IDN2_OK) {
    return false;
  }
  out.assign(reinterpret_cast<const char*>(converted));
  idn2_free(converted);
  return true;
}

SuffixRules Load(std::string_view text) {
  SuffixRules rules;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A rule is the line up to its first blank; "//" starts a comment line.
    line = line.substr(0, line.find_first_of(" \t\r"));
    if (line.empty() || line.substr(0, 2) == "//") continue;
    TextSet* set = &rules.normal;
    if (line.front() == '!') {
      set = &rules.exception;
      line.remove_prefix(1);
    } else if (line.substr(0, 2) == "*.") {
      set = &rules.wildcard;
      line.remove_prefix(2);
    }
    // A "*" anywhere else is not a form the list uses; a name cannot match it.
    if (line.empty() || line.find('*') != std::string_view::npos) continue;
    // A rule whose labels do not convert names no label a query can hold:
    // the name rules refuse such a label first.
    std::string suffix;
    if (!ToALabels(line, suffix)) continue;
    set->insert(std::move(suffix));
  }
  return rules;
}

const SuffixRules& Rules() {
  static const SuffixRules rules = Load(BundledPublicSuffixList());
  return rules;
}

}  // namespace

std::string_view PublicSuffixOf(std::string_view name) {
  const SuffixRules& rules = Rules();
  // Where each label starts: tails[i] is the name without its first i labels.
  std::vector<std::string_view> tails;
  for (std::size_t start = 0;;) {
    tails.push_back(name.substr(start));
    const std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // An exception prevails over every other rule: its suffix is the rule less
  // its first label.
  for (std::size_t i = 0; i + 1 < tails.size(); ++i) {
    if (rules.exception.find(tails[i]) != rules.exception.end()) return tails[i + 1];
  }
  // Otherwise the rule of the most labels, the longest tail, wins.
  for (std::size_t i = 0; i < tails.size(); ++i) {
    if (rules.normal.find(tails[i]) != rules.normal.end()) return tails[i];
    if (i + 1 < tails.size() && rules.wildcard.find(tails[i + 1]) != rules.wildcard.end()) {
      return tails[i];
    }
  }
  // No rule: the TLD alone is the suffix.
  return tails.back();
}

RegistrableCheck CheckRegistrable(std::string_view name) {
  RegistrableCheck check;
  // .arpa holds the reverse-lookup and protocol names of the internet's own
  // infrastructure; no one registers below it, whatever its depth.
  if (TldOf(name) == "arpa") {
    check.rule = "nothing under .arpa can be registered";
    return check;
  }
  const std::string_view suffix = PublicSuffixOf(name);
  if (suffix.size() == name.size()) {
    check.rule = "it is a public suffix, under which names are registered";
    return check;
  }
  // The registrable part: the suffix and the one label before it.
  const std::size_t dot = name.size() - suffix.size() - 1;
  const std::size_t before = name.rfind('.', dot - 1);
  if (before == std::string_view::npos) {
    check.registrable = true;
    return check;
  }
  check.rule = "it is under " + std::string(name.substr(before + 1)) +
               ", which is the name that can be registered";
  return check;
}

}  // namespace kestrune
