// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/Reserved.h"

#include <fstream>

#include "checkd/CheckdMessages.h"
#include "checkd/names/NameRules.h"

namespace kestrune {
namespace {

// The special-use TLDs: any name below them is reserved.
constexpr std::string_view kSpecialUseTlds[] = {"example", "invalid", "localhost",
                                                "test",    "local",   "onion"};
// Second-level labels a gTLD registry keeps for documentation and its own
// services; applied under every TLD, where they are taken in any case.
constexpr std::string_view kHeldBackLabels[] = {"example", "nic", "whois", "www"};

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

Reserved::Reserved(bool heldBackLabels) : m_heldBack(heldBackLabels) {}

bool Reserved::LoadFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error) *error = ServiceText(CheckdMessage::ReservedCannotOpen, path);
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    std::string_view entry = line;
    if (const std::size_t hash = entry.find('#'); hash != std::string_view::npos) {
      entry = entry.substr(0, hash);
    }
    entry = Trim(entry);
    if (entry.empty()) continue;
    const bool label = entry.find('.') == std::string_view::npos;
    // A label is checked as a name under a TLD that certainly exists.
    const NameCheck check =
        NormaliseUtf8Name(label ? std::string(entry) + ".com" : std::string(entry));
    if (!check.valid) {
      if (error) {
        *error = ServiceText(CheckdMessage::ReservedInvalidEntry, path, number, entry, check.rule);
      }
      return false;
    }
    if (label) {
      m_labels.insert(check.name.substr(0, check.name.size() - 4));
    } else {
      m_names.insert(check.name);
    }
  }
  if (file.bad()) {
    if (error) *error = ServiceText(CheckdMessage::ReservedCannotRead, path);
    return false;
  }
  return true;
}

std::optional<SourceAnswer> Reserved::Lookup(std::string_view name) const {
  SourceAnswer answer;
  answer.code = kAnswerTaken;
  answer.source = "reserved";
  answer.evidence = "reserved";
  const std::string_view tld = TldOf(name);
  for (std::string_view special : kSpecialUseTlds) {
    if (tld == special) {
      answer.reason = "is reserved: ." + std::string(tld) + " is a special-use name";
      return answer;
    }
  }
  if (m_names.count(std::string(name)) != 0) {
    answer.reason = "is reserved";
    return answer;
  }
  const std::size_t dot = name.find('.');
  // The held-back labels are those one level below the TLD.
  if (dot == std::string_view::npos || dot + 1 + tld.size() != name.size()) return std::nullopt;
  const std::string_view label = name.substr(0, dot);
  bool held = m_labels.count(std::string(label)) != 0;
  for (std::string_view builtIn : kHeldBackLabels) held = held || (m_heldBack && label == builtIn);
  if (held) {
    answer.reason = "is reserved: \"" + std::string(label) + "\" is held back";
    return answer;
  }
  return std::nullopt;
}

}  // namespace kestrune
