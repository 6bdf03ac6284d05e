// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The domain types of -t as the command line reads them: each type written
// the way a user may type it (" com", ".com", "COM") taken as the label it
// means, anything that is not a domain label or labels refused, and named
// sets ("@popular") expanded, built in or the user's own from the settings
// file's [types] section ("mine = com,net,io").

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune {

struct TypeSet {
  std::string name;   // without "@", lower case
  std::string types;  // as defined: types and @sets, comma-separated
};

// The built-in sets, in the order --types-list shows them.
std::span<const TypeSet> BuiltInTypeSets();

// Every set -t can name: the built-in ones, then the user's in the order of
// their file. A user's set with a built-in set's name replaces it; a name
// defined twice in the file keeps its last definition at its first place.
class TypeSetTable {
 public:
  TypeSetTable() : TypeSetTable({}, {}) {}
  // entries: the [types] section's keys and values in file order; file
  // names it in messages.
  TypeSetTable(const std::vector<std::pair<std::string, std::string>>& entries, std::string file);

  // The types of a -t value (UTF-8): items separated by ",", "，" or "|",
  // each a type or "@SET"; every set expanded, each type normalised, and
  // every type after its first time dropped. nullopt with the reason (in the
  // process's language, naming the item or the set and where it is defined)
  // in *problem when an item is empty or not a valid type, a set is unknown,
  // or a set includes itself.
  std::optional<std::vector<std::string>> Expand(std::string_view types,
                                                 std::string* problem) const;

  // The --types-list lines, "@NAME\tTYPE,TYPE,..." each; a set that cannot
  // be expanded is left out and its reason added to *problems.
  std::string Listing(std::vector<std::string>* problems) const;

 private:
  struct Entry {
    TypeSet set;
    bool user = false;
  };
  std::optional<std::vector<std::string>> ExpandInto(std::string_view types,
                                                     std::vector<std::string>& chain,
                                                     std::string* problem) const;
  const Entry* Find(std::string_view name) const;

  std::vector<Entry> m_sets;
  std::unordered_map<std::string, std::size_t> m_index;  // name -> place in m_sets
  std::string m_file;
  // The sets expanded so far, by name.
  mutable std::map<std::string, std::vector<std::string>> m_expanded;
};

// Whether names can be registered directly under the normalised type
// (NormaliseDomainType): a top-level domain that exists ("com", "xn--fiqs8s")
// or a public suffix the program knows ("com.cn", "co.uk"), by the data the
// check service uses.
bool KnownDomainType(std::string_view type);

// Known domain types one typing mistake away from type (a letter left out,
// added, changed, or two swapped), at most three: "comm" gives "com".
std::vector<std::string> SimilarDomainTypes(std::string_view type);

// The refusal of text with bytes that are not UTF-8, naming them as \xHH;
// nothing for well-formed UTF-8.
std::optional<std::string> NotUtf8Problem(std::string_view text);

// The type as it is meant: blanks around it, one leading "." and ASCII upper
// case dropped. Empty when the result is not one or more domain labels
// (letters, digits and hyphens, or any non-ASCII characters, 1 to 63 bytes
// each, no hyphen first or last, separated by single dots).
std::string NormaliseDomainType(std::string_view typeUtf8);

}  // namespace kestrune
