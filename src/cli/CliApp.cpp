// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliApp.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "check/CheckDomain.h"
#include "cli/CandidateListing.h"
#include "cli/CliInput.h"
#include "cli/CliMessages.h"
#include "cli/CliOptions.h"
#include "cli/CliWindow.h"
#include "cli/DomainTypeSets.h"
#include "cli/FullNames.h"
#include "cli/RowFormat.h"
#include "cli/ServiceStatus.h"
#include "cli/StateFile.h"
#include "export/SavedList.h"
#include "generators/DefaultSyllableList.h"
#include "generators/Jobs.h"
#include "generators/NamePattern.h"
#include "platform/CodePage.h"
#include "platform/CoreMessages.h"
#include "platform/Language.h"
#include "platform/ServiceSettings.h"
#include "search/SearchSession.h"

namespace kestrune {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kStateInterval{1000};
constexpr milliseconds kPollInterval{100};
constexpr milliseconds kProgressInterval{500};
constexpr milliseconds kFinalWaitGrace{5000};
// How often the progress line asks the service how its remote hosts keep up.
constexpr milliseconds kStatusInterval{3000};
// A step's answer when the run goes on; any other is the exit status.
constexpr int kGoOn = -1;

// Writes a list in the saved-list format to a new file; a failure is
// reported.
bool SaveList(const std::string& text, const std::string& path, CliWindow& window) {
  const SaveOutcome outcome = WriteNewFile(path, text);
  if (!outcome.ok) window.Report("kestrune-cli: " + outcome.message);
  return outcome.ok;
}

std::string Elapsed(Clock::duration elapsed) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return buf;
}

// What the rows look like and which are printed, from the options; colours
// only on a terminal that NO_COLOR does not turn them off for.
RowOptions ShownRows(const CliOptions& o, const CliStreams& io) {
  RowOptions rows;
  rows.format = o.json ? RowFormat::Json : o.csv ? RowFormat::Csv : RowFormat::Tsv;
  rows.freeOnly = o.freeOnly;
  rows.dropping = o.dropping;
  rows.group = o.group;
  rows.freeInAll = o.freeInAll;
  rows.domains = o.domains;
  rows.colour = rows.format == RowFormat::Tsv && io.colourRows;
  return rows;
}

// The fields and choices that decide which candidates a search makes, for
// the state file's fingerprint.
std::uint64_t SearchFingerprint(CliWindow& window, const CliOptions& o,
                                const FullNameList& fullNames) {
  Fingerprint f;
  f.Add(std::to_string(o.mode)).Add(std::to_string(o.charset)).Add(std::to_string(o.syllableCount));
  for (const Field field :
       {Field::Prefix, Field::Suffix, Field::DomainTypes, Field::NameLength, Field::RepeatCount,
        Field::SingleName, Field::CustomCharset, Field::WordList, Field::SyllableText}) {
    f.Add(window.FieldText(field));
  }
  f.Add(o.pattern.value_or(""));
  for (const FullDomainName& full : fullNames) f.Add(full.query);
  // Several prefixes or suffixes add both lists; one of each is in the
  // fields above, so such a search keeps the figure it always had.
  const std::vector<std::string> prefixes = window.FieldTexts(Field::Prefix);
  const std::vector<std::string> suffixes = window.FieldTexts(Field::Suffix);
  if (prefixes.size() > 1 || suffixes.size() > 1) {
    for (const auto* list : {&prefixes, &suffixes}) {
      f.Add(std::to_string(list->size()));
      for (const std::string& affix : *list) f.Add(affix);
    }
  }
  return f.Value();
}

// The prefixes or suffixes of the options, in order: each --prefix text as
// it is, each entry of a --prefixes file (a line; blank lines and "#"
// comments are skipped and counted in *skipped), each kept at its first place
// only. None given is one empty text. False with the reason in error when a
// file cannot be read, holds no entry, or an entry cannot be part of a name.
bool ReadAffixes(const std::vector<AffixOption>& given, const char* fileOption, std::istream& in,
                 std::vector<std::string>& affixes, std::int64_t* skipped, std::string& error) {
  std::vector<std::string> texts;
  for (const AffixOption& option : given) {
    if (!option.file) {
      texts.push_back(option.value);
      continue;
    }
    std::string text;
    if (!ReadInput(option.value, in, text, error)) return false;
    const std::string file = option.value == "-" ? Text(CliMessage::StandardInput) : option.value;
    std::vector<std::string> lines = ListLines(text, skipped);
    if (lines.empty()) {
      error = Text(CliMessage::AffixFileEmpty, file);
      return false;
    }
    for (std::string& line : lines) {
      error = AffixProblem(std::string(fileOption) + " " + file + ":", line);
      if (!error.empty()) return false;
      texts.push_back(std::move(line));
    }
  }
  if (texts.empty()) texts.emplace_back();
  affixes.clear();
  std::set<std::string, std::less<>> seen;
  for (std::string& text : texts) {
    if (seen.insert(text).second) affixes.push_back(std::move(text));
  }
  return true;
}

// The editor's text of list lines: joined by CR LF.
std::string JoinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (&line != &lines.front()) text += "\r\n";
    text += line;
  }
  return text;
}

// What a result code of an unknown row stands for, in the process's
// language.
std::string CodeText(int code) {
  switch (code) {
    case Unrecognised:
      return Text(CliMessage::CodeUnrecognised);
    case ConnectFailed:
      return Text(CliMessage::CodeConnectFailed);
    case SendFailed:
      return Text(CliMessage::CodeSendFailed);
    case ReceiveFailed:
      return Text(CliMessage::CodeReceiveFailed);
    case NoBodyLength:
      return Text(CliMessage::CodeNoBodyLength);
    case ResolveFailed:
      return Text(CliMessage::CodeResolveFailed);
    case NameTooLong:
      return Text(CliMessage::CodeNameTooLong);
    case ServiceBusy:
      return Text(CliMessage::CodeServiceBusy);
    case InvalidName:
      return Text(CliMessage::CodeInvalidName);
    case Unsettled:
      return Text(CliMessage::CodeUnsettled);
    case CheckAborted:
      return Text(CliMessage::CodeCheckAborted);
    case NoDescriptor:
      return Text(CliMessage::CodeNoDescriptor);
    default:
      return Text(CliMessage::CodeOther);
  }
}

// The summary's end for unknown rows: how many for each reason, the most
// first ("; unknown: 15 service busy past the busy budget (-10), 6 ...").
std::string UnknownReasons(const std::map<int, std::uint64_t>& byCode) {
  if (byCode.empty()) return {};
  std::vector<std::pair<int, std::uint64_t>> codes(byCode.begin(), byCode.end());
  std::stable_sort(codes.begin(), codes.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string list;
  for (const auto& [code, rows] : codes) {
    list += (list.empty() ? "" : ", ") + std::to_string(rows) + " " + CodeText(code) + " (" +
            std::to_string(code) + ")";
  }
  return Text(CliMessage::UnknownReasons, list);
}

}  // namespace

// One search's objects. What its job and worker threads touch (the window,
// the lists, the failure handler) is shared with the session's core, which
// every such thread holds: a search left running when Run returns keeps them
// alive by itself until its last thread ends.
struct CliApp::Search {
  Search(CliStreams& io, const CliOptions& options)
      : o(options),
        window(std::make_shared<CliWindow>(io.out, io.err, ShownRows(options, io))),
        lists(std::make_shared<ResultLists>()) {}

  // The summary and, for a search that stopped early, the resume count.
  // Once, from whichever thread comes first.
  void FinalReport(const std::string& why) {
    if (reported.exchange(true)) return;
    if (!o.quiet) {
      const RowTally t = window->Tally();
      window->Report("kestrune-cli: " +
                     Text(CliMessage::SummaryCounts, t.Checks(), t.free, t.registered, t.unknown) +
                     Text(CliMessage::SummaryElapsed, Elapsed(Clock::now() - started)) +
                     (skippedLines > 0 ? Text(CliMessage::LinesSkipped, skippedLines) : "") +
                     UnknownReasons(window->UnknownByCode()) +
                     (window->Demo() ? " — " + Text(CliMessage::DemoNotice) : ""));
    }
    if (!why.empty()) {
      window->Report("kestrune-cli: " + Text(CliMessage::ResumeHint, why, window->ResumeCount()));
    }
  }

  // Keeps the resume count in the state file; reports a failure once.
  bool KeepState() {
    if (!state) return true;
    std::string error;
    if (state->Write(window->ResumeCount(), &error)) return true;
    if (!stateWarned.exchange(true)) window->Report("kestrune-cli: " + error);
    return false;
  }

  const CliOptions o;
  const std::shared_ptr<CliWindow> window;
  const std::shared_ptr<ResultLists> lists;
  std::optional<NamePattern> pattern;  // the pattern search's
  FullNameList fullNames;              // the names given as arguments, until the job takes them
  std::unique_ptr<SearchSession> session;
  std::unique_ptr<StateFile> state;
  std::int64_t skippedLines = 0;  // blank and comment lines of the list files
  // The service's status as the search began (its mode, its hosts' figures).
  std::optional<std::string> firstStatus;
  Clock::time_point started = Clock::now();
  std::atomic<bool> reported{false};
  std::atomic<bool> stateWarned{false};
};

// How the wait for a search ended.
struct CliApp::Ending {
  bool interrupted = false;   // Ctrl-C
  bool abandoned = false;     // left to its threads: a second Ctrl-C or the final wait's end
  bool outputClosed = false;  // stdout refused a row
  bool finished = false;      // ran to its end with nothing to tell
};

CliApp::CliApp(CliStreams streams, const std::atomic<int>* interrupts,
               const std::atomic<int>* stopSignal)
    : m_io(streams), m_interrupts(interrupts), m_stopSignal(stopSignal) {}

int CliApp::InterruptedExit() const {
  const int signal = m_stopSignal ? m_stopSignal->load() : 0;
  return 128 + (signal > 0 ? signal : SIGINT);
}

std::string CliApp::InterruptedText() const {
  const int signal = m_stopSignal ? m_stopSignal->load() : 0;
  if (signal == SIGTERM) return Text(CliMessage::SignalReceived, "SIGTERM");
  if (signal == SIGHUP) return Text(CliMessage::SignalReceived, "SIGHUP");
  return Text(CliMessage::Interrupted);
}

CliApp::~CliApp() = default;

void CliApp::ReportInterrupted() {
  if (!LockWithin(m_activeLock, std::chrono::seconds(2))) return;
  std::unique_lock lock(m_activeLock, std::adopt_lock);
  if (!m_active) return;
  Search& s = *m_active;
  s.window->Freeze();
  s.KeepState();
  s.FinalReport(InterruptedText());
}

int CliApp::Run(const std::vector<std::string>& args) {
  CliOptions o;
  try {
    o = ParseCliOptions(args);
  } catch (const UsageError& e) {
    return UsageFailure(e.message);
  }
  if (o.help) {
    m_io.out << CliUsage(MessageLanguage());
    return kExitOk;
  }
  if (o.version) {
    m_io.out << "kestrune-cli 1.0.0" << std::endl;
    return kExitOk;
  }
  if (o.typesList) return ListTypeSets();
  const std::optional<CheckServiceConfig> config = ServiceConfig(o);
  if (!config) return kExitUsage;
  if (const int exit = ExpandTypes(o); exit != kGoOn) return exit;

  auto search = std::make_shared<Search>(m_io, o);
  Search& s = *search;
  if (const int exit = ReadPattern(s); exit != kGoOn) return exit;
  SetFields(s);
  if (const int exit = ReadInputs(s); exit != kGoOn) return exit;
  WarnOfTypeInName(s);
  if (const int exit = OpenStateFile(s); exit != kGoOn) return exit;
  if (o.count) return PrintCount(s);
  if (o.list) return PrintList(s);
  if (const int exit = CheckFilesToWrite(s); exit != kGoOn) return exit;
  if (const int exit = StartSearch(s, *config); exit != kGoOn) return exit;
  return FinishSearch(s, WaitForSearch(s, *config));
}

int CliApp::UsageFailure(const std::string& message) {
  m_io.err << "kestrune-cli: " << message << "\n" << Text(CliMessage::TryHelp) << std::endl;
  return kExitUsage;
}

int CliApp::TextRefused() {
  // Conversions before the search starts can fail only when the converter
  // does; the search is refused as Start refuses it.
  m_io.err << "kestrune-cli: " << Text(CoreMessage::TextConversion) << std::endl;
  return kExitRefused;
}

int CliApp::InputFailure(const std::string& error) {
  m_io.err << "kestrune-cli: " << error << std::endl;
  return kExitUsage;
}

std::optional<CheckServiceConfig> CliApp::ServiceConfig(const CliOptions& o) {
  const ServiceSettings settings = LoadServiceSettings();
  CheckServiceConfig config = CheckConfigFromSettings(settings);
  if (o.host) config.host = *o.host;
  // A bad value is a usage error where the search would use it: not the web
  // panel's address, nor a setting its option replaces.
  for (const SettingFault& fault : settings.faults) {
    const bool replaced = (fault.key == SettingKey::CheckServiceHost && o.host) ||
                          (fault.key == SettingKey::ConnectTimeout && o.connectTimeout) ||
                          (fault.key == SettingKey::ExchangeTimeout && o.exchangeTimeout);
    if (fault.key == SettingKey::WebPanelHost || replaced) continue;
    m_io.err << "kestrune-cli: " << SettingFaultText(fault, MessageLanguage()) << std::endl;
    return std::nullopt;
  }
  if (o.connectTimeout) config.exchange.connectTimeout = *o.connectTimeout;
  if (o.exchangeTimeout) config.exchange.exchangeTimeout = *o.exchangeTimeout;
  if (o.busyBudget) config.busyBudget = *o.busyBudget;
  return config;
}

int CliApp::ReadPattern(Search& s) {
  if (s.o.mode != kPatternMode) return kGoOn;
  const std::string& text = *s.o.pattern;
  std::string error;
  try {
    s.pattern = ParseNamePattern(text, &error);
  } catch (const CodePageError&) {
    return TextRefused();
  }
  if (!s.pattern) return UsageFailure(Text(CliMessage::InvalidPattern, text, error));
  const auto count = PatternCount(*s.pattern);
  if (!count || *count == 0) {
    m_io.err << "kestrune-cli: "
             << (count ? Text(CliMessage::PatternMakesNoName, text)
                       : Text(CliMessage::PatternTooLarge, text))
             << std::endl;
    return kExitRefused;
  }
  return kGoOn;
}

int CliApp::ListTypeSets() {
  const std::string file = SettingsFilePath([](const char* name) { return std::getenv(name); });
  const TypeSetTable sets(SettingsSection(file, "types"), file);
  std::vector<std::string> problems;
  m_io.out << sets.Listing(&problems) << std::flush;
  for (const std::string& problem : problems) m_io.err << "kestrune-cli: " << problem << "\n";
  m_io.err << std::flush;
  return problems.empty() ? kExitOk : kExitUsage;
}

int CliApp::ExpandTypes(CliOptions& o) {
  // Full names bring their own types; -t cannot go with them.
  if (o.mode == kFullNamesMode) return kGoOn;
  const std::string file = SettingsFilePath([](const char* name) { return std::getenv(name); });
  std::string problem;
  const auto types = TypeSetTable(SettingsSection(file, "types"), file).Expand(o.types, &problem);
  if (!types) return UsageFailure(Text(CliMessage::InvalidValue, "--types", problem));
  // A type no registry delegates names under would only come back unknown
  // for every name: refused before anything is asked, unless --any-type.
  if (!o.anyType) {
    for (const std::string& type : *types) {
      if (KnownDomainType(type)) continue;
      std::string message = Text(CliMessage::TypeNotDelegated, type);
      const std::vector<std::string> similar = SimilarDomainTypes(type);
      if (!similar.empty()) {
        std::string list;
        for (const std::string& other : similar) list += (list.empty() ? "" : ", ") + other;
        message += Text(CliMessage::TypeDidYouMean, list);
      }
      return UsageFailure(message);
    }
  }
  o.types.clear();
  for (const std::string& type : *types) o.types += (o.types.empty() ? "" : ",") + type;
  return kGoOn;
}

void CliApp::WarnOfTypeInName(Search& s) {
  if (s.o.mode != kSingleMode) return;
  // A name that ends in a domain type gets one more appended: most likely
  // meant as a full name to check as it is. The suffix decides the end.
  const std::string front = s.window->FieldTexts(Field::Prefix).front() + s.o.name;
  for (const std::string& suffix : s.window->FieldTexts(Field::Suffix)) {
    const std::string name = front + suffix;
    if (EndsInDomainType(name, s.o.types)) {
      m_io.err << "kestrune-cli: " << Text(CliMessage::NameEndsInType, name) << std::endl;
      return;
    }
  }
}

void CliApp::SetFields(Search& s) {
  const CliOptions& o = s.o;
  CliWindow& window = *s.window;
  window.SetSelection(Choice::SearchMode, o.mode);
  window.SetSelection(Choice::CharacterType, o.charset);
  window.SetSelection(Choice::SyllableCount, o.syllableCount - 1);
  // Full names bring their own types: one empty type makes each name one
  // check, so that the resume count counts names.
  window.SetField(Field::DomainTypes, o.mode == kFullNamesMode ? std::string() : o.types);
  window.SetTerminal(m_io.outOnErrTerminal, m_io.errColumns);
  window.SetField(Field::ThreadCount, o.threads);
  window.SetField(Field::NameLength, o.length);
  window.SetField(Field::RepeatCount, o.repeat);
  window.SetField(Field::ResumeCount, o.resume);
  // Domain names are the same in any case; lower case as full names are.
  window.SetField(Field::SingleName, LowerUtf8(o.name));
  window.SetField(Field::CustomCharset, o.chars);
  window.SetField(Field::SyllableText, DefaultSyllableList);
}

int CliApp::ReadInputs(Search& s) {
  std::string text, error;
  std::vector<std::string> prefixes, suffixes;
  if (!ReadAffixes(s.o.prefixes, "--prefixes", m_io.in, prefixes, &s.skippedLines, error) ||
      !ReadAffixes(s.o.suffixes, "--suffixes", m_io.in, suffixes, &s.skippedLines, error)) {
    return InputFailure(error);
  }
  s.window->SetFieldTexts(Field::Prefix, std::move(prefixes));
  s.window->SetFieldTexts(Field::Suffix, std::move(suffixes));
  if (s.o.wordsFile) {
    if (!ReadInput(*s.o.wordsFile, m_io.in, text, error)) return InputFailure(error);
    // A word list of the command line is a file a user writes: blank lines
    // and comments are no words (the window's editor keeps every line).
    const std::vector<std::string> words = ListLines(text, &s.skippedLines);
    if (words.empty() && s.o.mode == kWordsMode) {
      return InputFailure(Text(CliMessage::WordListEmpty, *s.o.wordsFile == "-"
                                                              ? Text(CliMessage::StandardInput)
                                                              : *s.o.wordsFile));
    }
    s.window->SetField(Field::WordList, JoinedLines(words));
  }
  if (s.o.mode == kFullNamesMode) {
    std::vector<std::string> names;
    for (const std::string& argument : s.o.fullNames) {
      if (argument != "-") {
        if (std::string name = CleanFullName(argument); !name.empty()) {
          names.push_back(std::move(name));
        }
        continue;
      }
      if (!ReadInput(argument, m_io.in, text, error)) return InputFailure(error);
      for (std::string& name : FullNamesFromLines(text)) names.push_back(std::move(name));
    }
    try {
      s.fullNames = ToFullNameList(names);
    } catch (const CodePageError&) {
      return TextRefused();
    }
  }
  if (s.o.syllablesFile) {
    if (!ReadInput(*s.o.syllablesFile, m_io.in, text, error)) return InputFailure(error);
    s.window->SetField(Field::SyllableText, EditorText(text));
  }
  return kGoOn;
}

int CliApp::OpenStateFile(Search& s) {
  if (!s.o.stateFile) return kGoOn;
  s.state =
      std::make_unique<StateFile>(*s.o.stateFile, SearchFingerprint(*s.window, s.o, s.fullNames));
  std::optional<std::int64_t> resume;
  std::string error;
  if (!s.state->Read(resume, &error)) return InputFailure(error);
  // An existing state file says where the search stands; it wins over
  // --resume, which only says where a new one starts.
  if (resume) s.window->SetField(Field::ResumeCount, std::to_string(*resume));
  return kGoOn;
}

int CliApp::PrintCount(Search& s) {
  CheckCount count;
  try {
    count = CountChecks(*s.window, s.pattern ? &*s.pattern : nullptr, &s.fullNames);
  } catch (const CodePageError&) {
    return TextRefused();
  }
  if (!count.checks) {
    m_io.err << "kestrune-cli: " << count.refusal << std::endl;
    return kExitRefused;
  }
  m_io.out << *count.checks << std::endl;
  return kExitOk;
}

int CliApp::PrintList(Search& s) {
  // Written in blocks: a listing of billions of names ends at once when
  // stdout is closed (| head) or on Ctrl-C.
  constexpr std::size_t kBlockBytes = 64 * 1024;
  std::string block;
  bool stopped = false;
  const auto write = [&] {
    m_io.out << block;
    m_io.out.flush();
    block.clear();
    return static_cast<bool>(m_io.out);
  };
  CheckCount count;
  try {
    count = ListChecks(*s.window, s.pattern ? &*s.pattern : nullptr, &s.fullNames,
                       [&](const std::string& qualified) {
                         block += EscapeTsvField(AnsiToUtf8(qualified));
                         block += '\n';
                         if (block.size() < kBlockBytes) return true;
                         stopped = !write() || (m_interrupts && m_interrupts->load() > 0);
                         return !stopped;
                       });
  } catch (const CodePageError&) {
    return TextRefused();
  }
  if (!count.checks) {
    m_io.err << "kestrune-cli: " << count.refusal << std::endl;
    return kExitRefused;
  }
  if (m_interrupts && m_interrupts->load() > 0) return InterruptedExit();
  if (stopped || !write()) return kExitOutputClosed;
  return kExitOk;
}

// The lists to save and the state file, checked before any name is asked
// about, so that a search of hours does not end in a file it cannot write:
// each list must be a new file that can be made (tried and removed again),
// and the state file's folder must take its replacement.
int CliApp::CheckFilesToWrite(Search& s) {
  const std::pair<const char*, const std::optional<std::string>*> lists[] = {
      {"--save-free", &s.o.saveFree},
      {"--save-registered", &s.o.saveRegistered},
      {"--save-unknown", &s.o.saveUnknown}};
  for (const auto& [option, path] : lists) {
    if (!*path) continue;
    int fd;
    do {
      fd = ::open((*path)->c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      const int error = errno;
      m_io.err << "kestrune-cli: "
               << (error == EEXIST ? Text(CliMessage::OutputFileExists, **path, option)
                                   : Text(CliMessage::CannotWrite, **path, std::strerror(error)))
               << std::endl;
      return kExitRefused;
    }
    ::close(fd);
    ::unlink((*path)->c_str());
  }
  std::string error;
  if (s.state && !s.state->CheckWritable(&error)) {
    m_io.err << "kestrune-cli: " << error << std::endl;
    return kExitRefused;
  }
  return kGoOn;
}

int CliApp::StartSearch(Search& s, const CheckServiceConfig& config) {
  CliWindow& window = *s.window;
  // Rows are printed in candidate order from the first candidate on.
  std::int64_t types = 1;
  std::vector<std::string> typeNames;  // UTF-8, for the header of --csv --group
  try {
    for (const std::string& type : ParseDomainTypes(window.FieldText(Field::DomainTypes))) {
      typeNames.push_back(AnsiToUtf8(type));
    }
    types = static_cast<std::int64_t>(typeNames.size());
  } catch (const CodePageError&) {
    return TextRefused();
  }
  const std::int64_t resume = ReadFieldInteger(window.FieldText(Field::ResumeCount));
  // The single search with one prefix and one suffix is one candidate that
  // always starts from the beginning, as the window's does (see Jobs.h).
  const bool wholeSingle = s.o.mode == kSingleMode &&
                           window.FieldTexts(Field::Prefix).size() == 1 &&
                           window.FieldTexts(Field::Suffix).size() == 1;
  window.SetCandidateOrder(wholeSingle ? 0 : ResumeStartIndex(resume, types), types);

  JobTable jobs = DefaultJobTable();
  if (s.o.unique) jobs.pinyin = UniquePinyinJob;
  if (s.pattern) jobs.pattern = PatternJob(*s.pattern);
  if (s.o.mode == kFullNamesMode) jobs.fullNames = FullNamesJob(std::move(s.fullNames));
  // The lists reach the window only while both live: the session's core
  // holds both until the last thread of the search has ended.
  s.lists->SetObserver(&window);
  // Rows are printed as they come; the window keeps those before the resume
  // count for a list to save, and the session's lists keep none.
  s.lists->SetKeepRows(false);
  window.SetKeepPrintedRows(s.o.saveFree || s.o.saveRegistered || s.o.saveUnknown);
  // No window to keep responsive: the search threads keep the priority the
  // program was started with.
  s.session = std::make_unique<SearchSession>(s.window, s.lists, config, std::move(jobs),
                                              LaunchDetachedThreadAtProcessPriority);
  s.session->SetCheckFailureHandler([window = s.window](int result, const std::string& reason) {
    window->WarnFirstFailure(reason.empty() ? DescribeCheckResult(result) : reason);
  });
  m_lastSearch = s.session->Core();
  {
    std::lock_guard lock(m_activeLock);
    m_active = &s;
  }
  // Made-up answers say so before the first row, on every row and at the
  // end: the status tells whether the service serves demo data.
  s.firstStatus = AskServiceStatus(config);
  if (s.firstStatus && ServiceModeOf(*s.firstStatus) == "demo") {
    window.SetDemo(true);
    // With -q the rows' own mark says it.
    if (!s.o.quiet) window.Report("kestrune-cli: " + Text(CliMessage::DemoNotice));
  }
  window.BeginRows(typeNames);
  s.started = Clock::now();
  m_searchStarted.store(true);
  s.session->Start();
  return kGoOn;
}

CliApp::Ending CliApp::WaitForSearch(Search& s, const CheckServiceConfig& config) {
  CliWindow& window = *s.window;
  const milliseconds finalWaitLimit = m_finalWaitLimit.value_or(
      config.exchange.connectTimeout + config.exchange.exchangeTimeout + kFinalWaitGrace);
  const bool progress = m_io.errIsTerminal && !s.o.quiet;
  // Only a progress line shows what the service says of its queues; nothing
  // asks for it otherwise.
  std::unique_ptr<ServiceStatusWatch> serviceStatus;
  if (progress) {
    serviceStatus = std::make_unique<ServiceStatusWatch>(config, kStatusInterval, s.firstStatus);
  }
  const auto printProgress = [&](Clock::time_point now) {
    window.PrintProgress(now - s.started, serviceStatus ? serviceStatus->Latest() : std::nullopt);
  };
  Ending ending;
  bool stopped = false;
  Clock::time_point stopDeadline{};
  auto lastProgress = s.started;
  auto lastState = s.started - kStateInterval;
  std::int64_t lastStateCount = -1;
  while (!s.session->WaitIdle(kPollInterval)) {
    const int presses = m_interrupts ? m_interrupts->load() : 0;
    const auto now = Clock::now();
    if (presses >= 2) {
      // The real program ends in its signal thread; in-process, the same
      // report, and the search is left to its threads.
      ending.interrupted = ending.abandoned = true;
      ReportInterrupted();
      break;
    }
    if (!stopped && (presses >= 1 || window.OutputClosed())) {
      ending.interrupted = presses >= 1;
      stopped = true;
      stopDeadline = now + finalWaitLimit;
      // Nothing new is asked; only the exchanges already on the wire end.
      s.session->Stop();
      if (ending.interrupted) {
        window.Report("kestrune-cli: " + Text(CliMessage::Stopping, OpenExchangeConnections()));
      }
    }
    if (stopped && now >= stopDeadline) {
      // A check that outlives its own time-outs; its candidate and those
      // after it stay for the resume count.
      ending.abandoned = true;
      window.Freeze();
      window.Report("kestrune-cli: " + Text(CliMessage::GaveUpWaiting));
      break;
    }
    if (s.state && now - lastState >= kStateInterval && window.ResumeCount() != lastStateCount) {
      lastStateCount = window.ResumeCount();
      lastState = now;
      s.KeepState();
    }
    if (progress && now - lastProgress >= kProgressInterval) {
      printProgress(now);
      lastProgress = now;
    }
  }
  if (progress && !ending.abandoned) {
    printProgress(Clock::now());
    window.EndProgress();
  }
  serviceStatus.reset();  // the search is over: no more asking
  if (m_interrupts && m_interrupts->load() > 0) ending.interrupted = true;
  ending.outputClosed = window.OutputClosed();
  // Rows past the resume count of a stopped search are checked again when it
  // resumes: printing them now would print them twice.
  if (!stopped && !ending.interrupted && !ending.abandoned) window.FlushPending();
  ending.finished =
      !ending.interrupted && !ending.abandoned && !ending.outputClosed && !window.MessageShown();
  return ending;
}

int CliApp::FinishSearch(Search& s, const Ending& ending) {
  CliWindow& window = *s.window;
  bool saved = true;
  if (s.state && !s.reported.load()) {
    std::string error;
    if (!ending.finished) {
      saved &= s.KeepState();
    } else if (!s.state->Remove(&error)) {
      window.Report("kestrune-cli: " + error);
      saved = false;
    }
  }
  // The rows up to the resume count: a resumed search saves the rest, and
  // no row twice.
  const ResultLists& printed = window.PrintedRows();
  if (s.o.saveFree) {
    saved &= SaveList(FormatSavedList(printed, ListId::Unregistered), *s.o.saveFree, window);
  }
  if (s.o.saveRegistered || s.o.saveUnknown) {
    // Unknown rows belong to the registered list unless they have a list of
    // their own.
    std::vector<ResultRow> rows, registered, unknown;
    printed.Read(ListId::Registered, 0, printed.Count(ListId::Registered), rows);
    for (ResultRow& row : rows) {
      (s.o.saveUnknown && row.result <= 0 ? unknown : registered).push_back(std::move(row));
    }
    if (s.o.saveRegistered)
      saved &= SaveList(FormatSavedList(registered), *s.o.saveRegistered, window);
    if (s.o.saveUnknown) saved &= SaveList(FormatSavedList(unknown), *s.o.saveUnknown, window);
  }
  m_io.out.flush();

  std::string why;
  if (ending.interrupted) {
    why = InterruptedText();
  } else if (ending.outputClosed) {
    why = Text(CliMessage::StdoutClosed);
  } else if (ending.abandoned || (!ending.finished && window.Total() > 0)) {
    why = Text(CliMessage::Stopped);
  }
  s.FinalReport(why);

  {
    std::lock_guard lock(m_activeLock);
    m_active = nullptr;
  }
  // Threads still running keep what they use themselves; the rest of the
  // search ends here.
  if (ending.abandoned) m_leftThreadsRunning = true;

  if (ending.interrupted) return InterruptedExit();
  if (window.MessageShown() || !saved) return kExitRefused;
  if (ending.outputClosed) return kExitOutputClosed;
  if (window.Tally().unknown > 0) return kExitUnknown;
  return kExitOk;
}

}  // namespace kestrune
