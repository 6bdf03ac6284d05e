// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/DomainTypeSets.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>

#include "checkd/names/NameRules.h"
#include "checkd/names/PublicSuffix.h"
#include "cli/CliMessages.h"
#include "platform/CodePage.h"

namespace kestrune {
namespace {

// Kept short on purpose; the README says how each was chosen, and a test
// holds every member to the TLD list and the Public Suffix List.
const std::array<TypeSet, 4> kBuiltInSets = {{
    {"popular", "com,net,org,io,co,ai"},
    {"cn", "cn,com.cn,net.cn,org.cn"},
    {"tech", "io,ai,dev,app,tech"},
    {"cheap", "xyz,top,site,online,fun"},
}};

constexpr std::size_t kMaxLabelBytes = 63;
constexpr std::size_t kMaxTypeBytes = 253;
constexpr std::size_t kMaxSetNameBytes = 64;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The items of a -t value or a set's definition: split at ",", the
// full-width comma and "|", as the window splits its field.
std::vector<std::string_view> SplitItems(std::string_view text) {
  constexpr std::string_view kFullWidthComma = "\xEF\xBC\x8C";
  std::vector<std::string_view> items;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size();) {
    std::size_t width = 0;
    if (i == text.size() || text[i] == ',' || text[i] == '|') {
      width = 1;
    } else if (text.substr(i, kFullWidthComma.size()) == kFullWidthComma) {
      width = kFullWidthComma.size();
    }
    if (width == 0) {
      ++i;
      continue;
    }
    items.push_back(text.substr(start, i - start));
    i += width;
    start = i;
  }
  return items;
}

bool ValidLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool ValidSetName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxSetNameBytes &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

std::string Joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// How deep sets may name sets, and how many types one -t may come to: far
// beyond any real use, and far below what would exhaust the stack or the
// memory.
constexpr std::size_t kMaxSetDepth = 64;
constexpr std::size_t kMaxTypes = 5000;

}  // namespace

std::optional<std::string> NotUtf8Problem(std::string_view text) {
  std::string shown;
  bool bad = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceAt(text, i);
    if (length == 0) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(text[i]);
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
      bad = true;
      ++i;
      continue;
    }
    shown.append(text, i, length);
    i += length;
  }
  if (!bad) return std::nullopt;
  return Text(CliMessage::NotUtf8, shown);
}

std::span<const TypeSet> BuiltInTypeSets() {
  return kBuiltInSets;
}

bool KnownDomainType(std::string_view type) {
  if (type.empty()) return false;
  const NameCheck check = NormaliseUtf8Name("kestrune." + std::string(type));
  return check.valid && CheckRegistrable(check.name).registrable;
}

std::vector<std::string> SimilarDomainTypes(std::string_view type) {
  constexpr std::size_t kMost = 3;
  constexpr std::string_view kCharacters = "abcdefghijklmnopqrstuvwxyz0123456789-";
  std::vector<std::string> similar;
  const auto consider = [&](std::string candidate) {
    if (similar.size() >= kMost || candidate.empty() || candidate == type) return;
    if (std::find(similar.begin(), similar.end(), candidate) != similar.end()) return;
    if (KnownDomainType(candidate)) similar.push_back(std::move(candidate));
  };
  const std::string typed(type);
  // The likeliest slips first: two letters swapped, one too many, one
  // wrong, one missing.
  for (std::size_t i = 0; i + 1 < typed.size(); ++i) {
    std::string swapped = typed;
    std::swap(swapped[i], swapped[i + 1]);
    consider(swapped);
  }
  for (std::size_t i = 0; i < typed.size(); ++i) consider(typed.substr(0, i) + typed.substr(i + 1));
  for (std::size_t i = 0; i < typed.size(); ++i) {
    for (const char c : kCharacters) {
      std::string changed = typed;
      changed[i] = c;
      consider(changed);
    }
  }
  for (std::size_t i = 0; i <= typed.size(); ++i) {
    for (const char c : kCharacters) consider(typed.substr(0, i) + c + typed.substr(i));
  }
  return similar;
}

std::string NormaliseDomainType(std::string_view typeUtf8) {
  std::string_view type = TrimBlanks(typeUtf8);
  if (!type.empty() && type.front() == '.') type.remove_prefix(1);
  const std::string lower = LowerAscii(type);
  if (lower.empty() || lower.size() > kMaxTypeBytes) return {};
  for (std::size_t start = 0;;) {
    const std::size_t dot = lower.find('.', start);
    const std::string_view label =
        std::string_view(lower).substr(start, dot == std::string::npos ? dot : dot - start);
    if (!ValidLabel(label)) return {};
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return lower;
}

TypeSetTable::TypeSetTable(const std::vector<std::pair<std::string, std::string>>& entries,
                           std::string file)
    : m_file(std::move(file)) {
  // The user's sets in file order, each name at its first place with its
  // last definition; a built-in set of the same name gives way to it.
  std::vector<Entry> users;
  std::unordered_map<std::string, std::size_t> userAt;
  for (const auto& [key, value] : entries) {
    // An invalid name is kept as written so that its use names it.
    std::string name = LowerAscii(TrimBlanks(key));
    if (const auto it = userAt.find(name); it != userAt.end()) {
      users[it->second].set.types = value;
      continue;
    }
    userAt.emplace(name, users.size());
    users.push_back({{std::move(name), value}, true});
  }
  for (const TypeSet& set : kBuiltInSets) {
    if (!userAt.contains(set.name)) m_sets.push_back({set, false});
  }
  for (Entry& entry : users) m_sets.push_back(std::move(entry));
  for (std::size_t i = 0; i < m_sets.size(); ++i) m_index.emplace(m_sets[i].set.name, i);
}

const TypeSetTable::Entry* TypeSetTable::Find(std::string_view name) const {
  const auto it = m_index.find(std::string(name));
  return it == m_index.end() ? nullptr : &m_sets[it->second];
}

std::optional<std::vector<std::string>> TypeSetTable::Expand(std::string_view types,
                                                             std::string* problem) const {
  std::vector<std::string> chain;
  return ExpandInto(types, chain, problem);
}

// chain: the sets being expanded, outermost first; a set met again while
// it is in the chain includes itself. A set expanded once is remembered, so
// sets that name each other many times over are still expanded once each.
std::optional<std::vector<std::string>> TypeSetTable::ExpandInto(std::string_view types,
                                                                 std::vector<std::string>& chain,
                                                                 std::string* problem) const {
  // A problem inside a user's set names the set and its file.
  const auto fail = [&](std::string message) {
    const Entry* inner = chain.empty() ? nullptr : Find(chain.back());
    *problem = inner && inner->user
                   ? Text(CliMessage::TypeSetProblem, m_file, "@" + chain.back(), message)
                   : std::move(message);
    return std::nullopt;
  };
  std::vector<std::string> result;
  std::set<std::string, std::less<>> seen;
  const auto add = [&](const std::string& type) {
    if (seen.insert(type).second) result.push_back(type);
  };
  if (auto notUtf8 = NotUtf8Problem(types)) return fail(std::move(*notUtf8));
  for (const std::string_view raw : SplitItems(types)) {
    const std::string_view item = TrimBlanks(raw);
    if (item.empty()) return fail(Text(CliMessage::TypeEmpty, std::string(types)));
    if (item.front() != '@') {
      const std::string type = NormaliseDomainType(item);
      if (type.empty()) return fail(Text(CliMessage::TypeNotValid, std::string(item)));
      add(type);
      if (result.size() > kMaxTypes) {
        return fail(Text(CliMessage::TypeSetTooLarge, kMaxTypes, std::string(types.substr(0, 60))));
      }
      continue;
    }
    const std::string name = LowerAscii(TrimBlanks(item.substr(1)));
    const Entry* entry = Find(name);
    if (entry == nullptr) return fail(Text(CliMessage::TypeSetUnknown, name));
    if (!ValidSetName(name)) {
      // Only the settings file can define such a name.
      *problem =
          Text(CliMessage::TypeSetProblem, m_file, name, Text(CliMessage::TypeSetName, name));
      return std::nullopt;
    }
    if (std::find(chain.begin(), chain.end(), name) != chain.end()) {
      std::vector<std::string> shown;
      for (const std::string& link : chain) shown.push_back("@" + link);
      shown.push_back("@" + name);
      return fail(Text(CliMessage::TypeSetLoop, name, Joined(shown, ", ")));
    }
    auto known = m_expanded.find(name);
    if (known == m_expanded.end()) {
      if (chain.size() >= kMaxSetDepth) {
        return fail(Text(CliMessage::TypeSetTooDeep, name, kMaxSetDepth));
      }
      chain.push_back(name);
      auto inner = ExpandInto(entry->set.types, chain, problem);
      chain.pop_back();
      if (!inner) return std::nullopt;
      known = m_expanded.emplace(name, std::move(*inner)).first;
    }
    for (const std::string& type : known->second) add(type);
    if (result.size() > kMaxTypes) {
      return fail(Text(CliMessage::TypeSetTooLarge, kMaxTypes, std::string(types.substr(0, 60))));
    }
  }
  return result;
}

std::string TypeSetTable::Listing(std::vector<std::string>* problems) const {
  std::string text;
  for (const Entry& entry : m_sets) {
    std::string problem;
    const auto types = Expand("@" + entry.set.name, &problem);
    if (!types) {
      problems->push_back(problem);
      continue;
    }
    text += "@" + entry.set.name + "\t" + Joined(*types, ",") + "\n";
  }
  return text;
}

}  // namespace kestrune
