// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A program's command-line options, declared once in a table that its parser,
// its --help text, the option list of its manual page and its bash and zsh
// completions are all made from. The tables are constant data: each entry's
// texts are string literals.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Language.h"

namespace kestrune {

// A text in both languages; an empty Chinese text shows the English one.
struct OptionText {
  std::string_view english = {};
  std::string_view chinese = {};

  std::string_view In(Language language) const {
    return language == Language::Chinese && !chinese.empty() ? chinese : english;
  }
};

enum class OptionValue : std::uint8_t {
  None,      // a switch
  Required,  // --name VALUE, --name=VALUE, -n VALUE, -nVALUE
  Optional,  // --name [VALUE]
};

// What a shell offers for the option's value.
enum class ValueCompletion : std::uint8_t {
  Nothing,   // free text: nothing to offer
  Words,     // one of `values`
  WordList,  // words of `values` separated by commas ("com,cn")
  File,
  Directory,
};

struct OptionDecl {
  int id = 0;                  // the program's own name for the option
  std::string_view name = {};  // the long name, without "--"
  char shortName = 0;          // 0: none
  OptionValue value = OptionValue::None;
  std::string_view argument = {};  // the value's name in the texts ("FILE", "HOST[:PORT]")
  int group = 0;                   // the --help section it is listed in
  // --help: lines broken by hand ('\n'), each laid out in the help column.
  OptionText help = {};
  bool helpJoinsPrevious = false;  // on the --help line of the option before, with its text
  // The manual page's paragraph (roff); empty: listed with the one before.
  std::string_view man = {};
  std::string_view brief = {};  // a few words for a shell's list of options
  ValueCompletion completion = ValueCompletion::Nothing;
  std::string_view values = {};  // the words of Words and WordList, space-separated
  // Flags:
  bool repeatable = false;      // may be given more than once, each adding to a list
  bool alone = false;           // shows something and exits (--help): nothing goes with it
  bool manShowsValues = false;  // the manual names the values instead of `argument`
};

// Where --help puts an option's label and its text.
struct HelpLayout {
  std::size_t column = 28;  // the text's column
  std::size_t gap = 3;      // the least room between a label and its text
  bool shortColumn = true;  // long-only options line up with the long names after "-x, "
};

struct ProgramOptions {
  std::string_view program = {};  // "kestrune-cli"
  std::span<const OptionDecl> options = {};
  HelpLayout layout = {};
  // What the words that are not options are, for zsh ("domain name"); empty
  // when the program takes none.
  std::string_view operands = {};
};

// True when options[i] has id i for each of count options, and there are no
// more: a table's static_assert that it lists every id once, in order.
constexpr bool InIdOrder(std::span<const OptionDecl> options, int count) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].id != static_cast<int>(i)) return false;
  }
  return options.size() == static_cast<std::size_t>(count);
}

// The option named by a command-line word: "--name" or "-n" exactly (the
// caller has split off an "=VALUE"). Null when there is none.
const OptionDecl* FindOption(std::span<const OptionDecl> options, std::string_view word);

// The place of value among the option's `values` words; -1 when it is none.
int ValueIndex(const OptionDecl& option, std::string_view value);

// How many terminal columns text takes: East Asian wide characters take two.
std::size_t DisplayWidth(std::string_view utf8);

// The --help lines of one group's options, in the table's order.
std::string OptionHelp(const ProgramOptions& program, int group, Language language);

// "[--listen ADDR:PORT] [--zone FILE]... [--chunked]", broken into lines of at
// most 80 columns, every line after the first indented by `indent` spaces.
std::string SynopsisText(const ProgramOptions& program, std::size_t indent);

// For the manual page: the SYNOPSIS's option list and the OPTIONS section's
// entries, roff. Template: the page with these lines in place of the marker
// lines ".\" kestrune:synopsis" and ".\" kestrune:options".
std::string ManSynopsis(const ProgramOptions& program);
std::string ManOptions(const ProgramOptions& program);
std::string FillManTemplate(const ProgramOptions& program, std::string_view page);

// The completion scripts, complete files.
std::string BashCompletion(const ProgramOptions& program);
std::string ZshCompletion(const ProgramOptions& program);

}  // namespace kestrune
