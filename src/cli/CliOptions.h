// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// kestrune-cli's options: the table its parser, --help, manual page and
// shell completions are made from, and what one command line asks for.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "options/OptionTable.h"

namespace kestrune {

// The options, by their place in the table.
enum CliOptionId : int {
  kModeOption,
  kCharsetOption,
  kCharsOption,
  kLengthOption,
  kRepeatOption,
  kPrefixOption,
  kSuffixOption,
  kPrefixesOption,
  kSuffixesOption,
  kTypesOption,
  kTypesListOption,
  kNameOption,
  kPatternOption,
  kWordsOption,
  kSyllablesOption,
  kSyllableCountOption,
  kThreadsOption,
  kResumeOption,
  kStateOption,
  kCountOption,
  kHostOption,
  kConnectTimeoutOption,
  kTimeoutOption,
  kBusyBudgetOption,
  kFreeOnlyOption,
  kJsonOption,
  kCsvOption,
  kDroppingOption,
  kGroupOption,
  kFreeInAllOption,
  kSaveFreeOption,
  kSaveRegisteredOption,
  kQuietOption,
  kHelpOption,
  kVersionOption,
  // Added after the first release's options.
  kListOption,
  kAnyTypeOption,
  kDomainsOption,
  kSaveUnknownOption,
  kUniqueOption,
};

// The --help sections. Every option of the search section but -t chooses a
// search mode or shapes its candidates, so none of them goes with full names.
enum CliOptionGroup : int { kSearchOptions, kRunningOptions, kOutputOptions };

// Search modes, as the window's choice numbers them.
inline constexpr int kSequentialMode = 0;
inline constexpr int kWordsMode = 1;
inline constexpr int kSingleMode = 2;
inline constexpr int kPinyinMode = 3;
inline constexpr int kPatternMode = 4;
inline constexpr int kFullNamesMode = 5;

const ProgramOptions& CliProgramOptions();

// One --prefix or --suffix text, or one --prefixes or --suffixes file.
struct AffixOption {
  std::string value;
  bool file = false;
};

struct CliOptions {
  int mode = kSequentialMode;
  int charset = 0;
  std::string chars;
  std::string length = "5";
  std::string repeat = "0";
  // The prefixes and suffixes in the order given, each a text (--prefix) or
  // a file of them (--prefixes); none given is one empty text.
  std::vector<AffixOption> prefixes;
  std::vector<AffixOption> suffixes;
  std::string types = "com,cn";  // as given (every -t, comma-joined); see DomainTypeSets.h
  bool anyType = false;          // send types that are no known TLD or public suffix
  bool typesList = false;
  std::string threads = "5";
  std::string resume = "0";
  std::string name;
  std::optional<std::string> pattern;
  std::optional<std::string> wordsFile;
  std::optional<std::string> syllablesFile;
  int syllableCount = 1;
  std::optional<std::string> host;
  std::optional<std::chrono::milliseconds> connectTimeout;
  std::optional<std::chrono::milliseconds> exchangeTimeout;
  std::optional<std::chrono::milliseconds> busyBudget;
  std::optional<std::string> stateFile;
  bool count = false;
  bool list = false;
  bool freeOnly = false;
  bool json = false;
  bool csv = false;
  bool dropping = false;   // only rows of names being deleted
  bool group = false;      // one line per name with each type's outcome
  bool freeInAll = false;  // only names free in every type (as groups)
  std::optional<std::string> saveFree;
  std::optional<std::string> saveRegistered;
  std::optional<std::string> saveUnknown;  // unknown rows apart from the registered ones
  bool domains = false;                    // name.type lines of free (or dropping) names
  bool unique = false;                     // pinyin: each name at its first spelling only
  bool quiet = false;
  bool help = false;
  bool version = false;
  // Names given as arguments, to check as they are ("-" reads stdin).
  std::vector<std::string> fullNames;
  // The options given that choose or shape the candidates of a search mode,
  // by their long names: none of them goes with full names.
  std::vector<std::string> modeOptions;
  bool typesGiven = false;
};

// A command line that cannot be run; the message in the process's language.
struct UsageError {
  std::string message;
};

// Why value cannot be a prefix or suffix (given as option), in the process's
// language, or empty when it can: it must be part of a domain label.
std::string AffixProblem(const std::string& option, const std::string& value);

// args as main receives them, the program name first. Throws UsageError.
CliOptions ParseCliOptions(const std::vector<std::string>& args);

// The usage text printed by --help, in the given language.
std::string CliUsage(Language language);

}  // namespace kestrune
