// SPDX-License-Identifier: GPL-3.0-or-later
#include "options/OptionTable.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kestrune {
namespace {

constexpr std::size_t kLineWidth = 80;

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const std::size_t end = text.find(' ');
    words.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end);
  }
  return words;
}

// One --help line or manual entry: the options listed together, described by
// the text of the first.
struct Entry {
  std::vector<const OptionDecl*> options;
};

// Groups the options of `group` (every group when negative) into entries:
// an option `joins` the entry before it when joins(option) says so.
template <typename Joins>
std::vector<Entry> Entries(std::span<const OptionDecl> options, int group, Joins joins) {
  std::vector<Entry> entries;
  for (const OptionDecl& option : options) {
    if (group >= 0 && option.group != group) continue;
    if (entries.empty() || !joins(option)) entries.emplace_back();
    entries.back().options.push_back(&option);
  }
  return entries;
}

std::string LongForm(const OptionDecl& option) {
  std::string text = "--" + std::string(option.name);
  if (option.value == OptionValue::Required) text += " " + std::string(option.argument);
  if (option.value == OptionValue::Optional) text += " [" + std::string(option.argument) + "]";
  return text;
}

std::string HelpLabel(const Entry& entry, const HelpLayout& layout) {
  std::string label;
  for (const OptionDecl* option : entry.options) {
    if (!label.empty()) label += ", ";
    if (option->shortName != 0) label += std::string("-") + option->shortName + ", ";
    label += LongForm(*option);
  }
  const bool longOnly = entry.options.front()->shortName == 0;
  return std::string(layout.shortColumn && longOnly ? 6 : 2, ' ') + label;
}

// "-m" -> "\-m": a roff hyphen that man prints as the minus the shell needs.
std::string RoffName(std::string_view name) {
  std::string text;
  for (char c : name) {
    if (c == '-') text += '\\';
    text += c;
  }
  return text;
}

// An argument's notation in roff: names to fill in (upper case) in italics,
// words to type as they are (lower case) and the punctuation between them in
// bold, brackets, bars and ellipses roman: "HOST[:PORT]", "FILE|none".
std::string RoffArgument(std::string_view text) {
  std::string roff;
  std::size_t i = 0;
  const auto isUpper = [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; };
  const auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < text.size()) {
    const char c = text[i];
    std::size_t end = i + 1;
    if (isUpper(c)) {
      while (end < text.size() && (isUpper(text[end]) || isDigit(text[end]))) ++end;
      roff += "\\fI" + std::string(text.substr(i, end - i)) + "\\fR";
    } else if (isLower(c) || isDigit(c)) {
      while (end < text.size() && (isLower(text[end]) || isDigit(text[end]) || text[end] == '-')) {
        ++end;
      }
      roff += "\\fB" + RoffName(text.substr(i, end - i)) + "\\fR";
    } else if (c == '[' || c == ']' || c == '|' || c == '.' || c == ' ') {
      roff += c;
    } else {
      roff += "\\fB" + RoffName(text.substr(i, 1)) + "\\fR";
    }
    i = end;
  }
  return roff;
}

std::string ManArgument(const OptionDecl& option) {
  if (!option.manShowsValues) return RoffArgument(option.argument);
  std::string values;
  for (std::string_view word : Words(option.values)) {
    values += (values.empty() ? "" : "|") + std::string(word);
  }
  return RoffArgument(values);
}

std::string ManForm(const OptionDecl& option) {
  std::string text;
  if (option.shortName != 0) text += "\\fB\\-" + std::string(1, option.shortName) + "\\fR, ";
  text += "\\fB" + RoffName("--" + std::string(option.name)) + "\\fR";
  if (option.value == OptionValue::Required) text += " " + ManArgument(option);
  if (option.value == OptionValue::Optional) text += " [" + ManArgument(option) + "]";
  return text;
}

std::string SynopsisItem(const OptionDecl& option, bool roff) {
  const std::string form = roff ? ManForm(option) : LongForm(option);
  // The manual's synopsis names the long form alone.
  const std::size_t comma = roff && option.shortName != 0 ? form.find(", ") : std::string::npos;
  return "[" + (comma == std::string::npos ? form : form.substr(comma + 2)) + "]" +
         (option.repeatable ? "..." : "");
}

// The bash function's name: "_kestrune_cli" for kestrune-cli.
std::string BashFunction(std::string_view program) {
  std::string name = "_";
  for (char c : program) name += c == '-' ? '_' : c;
  return name;
}

// The lines of a case arm that complete an option's value, each indented by
// `indent`; empty when there is nothing to offer.
std::string BashValueCompletion(const OptionDecl& option, const std::string& indent) {
  const std::string values(option.values);
  switch (option.completion) {
    case ValueCompletion::Words:
      return indent + "mapfile -t COMPREPLY < <(compgen -W \"" + values + "\" -- \"$cur\")\n";
    case ValueCompletion::WordList:
      // Only the word after the last comma is completed; the ones before stay.
      return indent + "local head=\"\"\n" + indent +
             "[[ \"$cur\" == *,* ]] && head=\"${cur%,*},\"\n" + indent +
             "mapfile -t COMPREPLY < <(compgen -P \"$head\" -W \"" + values +
             "\" -- \"${cur##*,}\")\n" + indent + "compopt -o nospace 2>/dev/null\n";
    case ValueCompletion::File:
    case ValueCompletion::Directory:
      return indent + "mapfile -t COMPREPLY < <(compgen " +
             (option.completion == ValueCompletion::File ? "-f" : "-d") + " -- \"$cur\")\n" +
             indent + "compopt -o filenames 2>/dev/null\n";
    case ValueCompletion::Nothing:
      break;
  }
  return {};
}

// The body of the case arm for an option's value.
std::string BashArmBody(const OptionDecl& option) {
  const std::string completion = BashValueCompletion(option, "      ");
  if (option.value == OptionValue::Required) return completion + "      return 0\n";
  // The value may be left out: a word that starts with "-" is an option.
  return "      if [[ \"$cur\" != -* ]]; then\n" + BashValueCompletion(option, "        ") +
         "        return 0\n      fi\n";
}

// items joined by sep, a line broken (and continued by `next`) before an
// item that would pass kScriptWidth.
std::string Wrapped(const std::vector<std::string>& items, const std::string& first,
                    const std::string& sep, const std::string& next) {
  constexpr std::size_t kScriptWidth = 100;
  std::string text = first;
  std::size_t column = first.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0 && column + sep.size() + items[i].size() > kScriptWidth) {
      text += next;
      column = next.size() - next.rfind('\n') - 1;
    } else if (i > 0) {
      text += sep;
      column += sep.size();
    }
    text += items[i];
    column += items[i].size();
  }
  return text;
}

// Quoted for zsh's _arguments inside single quotes: brackets and colons of
// a description or message are its own syntax.
std::string ZshEscape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\'') {
      escaped += "'\\''";
      continue;
    }
    if (c == '[' || c == ']' || c == ':') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string ZshAction(const OptionDecl& option) {
  std::string message(option.brief);
  std::string action;
  switch (option.completion) {
    case ValueCompletion::Words:
      action = "(" + std::string(option.values) + ")";
      break;
    case ValueCompletion::WordList:
      action = "_sequence compadd - " + std::string(option.values);
      break;
    case ValueCompletion::File:
      message = "file";
      action = "_files";
      break;
    case ValueCompletion::Directory:
      message = "directory";
      action = "_files -/";
      break;
    case ValueCompletion::Nothing:
      break;
  }
  return (option.value == OptionValue::Optional ? "::" : ":") + ZshEscape(message) + ":" + action;
}

// One option's entry for _arguments: '(-m --mode)'{-m,--mode}'[search mode]:...'.
std::string ZshSpec(const OptionDecl& option) {
  const std::string longName = "--" + std::string(option.name);
  const std::string shortName = option.shortName != 0 ? "-" + std::string(1, option.shortName) : "";
  std::string exclusions;
  if (option.alone) {
    exclusions = "(- *)";
  } else if (option.repeatable) {
    exclusions = "*";
  } else if (!shortName.empty()) {
    exclusions = "(" + shortName + " " + longName + ")";
  }
  std::string rest = "[" + ZshEscape(option.brief) + "]";
  if (option.value != OptionValue::None) rest += ZshAction(option);
  if (shortName.empty()) return "'" + exclusions + longName + rest + "'";
  return "'" + exclusions + "'{" + shortName + "," + longName + "}'" + rest + "'";
}

}  // namespace

const OptionDecl* FindOption(std::span<const OptionDecl> options, std::string_view word) {
  for (const OptionDecl& option : options) {
    if (word.size() > 2 && word.substr(0, 2) == "--" && word.substr(2) == option.name) {
      return &option;
    }
    if (word.size() == 2 && word[0] == '-' && option.shortName != 0 &&
        word[1] == option.shortName) {
      return &option;
    }
  }
  return nullptr;
}

int ValueIndex(const OptionDecl& option, std::string_view value) {
  const std::vector<std::string_view> words = Words(option.values);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == value) return static_cast<int>(i);
  }
  return -1;
}

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                      (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
    width += wide ? 2 : 1;
    i += length;
  }
  return width;
}

std::string OptionHelp(const ProgramOptions& program, int group, Language language) {
  const HelpLayout& layout = program.layout;
  std::string help;
  for (const Entry& entry :
       Entries(program.options, group, [](const OptionDecl& o) { return o.helpJoinsPrevious; })) {
    std::string line = HelpLabel(entry, layout);
    const std::vector<std::string_view> text = Lines(entry.options.front()->help.In(language));
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i == 0 && line.size() + layout.gap <= layout.column) {
        line.resize(layout.column, ' ');
      } else if (i == 0 && line.size() + layout.gap + DisplayWidth(text[0]) <= kLineWidth) {
        line.append(layout.gap, ' ');
      } else {
        help += line + "\n";
        line.assign(layout.column, ' ');
      }
      line += text[i];
    }
    help += line + "\n";
  }
  return help;
}

std::string SynopsisText(const ProgramOptions& program, std::size_t indent) {
  // The options that show something and exit come last.
  std::vector<const OptionDecl*> order;
  for (const bool alone : {false, true}) {
    for (const OptionDecl& option : program.options) {
      if (option.alone == alone) order.push_back(&option);
    }
  }
  std::string text;
  std::size_t column = indent;
  for (const OptionDecl* option : order) {
    const std::string item = SynopsisItem(*option, false);
    if (column > indent && column + 1 + item.size() > kLineWidth) {
      text += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      text += ' ';
      ++column;
    }
    text += item;
    column += item.size();
  }
  return text;
}

std::string ManSynopsis(const ProgramOptions& program) {
  std::string roff;
  for (const OptionDecl& option : program.options) {
    if (!option.alone) roff += SynopsisItem(option, true) + "\n";
  }
  return roff;
}

std::string ManOptions(const ProgramOptions& program) {
  std::string roff;
  for (const Entry& entry :
       Entries(program.options, -1, [](const OptionDecl& o) { return o.man.empty(); })) {
    roff += ".TP\n";
    for (const OptionDecl* option : entry.options) {
      roff += (option == entry.options.front() ? "" : ", ") + ManForm(*option);
    }
    roff += "\n" + std::string(entry.options.front()->man) + "\n";
  }
  return roff;
}

std::string FillManTemplate(const ProgramOptions& program, std::string_view page) {
  static constexpr std::string_view kSynopsisMarker = ".\\\" kestrune:synopsis";
  static constexpr std::string_view kOptionsMarker = ".\\\" kestrune:options";
  std::string text;
  bool optionsPlaced = false;
  for (std::string_view line : Lines(page)) {
    if (line == kSynopsisMarker) {
      text += ManSynopsis(program);
    } else if (line == kOptionsMarker) {
      text += ManOptions(program);
      optionsPlaced = true;
    } else {
      text += std::string(line) + "\n";
    }
  }
  if (!optionsPlaced) {
    throw std::runtime_error("the page has no line \"" + std::string(kOptionsMarker) + "\"");
  }
  return text;
}

std::string BashCompletion(const ProgramOptions& program) {
  // One case arm for all the options whose values complete alike.
  std::vector<std::pair<std::vector<std::string>, std::string>> arms;
  for (const OptionDecl& option : program.options) {
    if (option.value == OptionValue::None) continue;
    const std::string body = BashArmBody(option);
    auto arm =
        std::find_if(arms.begin(), arms.end(), [&](const auto& a) { return a.second == body; });
    if (arm == arms.end()) arm = arms.insert(arms.end(), {{}, body});
    if (option.shortName != 0) arm->first.push_back(std::string("-") + option.shortName);
    arm->first.push_back("--" + std::string(option.name));
  }
  const std::string function = BashFunction(program.program);
  std::string script =
      "# bash completion for " + std::string(program.program) + ", made from its option table\n\n" +
      function +
      "() {\n"
      "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  COMPREPLY=()\n"
      "  # bash splits \"--mode=words\" into three words at the \"=\".\n"
      "  if [[ \"$cur\" == \"=\" ]]; then\n"
      "    cur=\"\"\n"
      "  elif [[ \"$prev\" == \"=\" ]] && ((COMP_CWORD >= 2)); then\n"
      "    prev=\"${COMP_WORDS[COMP_CWORD-2]}\"\n"
      "  fi\n\n"
      "  case \"$prev\" in\n";
  for (const auto& [patterns, body] : arms) {
    script += Wrapped(patterns, "    ", " | ", " | \\\n      ") + ")\n" + body + "      ;;\n";
  }
  std::vector<std::string> names;
  for (const OptionDecl& option : program.options) names.push_back("--" + std::string(option.name));
  script +=
      "  esac\n\n"
      "  if [[ \"$cur\" == -* ]]; then\n" +
      Wrapped(names, "    local options=\"", " ", "\n      ") +
      "\"\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
      "  fi\n"
      "  return 0\n"
      "}\n"
      "complete -F " +
      function + " " + std::string(program.program) + "\n";
  return script;
}

std::string ZshCompletion(const ProgramOptions& program) {
  std::string script = "#compdef " + std::string(program.program) + "\n# zsh completion for " +
                       std::string(program.program) + ", made from its option table\n\n" +
                       "_arguments -s";
  for (const OptionDecl& option : program.options) script += " \\\n  " + ZshSpec(option);
  if (!program.operands.empty()) script += " \\\n  '*:" + ZshEscape(program.operands) + ":'";
  return script + "\n";
}

}  // namespace kestrune
