// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli's command line, read with getopt_long from the option table.

#include <getopt.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/CliMessages.h"
#include "cli/CliOptions.h"
#include "cli/DomainTypeSets.h"
#include "platform/CodePage.h"
#include "platform/ServiceSettings.h"

namespace kestrune {
namespace {

using std::chrono::milliseconds;

// getopt_long's value for the options without a short name: past every byte.
constexpr int kLongOnly = 256;

std::string LongName(const OptionDecl& option) {
  return "--" + std::string(option.name);
}

int IndexOf(const OptionDecl& option, const std::string& value) {
  const int index = ValueIndex(option, value);
  if (index < 0) {
    throw UsageError{Text(CliMessage::InvalidValue, LongName(option), value)};
  }
  return index;
}

// Numbers are handed to the search as text and read the way the window reads
// its fields; here we only make sure the text is a whole number.
std::string Integer(const OptionDecl& option, const std::string& value) {
  std::size_t i = (!value.empty() && (value[0] == '-' || value[0] == '+')) ? 1 : 0;
  if (i == value.size()) {
    throw UsageError{Text(CliMessage::NeedsWholeNumber, LongName(option))};
  }
  for (; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') {
      throw UsageError{Text(CliMessage::NotWholeNumber, LongName(option), value)};
    }
  }
  return value;
}

// Seconds as "S" or "S.fff" (milliseconds at most), up to about 115 days.
milliseconds Seconds(const OptionDecl& option, const std::string& value, bool zeroAllowed) {
  const std::size_t dot = value.find('.');
  const std::string whole = value.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? "" : value.substr(dot + 1);
  const bool digits = !whole.empty() && whole.size() <= 7 &&
                      whole.find_first_not_of("0123456789") == std::string::npos &&
                      fraction.size() <= 3 &&
                      fraction.find_first_not_of("0123456789") == std::string::npos &&
                      (dot == std::string::npos || !fraction.empty());
  if (!digits) {
    throw UsageError{Text(CliMessage::NotSeconds, LongName(option), value)};
  }
  long long ms = std::stoll(whole) * 1000;
  if (!fraction.empty()) ms += std::stoll((fraction + "00").substr(0, 3));
  if (ms == 0 && !zeroAllowed) {
    throw UsageError{Text(CliMessage::NotMoreThanZero, LongName(option))};
  }
  return milliseconds(ms);
}

// The resume figure: a whole number of checks from 0 to 2^63 - 1. The
// window's reading would saturate a larger one and start a negative one at
// the first candidate; the command line refuses both instead.
std::string ResumeCount(const OptionDecl& option, const std::string& value) {
  const std::string text = Integer(option, value);
  const std::size_t digits = text[0] == '+' ? 1 : 0;
  std::int64_t count = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data() + digits, end, count);
  if (text[0] == '-' || error != std::errc() || at != end) {
    throw UsageError{Text(CliMessage::ResumeOutOfRange, value)};
  }
  return text;
}

int SyllableCount(const OptionDecl& option, const std::string& value) {
  const std::string k = Integer(option, value);
  if (k.size() != 1 || k[0] < '1' || k[0] > '5') {
    throw UsageError{Text(CliMessage::SyllableCountRange)};
  }
  return k[0] - '0';
}

std::string ServiceHost(const std::string& value) {
  const std::string problem = ServiceHostProblem(value, MessageLanguage());
  if (!problem.empty()) {
    throw UsageError{Text(CliMessage::InvalidValue, "--host", value + ": " + problem)};
  }
  return value;
}

void CheckAffix(const char* option, const std::string& value) {
  if (std::string problem = AffixProblem(option, value); !problem.empty()) {
    throw UsageError{std::move(problem)};
  }
}

// Which searches an option belongs to, as a set of bits by search mode: an
// option that makes names for one search only chooses it. Zero: every search
// takes it (prefixes, suffixes, types).
unsigned SearchesOf(const OptionDecl& option, const std::string& value) {
  const auto bit = [](int mode) { return 1u << mode; };
  switch (static_cast<CliOptionId>(option.id)) {
    case kModeOption:
      return bit(ValueIndex(option, value));
    case kCharsetOption:
    case kCharsOption:
    case kLengthOption:
      return bit(kSequentialMode);
    case kRepeatOption:
      return bit(kSequentialMode) | bit(kWordsMode);
    case kNameOption:
      return bit(kSingleMode);
    case kWordsOption:
      return bit(kWordsMode);
    case kSyllablesOption:
    case kSyllableCountOption:
    case kUniqueOption:
      return bit(kPinyinMode);
    case kPatternOption:
      return bit(kPatternMode);
    default:
      return 0;
  }
}

// The options that chose a search so far, and the searches all of them
// belong to; a new one must share one of them.
struct SearchChoice {
  unsigned searches = ~0u;
  std::vector<std::pair<std::string, unsigned>> given;  // as typed, with its searches

  void Add(const std::string& shown, unsigned of) {
    if (of == 0) return;
    if ((searches & of) == 0) {
      for (const auto& [earlier, itsSearches] : given) {
        if ((itsSearches & of) == 0) {
          throw UsageError{Text(CliMessage::OptionsOfTwoSearches, earlier, shown)};
        }
      }
    }
    searches &= of;
    given.emplace_back(shown, of);
  }
  // The one search chosen, or -1 when none or several remain.
  int Mode() const {
    if (given.empty() || (searches & (searches - 1)) != 0) return -1;
    return std::countr_zero(searches);
  }
};

// The examples printed when no option chose a search, the same in both
// languages.
constexpr const char* kSearchExamples =
    "  kestrune-cli --name abc -t com,cn\n"
    "  kestrune-cli abc.com qq.cn\n"
    "  kestrune-cli --words names.txt -t com\n"
    "  kestrune-cli --pattern CVCV -t com\n"
    "  kestrune-cli -k 2 -t cn\n"
    "  kestrune-cli -l 3 -t com\n"
    "  kestrune-cli -m sequential --count";

// Takes one option of the search section and its value into o.
void ApplySearchOption(const OptionDecl& option, const std::string& value, CliOptions& o) {
  switch (static_cast<CliOptionId>(option.id)) {
    case kModeOption:
      o.mode = IndexOf(option, value);
      break;
    case kCharsetOption:
      o.charset = IndexOf(option, value);
      break;
    case kCharsOption:
      o.chars = value;
      break;
    case kLengthOption:
      o.length = Integer(option, value);
      if (ReadFieldInteger(o.length) < 1) {
        throw UsageError{Text(CliMessage::LengthBelowOne, value)};
      }
      break;
    case kRepeatOption:
      o.repeat = Integer(option, value);
      break;
    case kPrefixOption:
    case kPrefixesOption:
      if (option.id == kPrefixOption) CheckAffix("--prefix", value);
      o.prefixes.push_back({value, option.id == kPrefixesOption});
      break;
    case kSuffixOption:
    case kSuffixesOption:
      if (option.id == kSuffixOption) CheckAffix("--suffix", value);
      o.suffixes.push_back({value, option.id == kSuffixesOption});
      break;
    case kTypesListOption:
      o.typesList = true;
      break;
    case kTypesOption:
      // Each -t adds its types to those before it.
      o.types = o.typesGiven ? o.types + "," + value : value;
      o.typesGiven = true;
      break;
    case kAnyTypeOption:
      o.anyType = true;
      break;
    case kUniqueOption:
      o.unique = true;
      break;
    case kNameOption:
      o.name = value;
      break;
    case kPatternOption:
      o.pattern = value;
      break;
    case kWordsOption:
      o.wordsFile = value;
      break;
    case kSyllablesOption:
      o.syllablesFile = value;
      break;
    case kSyllableCountOption:
      o.syllableCount = SyllableCount(option, value);
      break;
    default:
      break;
  }
}

// Takes one option of the other sections and its value (empty for a switch)
// into o.
void ApplyOtherOption(const OptionDecl& option, const std::string& value, CliOptions& o) {
  switch (static_cast<CliOptionId>(option.id)) {
    case kThreadsOption:
      o.threads = Integer(option, value);
      break;
    case kResumeOption:
      o.resume = ResumeCount(option, value);
      break;
    case kStateOption:
      if (value.empty()) {
        throw UsageError{Text(CliMessage::StateNeedsFile)};
      }
      o.stateFile = value;
      break;
    case kCountOption:
      o.count = true;
      break;
    case kListOption:
      o.list = true;
      break;
    case kHostOption:
      o.host = ServiceHost(value);
      break;
    case kConnectTimeoutOption:
      o.connectTimeout = Seconds(option, value, false);
      break;
    case kTimeoutOption:
      o.exchangeTimeout = Seconds(option, value, false);
      break;
    case kBusyBudgetOption:
      o.busyBudget = Seconds(option, value, true);
      break;
    case kFreeOnlyOption:
      o.freeOnly = true;
      break;
    case kJsonOption:
      o.json = true;
      break;
    case kCsvOption:
      o.csv = true;
      break;
    case kDroppingOption:
      o.dropping = true;
      break;
    case kGroupOption:
      o.group = true;
      break;
    case kFreeInAllOption:
      o.freeInAll = o.group = true;
      break;
    case kSaveFreeOption:
      o.saveFree = value;
      break;
    case kSaveRegisteredOption:
      o.saveRegistered = value;
      break;
    case kSaveUnknownOption:
      o.saveUnknown = value;
      break;
    case kDomainsOption:
      o.domains = true;
      break;
    case kQuietOption:
      o.quiet = true;
      break;
    case kHelpOption:
      o.help = true;
      break;
    case kVersionOption:
      o.version = true;
      break;
    default:
      break;
  }
}

// Names given as arguments are a search of their own, which nothing that
// makes names goes with.
void CheckFullNames(CliOptions& o) {
  if (o.typesGiven) {
    throw UsageError{Text(CliMessage::FullNamesWithTypes)};
  }
  if (!o.modeOptions.empty()) {
    throw UsageError{Text(CliMessage::FullNamesWithModeOption, o.modeOptions.front())};
  }
  if (std::count(o.fullNames.begin(), o.fullNames.end(), "-") > 1) {
    throw UsageError{Text(CliMessage::StandardInputTwice)};
  }
  o.mode = kFullNamesMode;
}

// Two of the files the search writes named alike: one would replace or
// refuse the other at the end.
void CheckFilesApart(const CliOptions& o) {
  const std::pair<const char*, const std::optional<std::string>*> files[] = {
      {"--save-free", &o.saveFree},
      {"--save-registered", &o.saveRegistered},
      {"--save-unknown", &o.saveUnknown},
      {"--state", &o.stateFile}};
  const auto same = [](const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code errorA, errorB;
    const auto pathA = std::filesystem::weakly_canonical(a, errorA);
    const auto pathB = std::filesystem::weakly_canonical(b, errorB);
    return !errorA && !errorB && pathA == pathB;
  };
  for (std::size_t i = 0; i < std::size(files); ++i) {
    for (std::size_t k = i + 1; k < std::size(files); ++k) {
      const std::optional<std::string>& first = *files[i].second;
      const std::optional<std::string>& second = *files[k].second;
      if (first && second && same(*first, *second)) {
        throw UsageError{Text(CliMessage::SameFileTwice, files[i].first, files[k].first, *second)};
      }
    }
  }
}

// The rows' forms and filters that cannot go together: one form, one filter,
// and a name's line (--group, --free-in-all) only where names have types.
void CheckRowOptions(const CliOptions& o) {
  using Given = std::pair<bool, const char*>;
  const auto atMostOne = [](std::initializer_list<Given> options) {
    const char* first = nullptr;
    for (const auto& [given, name] : options) {
      if (!given) continue;
      if (first) throw UsageError{Text(CliMessage::OptionsExclusive, first, name)};
      first = name;
    }
  };
  atMostOne({{o.json, "--json"}, {o.csv, "--csv"}, {o.domains, "--domains"}});
  atMostOne({{o.domains, "--domains"}, {o.group || o.freeInAll, "--group"}});
  atMostOne({{o.domains, "--domains"}, {o.freeOnly, "--free-only"}});
  atMostOne({{o.freeInAll, "--free-in-all"},
             {o.group && !o.freeInAll, "--group"},
             {o.freeOnly, "--free-only"},
             {o.dropping, "--dropping"}});
  if (o.mode == kFullNamesMode && o.group) {
    throw UsageError{
        Text(CliMessage::FullNamesWithModeOption, o.freeInAll ? "--free-in-all" : "--group")};
  }
}

// Standard input can be read once: at most one input may be "-".
void CheckStandardInput(const CliOptions& o) {
  std::vector<std::string> readers;
  if (o.wordsFile == "-") readers.push_back("--words -");
  if (o.syllablesFile == "-") readers.push_back("--syllables -");
  for (const auto* affixes : {&o.prefixes, &o.suffixes}) {
    for (const AffixOption& affix : *affixes) {
      if (affix.file && affix.value == "-") {
        readers.push_back(affixes == &o.prefixes ? "--prefixes -" : "--suffixes -");
      }
    }
  }
  if (std::count(o.fullNames.begin(), o.fullNames.end(), "-") > 0) readers.push_back("-");
  if (readers.size() > 1) {
    throw UsageError{Text(CliMessage::StandardInputForTwo, readers[0], readers[1])};
  }
}

}  // namespace

// A prefix or suffix is part of a domain label: letters, digits, hyphens and
// non-ASCII characters (the service turns those into an A-label). Anything
// else would make a name no registry has; a comma most likely meant several.
std::string AffixProblem(const std::string& option, const std::string& value) {
  if (auto notUtf8 = NotUtf8Problem(value)) return option + " " + *notUtf8;
  const bool fits = std::all_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (fits) return {};
  std::string message = Text(CliMessage::AffixNotLabel, option, value);
  if (value.find(',') == std::string::npos) return message;
  std::string split;
  for (std::size_t start = 0, comma = 0; comma != std::string::npos; start = comma + 1) {
    comma = value.find(',', start);
    const std::string piece = value.substr(start, comma - start);
    if (!piece.empty()) split += (split.empty() ? "" : " ") + option + " " + piece;
  }
  return message + Text(CliMessage::AffixSplitHint, split);
}

CliOptions ParseCliOptions(const std::vector<std::string>& args) {
  const std::span<const OptionDecl> table = CliProgramOptions().options;
  // getopt_long's tables, from ours: the names are string literals.
  std::vector<option> longOptions;
  std::string shortOptions = ":";  // ':' reports a missing value apart from an unknown option
  for (std::size_t i = 0; i < table.size(); ++i) {
    const OptionDecl& decl = table[i];
    const int hasArg = decl.value == OptionValue::None       ? no_argument
                       : decl.value == OptionValue::Required ? required_argument
                                                             : optional_argument;
    const int val = decl.shortName != 0 ? decl.shortName : kLongOnly + static_cast<int>(i);
    longOptions.push_back({decl.name.data(), hasArg, nullptr, val});
    if (decl.shortName != 0) {
      shortOptions += decl.shortName;
      if (decl.value != OptionValue::None) shortOptions += ':';
      if (decl.value == OptionValue::Optional) shortOptions += ':';
    }
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> storage = args;
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  CliOptions o;
  SearchChoice choice;
  optind = 0;  // getopt keeps state between calls; start over
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr)) !=
         -1) {
    if (c == ':') throw UsageError{Text(CliMessage::MissingValue, argv[optind - 1])};
    const OptionDecl* decl = c >= kLongOnly
                                 ? &table[c - kLongOnly]
                                 : FindOption(table, std::string{'-', static_cast<char>(c)});
    if (decl == nullptr) {
      throw UsageError{Text(CliMessage::UnknownOption, argv[optind - 1])};
    }
    if (decl->group == kSearchOptions && decl->id != kTypesOption && decl->id != kTypesListOption &&
        decl->id != kAnyTypeOption) {
      o.modeOptions.push_back(LongName(*decl));
    }
    const std::string value = optarg ? optarg : "";
    if (decl->id == kModeOption) IndexOf(*decl, value);  // an unknown mode names itself first
    // Named in a refusal by its long name and value: "--name abc".
    choice.Add(LongName(*decl) + (value.empty() ? "" : " " + value), SearchesOf(*decl, value));
    if (decl->group == kSearchOptions) {
      ApplySearchOption(*decl, value, o);
    } else {
      ApplyOtherOption(*decl, value, o);
    }
  }
  // getopt has moved the arguments that are not options to the end.
  o.fullNames.assign(argv.begin() + optind, argv.begin() + argc);
  // The options given choose the search; none chosen is no search at all,
  // rather than the hours of the five-letter default. Said after the other
  // mistakes, which name what was typed.
  bool noSearch = false;
  if (!o.fullNames.empty()) {
    CheckFullNames(o);
  } else if (!o.help && !o.version && !o.typesList) {
    const int mode = choice.Mode();
    noSearch = mode < 0;
    if (!noSearch) o.mode = mode;
    if (!o.chars.empty()) {
      const bool charsetGiven =
          std::find(o.modeOptions.begin(), o.modeOptions.end(), "--charset") != o.modeOptions.end();
      if (charsetGiven && o.charset != 3) {
        throw UsageError{Text(CliMessage::OptionsExclusive, "--chars", "--charset")};
      }
      o.charset = 3;
    }
  }
  CheckStandardInput(o);
  if (o.mode == kWordsMode && !o.wordsFile) {
    throw UsageError{Text(CliMessage::OptionNeedsOption, "--mode words", "--words FILE")};
  }
  if (o.mode == kPatternMode && (!o.pattern || o.pattern->empty())) {
    throw UsageError{Text(CliMessage::OptionNeedsOption, "--mode pattern", "--pattern TEXT")};
  }
  if (o.count && o.list) throw UsageError{Text(CliMessage::CountWithList)};
  CheckFilesApart(o);
  CheckRowOptions(o);
  if (noSearch) throw UsageError{Text(CliMessage::NoSearchChosen) + "\n" + kSearchExamples};
  return o;
}

}  // namespace kestrune
