#include "cli/CliApp.h"

#include <getopt.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/CliWindow.h"
#include "export/SavedList.h"
#include "generators/DefaultSyllableList.h"
#include "generators/Jobs.h"
#include "platform/ServiceSettings.h"
#include "search/SearchSession.h"

namespace kestrune {
namespace {

struct CliOptions {
  int mode = 0;
  int charset = 0;
  std::string chars;
  std::string length = "5";
  std::string repeat = "0";
  std::string prefix;
  std::string suffix;
  std::string types = "com,cn";
  std::string threads = "5";
  std::string resume = "0";
  std::string name;
  std::optional<std::string> wordsFile;
  std::optional<std::string> syllablesFile;
  int syllableCount = 1;
  std::optional<std::string> host;
  bool freeOnly = false;
  bool json = false;
  std::optional<std::string> saveFree;
  std::optional<std::string> saveRegistered;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

struct UsageError {
  std::string message;
};

int IndexOf(const std::string& value, std::initializer_list<const char*> names,
            const char* option) {
  int i = 0;
  for (const char* name : names) {
    if (value == name) return i;
    ++i;
  }
  throw UsageError{std::string("invalid value for ") + option + ": " + value};
}

// Numbers are handed to the search as text and read the way the window reads
// its fields; here we only make sure the text is a whole number.
std::string Integer(const std::string& value, const char* option) {
  std::size_t i = (!value.empty() && (value[0] == '-' || value[0] == '+')) ? 1 : 0;
  if (i == value.size()) throw UsageError{std::string(option) + " needs a whole number"};
  for (; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') {
      throw UsageError{std::string(option) + " needs a whole number, not " + value};
    }
  }
  return value;
}

CliOptions Parse(const std::vector<std::string>& args) {
  enum {
    kChars = 256,
    kPrefix,
    kSuffix,
    kResume,
    kName,
    kWords,
    kSyllables,
    kHost,
    kFreeOnly,
    kJson,
    kSaveFree,
    kSaveRegistered,
    kVersion
  };
  static const option kLong[] = {
      {"mode", required_argument, nullptr, 'm'},
      {"charset", required_argument, nullptr, 'c'},
      {"chars", required_argument, nullptr, kChars},
      {"length", required_argument, nullptr, 'l'},
      {"repeat", required_argument, nullptr, 'r'},
      {"prefix", required_argument, nullptr, kPrefix},
      {"suffix", required_argument, nullptr, kSuffix},
      {"types", required_argument, nullptr, 't'},
      {"threads", required_argument, nullptr, 'j'},
      {"resume", required_argument, nullptr, kResume},
      {"name", required_argument, nullptr, kName},
      {"words", required_argument, nullptr, kWords},
      {"syllables", required_argument, nullptr, kSyllables},
      {"syllable-count", required_argument, nullptr, 'k'},
      {"host", required_argument, nullptr, kHost},
      {"free-only", no_argument, nullptr, kFreeOnly},
      {"json", no_argument, nullptr, kJson},
      {"save-free", required_argument, nullptr, kSaveFree},
      {"save-registered", required_argument, nullptr, kSaveRegistered},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  std::vector<std::string> storage = args;
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  CliOptions o;
  optind = 0;  // getopt keeps state between calls; start over
  opterr = 0;
  const int argc = static_cast<int>(storage.size());
  int c;
  while ((c = getopt_long(argc, argv.data(), ":m:c:l:r:t:j:k:qh", kLong, nullptr)) != -1) {
    const std::string value = optarg ? optarg : "";
    switch (c) {
      case 'm':
        o.mode = IndexOf(value, {"sequential", "words", "single", "pinyin"}, "--mode");
        break;
      case 'c':
        o.charset = IndexOf(value, {"letters", "digits", "alnum", "custom"}, "--charset");
        break;
      case kChars:
        o.chars = value;
        break;
      case 'l':
        o.length = Integer(value, "--length");
        break;
      case 'r':
        o.repeat = Integer(value, "--repeat");
        break;
      case kPrefix:
        o.prefix = value;
        break;
      case kSuffix:
        o.suffix = value;
        break;
      case 't':
        o.types = value;
        break;
      case 'j':
        o.threads = Integer(value, "--threads");
        break;
      case kResume:
        o.resume = Integer(value, "--resume");
        break;
      case kName:
        o.name = value;
        break;
      case kWords:
        o.wordsFile = value;
        break;
      case kSyllables:
        o.syllablesFile = value;
        break;
      case 'k': {
        const std::string k = Integer(value, "--syllable-count");
        if (k.size() != 1 || k[0] < '1' || k[0] > '5') {
          throw UsageError{"--syllable-count must be 1 to 5"};
        }
        o.syllableCount = k[0] - '0';
        break;
      }
      case kHost:
        o.host = value;
        break;
      case kFreeOnly:
        o.freeOnly = true;
        break;
      case kJson:
        o.json = true;
        break;
      case kSaveFree:
        o.saveFree = value;
        break;
      case kSaveRegistered:
        o.saveRegistered = value;
        break;
      case 'q':
        o.quiet = true;
        break;
      case 'h':
        o.help = true;
        break;
      case kVersion:
        o.version = true;
        break;
      case ':':
        throw UsageError{std::string("missing value for ") + argv[optind - 1]};
      default:
        throw UsageError{std::string("unknown option ") + argv[optind - 1]};
    }
  }
  if (optind < argc) throw UsageError{std::string("unexpected argument ") + argv[optind]};
  if (o.mode == 1 && !o.wordsFile) throw UsageError{"--mode words needs --words FILE"};
  return o;
}

// Line breaks of a file, LF or CR LF, become the editor's CR LF; a final line
// break does not add an empty line.
std::string EditorText(const std::string& file) {
  std::string text;
  std::size_t start = 0;
  while (start < file.size()) {
    std::size_t end = file.find('\n', start);
    const bool lastLine = end == std::string::npos;
    if (lastLine) end = file.size();
    std::size_t lineEnd = end;
    if (lineEnd > start && file[lineEnd - 1] == '\r') --lineEnd;
    if (!text.empty() || start > 0) text += "\r\n";
    text.append(file, start, lineEnd - start);
    start = end + 1;
  }
  return text;
}

bool ReadInput(const std::string& path, std::istream& in, std::string& text, std::string& error) {
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

bool SaveList(const ResultLists& lists, ListId list, const std::string& path, std::ostream& err) {
  const SaveOutcome outcome = WriteNewFile(path, FormatSavedList(lists, list));
  if (!outcome.ok) err << outcome.message << std::endl;
  return outcome.ok;
}

}  // namespace

std::string CliUsage() {
  return R"(Usage: kestrune-cli [OPTION]...
Checks which domain names of a family are free, without the window.

  -m, --mode sequential|words|single|pinyin      search mode (default sequential)
  -c, --charset letters|digits|alnum|custom      character type (default letters)
      --chars TEXT          custom character definition
  -l, --length N            name length (default 5)
  -r, --repeat N            repeat count (default 0)
      --prefix TEXT, --suffix TEXT
  -t, --types TEXT          domain types (default "com,cn")
  -j, --threads N           thread count (default 5)
      --resume N            resume count (default 0)
      --name TEXT           the name of a single search
      --words FILE          word list, one name per line ("-" reads stdin)
      --syllables FILE      syllable text (default: the built-in syllable list)
  -k, --syllable-count K    1 to 5 (default 1)
      --host HOST[:PORT]    check service
      --free-only           print only free rows
      --json                one JSON object per row instead of TSV
      --save-free FILE, --save-registered FILE
                            write that list at the end, in the saved-list format;
                            never overwrites
  -q, --quiet               no progress on stderr
  -h, --help, --version

Rows: free|registered <TAB> name <TAB> type <TAB> length <TAB> result code.
Exit: 0 done, 1 refused or not saved, 2 usage error, 130 interrupted.
)";
}

CliApp::CliApp(CliStreams streams, const std::atomic<int>* interrupts)
    : m_io(streams), m_interrupts(interrupts) {}

int CliApp::Run(const std::vector<std::string>& args) {
  CliOptions o;
  try {
    o = Parse(args);
  } catch (const UsageError& e) {
    m_io.err << "kestrune-cli: " << e.message << "\n"
             << "Try 'kestrune-cli --help' for more information." << std::endl;
    return kExitUsage;
  }
  if (o.help) {
    m_io.out << CliUsage();
    return kExitOk;
  }
  if (o.version) {
    m_io.out << "kestrune-cli 1.0.0" << std::endl;
    return kExitOk;
  }

  CliWindow window(m_io.out, m_io.err, o.json ? RowFormat::Json : RowFormat::Tsv, o.freeOnly);
  window.SetSelection(Choice::SearchMode, o.mode);
  window.SetSelection(Choice::CharacterType, o.charset);
  window.SetSelection(Choice::SyllableCount, o.syllableCount - 1);
  window.SetField(Field::Prefix, o.prefix);
  window.SetField(Field::Suffix, o.suffix);
  window.SetField(Field::DomainTypes, o.types);
  window.SetField(Field::ThreadCount, o.threads);
  window.SetField(Field::NameLength, o.length);
  window.SetField(Field::RepeatCount, o.repeat);
  window.SetField(Field::ResumeCount, o.resume);
  window.SetField(Field::SingleName, o.name);
  window.SetField(Field::CustomCharset, o.chars);
  window.SetField(Field::SyllableText, DefaultSyllableList);
  std::string text, error;
  if (o.wordsFile) {
    if (!ReadInput(*o.wordsFile, m_io.in, text, error)) {
      m_io.err << "kestrune-cli: " << error << std::endl;
      return kExitUsage;
    }
    window.SetField(Field::WordList, EditorText(text));
  }
  if (o.syllablesFile) {
    if (!ReadInput(*o.syllablesFile, m_io.in, text, error)) {
      m_io.err << "kestrune-cli: " << error << std::endl;
      return kExitUsage;
    }
    window.SetField(Field::SyllableText, EditorText(text));
  }

  CheckServiceConfig config;
  config.host = o.host ? *o.host : LoadServiceSettings().checkServiceHost;

  ResultLists lists;
  lists.SetObserver(&window);
  // Rows are printed as they come; they are kept only for a list to save.
  lists.SetKeepRows(o.saveFree.has_value() || o.saveRegistered.has_value());
  SearchSession session(window, lists, config, DefaultJobTable());
  const auto started = std::chrono::steady_clock::now();
  session.Start();

  const bool progress = m_io.errIsTerminal && !o.quiet;
  bool interrupted = false;
  auto lastProgress = started;
  while (!session.WaitIdle(std::chrono::milliseconds(100))) {
    if (!interrupted && m_interrupts && m_interrupts->load() > 0) {
      interrupted = true;
      session.Stop();  // no new candidates; running workers finish their rows
    }
    const auto now = std::chrono::steady_clock::now();
    if (progress && now - lastProgress >= std::chrono::milliseconds(500)) {
      window.PrintProgress(now - started);
      lastProgress = now;
    }
  }
  if (progress) {
    window.PrintProgress(std::chrono::steady_clock::now() - started);
    window.EndProgress();
  }
  if (m_interrupts && m_interrupts->load() > 0) interrupted = true;

  bool saved = true;
  if (o.saveFree) saved &= SaveList(lists, ListId::Unregistered, *o.saveFree, m_io.err);
  if (o.saveRegistered) saved &= SaveList(lists, ListId::Registered, *o.saveRegistered, m_io.err);
  m_io.out.flush();

  if (interrupted) return kExitInterrupted;
  if (window.MessageShown() || !saved) return kExitRefused;
  return kExitOk;
}

}  // namespace kestrune
