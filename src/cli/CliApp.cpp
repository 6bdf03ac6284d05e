#include "cli/CliApp.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "check/CheckDomain.h"
#include "cli/CliText.h"
#include "cli/CliWindow.h"
#include "cli/FullNames.h"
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

constexpr int kSingleMode = 2;
constexpr int kPatternMode = 4;
constexpr int kFullNamesMode = 5;
// Input files larger than this are refused: a word list of that size is a
// mistake (or /dev/zero), and reading it would only fill the memory.
constexpr std::size_t kMaxInputBytes = std::size_t{256} << 20;
constexpr milliseconds kStateInterval{1000};
constexpr milliseconds kPollInterval{100};
constexpr milliseconds kFinalWaitGrace{5000};
// How often the progress line asks the service how its remote hosts keep up.
constexpr milliseconds kStatusInterval{3000};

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
  std::optional<std::string> pattern;
  std::optional<std::string> wordsFile;
  std::optional<std::string> syllablesFile;
  int syllableCount = 1;
  std::optional<std::string> host;
  std::optional<milliseconds> connectTimeout;
  std::optional<milliseconds> exchangeTimeout;
  std::optional<milliseconds> busyBudget;
  std::optional<std::string> stateFile;
  bool count = false;
  bool freeOnly = false;
  bool json = false;
  std::optional<std::string> saveFree;
  std::optional<std::string> saveRegistered;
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
  throw UsageError{CliText("invalid value for ", "") + option + CliText(": ", " 的值无效: ") +
                   value};
}

// Numbers are handed to the search as text and read the way the window reads
// its fields; here we only make sure the text is a whole number.
std::string Integer(const std::string& value, const char* option) {
  std::size_t i = (!value.empty() && (value[0] == '-' || value[0] == '+')) ? 1 : 0;
  if (i == value.size()) {
    throw UsageError{option + CliText(" needs a whole number", " 需要一个整数")};
  }
  for (; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') {
      throw UsageError{option + CliText(" needs a whole number, not ", " 需要一个整数,而不是 ") +
                       value};
    }
  }
  return value;
}

// Seconds as "S" or "S.fff" (milliseconds at most), up to about 115 days.
milliseconds Seconds(const std::string& value, const char* option, bool zeroAllowed) {
  const std::size_t dot = value.find('.');
  const std::string whole = value.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? "" : value.substr(dot + 1);
  const bool digits = !whole.empty() && whole.size() <= 7 &&
                      whole.find_first_not_of("0123456789") == std::string::npos &&
                      fraction.size() <= 3 &&
                      fraction.find_first_not_of("0123456789") == std::string::npos &&
                      (dot == std::string::npos || !fraction.empty());
  if (!digits) {
    throw UsageError{option + CliText(" needs a number of seconds, not ", " 需要秒数,而不是 ") +
                     value};
  }
  long long ms = std::stoll(whole) * 1000;
  if (!fraction.empty()) ms += std::stoll((fraction + "00").substr(0, 3));
  if (ms == 0 && !zeroAllowed)
    throw UsageError{option + CliText(" must be more than 0", " 必须大于 0")};
  return milliseconds(ms);
}

CliOptions Parse(const std::vector<std::string>& args) {
  enum {
    kChars = 256,
    kPrefix,
    kSuffix,
    kResume,
    kName,
    kPattern,
    kWords,
    kSyllables,
    kHost,
    kConnectTimeout,
    kTimeout,
    kBusyBudget,
    kState,
    kCount,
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
      {"pattern", required_argument, nullptr, kPattern},
      {"words", required_argument, nullptr, kWords},
      {"syllables", required_argument, nullptr, kSyllables},
      {"syllable-count", required_argument, nullptr, 'k'},
      {"host", required_argument, nullptr, kHost},
      {"connect-timeout", required_argument, nullptr, kConnectTimeout},
      {"timeout", required_argument, nullptr, kTimeout},
      {"busy-budget", required_argument, nullptr, kBusyBudget},
      {"state", required_argument, nullptr, kState},
      {"count", no_argument, nullptr, kCount},
      {"free-only", no_argument, nullptr, kFreeOnly},
      {"json", no_argument, nullptr, kJson},
      {"save-free", required_argument, nullptr, kSaveFree},
      {"save-registered", required_argument, nullptr, kSaveRegistered},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  // The options that choose a search mode or shape its candidates.
  const auto isModeOption = [](int c) {
    switch (c) {
      case 'm':
      case 'c':
      case kChars:
      case 'l':
      case 'r':
      case kPrefix:
      case kSuffix:
      case kName:
      case kPattern:
      case kWords:
      case kSyllables:
      case 'k':
        return true;
      default:
        return false;
    }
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
    for (const option* known = kLong; known->name; ++known) {
      if (known->val != c) continue;
      if (c == 't') o.typesGiven = true;
      if (isModeOption(c)) o.modeOptions.push_back(std::string("--") + known->name);
      break;
    }
    switch (c) {
      case 'm':
        o.mode = IndexOf(value, {"sequential", "words", "single", "pinyin", "pattern"}, "--mode");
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
      case kPattern:
        o.pattern = value;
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
          throw UsageError{
              CliText("--syllable-count must be 1 to 5", "--syllable-count 必须是 1 到 5")};
        }
        o.syllableCount = k[0] - '0';
        break;
      }
      case kHost: {
        const std::string problem = ServiceHostProblem(value, MessageLanguage());
        if (!problem.empty()) {
          throw UsageError{CliText("invalid value for --host: ", "--host 的值无效: ") + value +
                           ": " + problem};
        }
        o.host = value;
        break;
      }
      case kConnectTimeout:
        o.connectTimeout = Seconds(value, "--connect-timeout", false);
        break;
      case kTimeout:
        o.exchangeTimeout = Seconds(value, "--timeout", false);
        break;
      case kBusyBudget:
        o.busyBudget = Seconds(value, "--busy-budget", true);
        break;
      case kState:
        if (value.empty())
          throw UsageError{CliText("--state needs a file name", "--state 需要一个文件名")};
        o.stateFile = value;
        break;
      case kCount:
        o.count = true;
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
        throw UsageError{CliText("missing value for ", "缺少值: ") + argv[optind - 1]};
      default:
        throw UsageError{CliText("unknown option ", "未知的选项 ") + argv[optind - 1]};
    }
  }
  // getopt has moved the arguments that are not options to the end.
  o.fullNames.assign(argv.begin() + optind, argv.begin() + argc);
  if (!o.fullNames.empty()) {
    if (o.typesGiven) {
      throw UsageError{
          CliText("names given as arguments are checked as they are, with no domain "
                  "type added: -t cannot be used with them",
                  "作为参数给出的域名按原样检查，不加域名类型: -t 不能和它们一起用")};
    }
    if (!o.modeOptions.empty()) {
      throw UsageError{CliText("names given as arguments are a search of their own: ",
                               "作为参数给出的域名是单独的一种搜索: ") +
                       o.modeOptions.front() +
                       CliText(" cannot be used with them", " 不能和它们一起用")};
    }
    if (std::count(o.fullNames.begin(), o.fullNames.end(), "-") > 1) {
      throw UsageError{CliText("\"-\" (names from standard input) can be given only once",
                               "\"-\"(从标准输入读取域名)只能给出一次")};
    }
    o.mode = kFullNamesMode;
  }
  if (o.mode == 1 && !o.wordsFile) {
    throw UsageError{CliText("--mode words needs --words FILE", "--mode words 需要 --words FILE")};
  }
  if (o.mode == kPatternMode && (!o.pattern || o.pattern->empty())) {
    throw UsageError{
        CliText("--mode pattern needs --pattern TEXT", "--mode pattern 需要 --pattern TEXT")};
  }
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

// Reads a whole input file ("-": the input stream). False with "cannot read
// PATH: reason" in error: a directory, a read error (/proc/self/mem), a file
// over the size limit.
bool ReadInput(const std::string& path, std::istream& in, std::string& text, std::string& error) {
  text.clear();
  const std::string tooLarge =
      CliText("larger than ", "大于 ") + std::to_string(kMaxInputBytes >> 20) + " MiB";
  const std::string cannotRead = CliText("cannot read ", "无法读取 ");
  const std::string standardInput = cannotRead + CliText("standard input", "标准输入");
  if (path == "-") {
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      text.append(buf, static_cast<std::size_t>(in.gcount()));
      if (text.size() > kMaxInputBytes) {
        error = standardInput + ": " + tooLarge;
        return false;
      }
    }
    if (in.bad()) {
      error = standardInput;
      return false;
    }
    return true;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = cannotRead + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    error = cannotRead + path + ": " + std::strerror(EISDIR);
    return false;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = cannotRead + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxInputBytes) {
      error = cannotRead + path + ": " + tooLarge;
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

bool SaveList(const ResultLists& lists, ListId list, const std::string& path, CliWindow& window) {
  const SaveOutcome outcome = WriteNewFile(path, FormatSavedList(lists, list));
  if (!outcome.ok) window.Report(outcome.message);
  return outcome.ok;
}

std::string Elapsed(Clock::duration elapsed) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return buf;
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
  return f.Value();
}

// The usage text in Chinese: the same options, rows and exit statuses as the
// English one.
std::string ChineseUsage() {
  return R"(用法: kestrune-cli [选项]...
不开窗口，检查一批域名中哪些还没有被注册。

搜索:
  -m, --mode MODE           搜索方式: sequential(顺序生成，默认)、words(单词
                            列表)、single(单个域名)、pinyin(拼音遍历)或
                            pattern(模式)
  -c, --charset SET         顺序生成所用的字符: letters(英文字母，默认)、
                            digits(数字)、alnum(数字和字母)或 custom(自定义，
                            见 --chars)
      --chars TEXT          自定义字符，一个接一个写出("xyz123")，不用分隔:
                            每个字节都是一个字符，逗号和空格也是；一个汉字
                            (代码页 936 中占两个字节)算两个
  -l, --length N            域名的位数(默认 5)
  -r, --repeat N            把每个域名重复 N 次: "ab" 用 -r 1 成为 "abab"，
                            用 -r 2 成为 "abababab"(默认 0；只用于 sequential
                            和 words；8 或更大会被拒绝)
      --prefix TEXT, --suffix TEXT   加在每个域名的前面 / 后面
  -t, --types TEXT          域名类型，用逗号分隔(默认 "com,cn")
      --name TEXT           单个域名查询的域名
      --pattern TEXT        模式搜索的域名，每个符号代表一位: L 任一字母，
                            D 任一数字，C 辅音字母，V 元音字母(a e i o u)，
                            [abc] a、b、c 之一，\X 字符 X 本身，其他字符
                            代表它本身
      --words FILE          单词列表，每行一个域名("-" 从标准输入读取)
      --syllables FILE      拼音遍历所用的音节，用逗号分隔("ba,bai,ban"；
                            换行被忽略；默认: 内置的 410 个)
  -k, --syllable-count K    每个域名的音节数，1 到 5(默认 1)

完整域名:
  kestrune-cli [选项]... 域名...
                            按给出的顺序原样检查这些域名(abc.com qq.cn
                            中文.cn)，不加域名类型；"-" 从标准输入读取，每行
                            一个(跳过空行)。每行输出在公共后缀处分开域名和
                            类型: abc.com.cn 是 abc 和 com.cn。不是有效或可
                            注册域名的也照样发送，服务回答 213，输出为
                            unknown。不能和 -t 或搜索方式的选项一起用；
                            --resume 数的是域名

运行:
  -j, --threads N           同时进行的检查数(默认 5)
      --resume N            跳过前 N 次检查: N 数的是检查次数(域名数乘以类型
                            数)，不是域名数；用搜索中断时给出的数字(默认 0)
      --state FILE          运行时把继续用的数字记在 FILE 中(最多每秒一次，
                            结束时再记一次)；FILE 存在时从它记的地方开始；
                            搜索结束后删除
      --count               只输出这次搜索要做的检查次数，不做任何查询
      --host HOST[:PORT]    检查服务(默认取自设置文件，否则为
                            127.0.0.1:8210)；PORT 是 1 到 65535
      --connect-timeout S   连接一个地址最多用的秒数(默认 10)
      --timeout S           一次完整查询最多用的秒数(默认 60)
      --busy-budget S       服务回答"繁忙"或连不上时一个域名最多等待的秒数
                            (默认 300)

输出:
      --free-only           只输出未注册(free)的行
      --json                每行输出一个 JSON 对象，不用 TSV
      --save-free FILE, --save-registered FILE
                            结束时按保存列表的格式写出该列表(unknown 的行在
                            其中归入已注册列表)；从不覆盖已有文件
  -q, --quiet               标准错误上不输出进度和总结(继续用的数字照样输出)
  -h, --help, --version

每行(标准输出，按候选顺序)，用制表符分隔:
  free|registered|unknown  域名  类型  位数  结果
unknown: 检查失败或服务无法确定(结果为 0 或更小)。
字段中的反斜杠、制表符、CR 和 LF 写作 \\、\t、\r、\n，其他控制字节写作
\xHH，所以每行总是一行、五个字段。
--json: {"list":"free","name":"abc","type":"com","domain":"abc.com",
"length":3,"result":1}

结束时在标准错误上输出总结: 检查次数、未注册、已注册、unknown、用时。
第一次检查失败时输出一条警告并说明原因。

退出状态:
  0    运行到底，每次检查的回答都是未注册或已注册
  1    被拒绝(原因在标准错误上)，或列表、状态文件没有写成
  2    用法错误，或输入文件无法读取
  3    运行到底，但有些检查是 unknown
  130  被中断: 第一次 Ctrl-C 让正在进行的检查做完，第二次立即结束；两次都会
       输出 "--resume N"，用它接着搜索，不会漏掉
  141  标准输出被关闭: 搜索停止，--save-* 的列表照样写出

示例:
  kestrune-cli -m single --name abc -t com,cn
  kestrune-cli -l 3 -t com --free-only --save-free free.txt
  kestrune-cli -m pattern --pattern CVCV -t com --count      # 11025
  kestrune-cli -m pattern --pattern 'shop[xyz]D' -t com,net
  kestrune-cli -m words --words names.txt -t com --state run.state
  kestrune-cli -m pinyin -k 2 -t cn -j 32 --resume 4020
  kestrune-cli abc.com qq.cn 中文.cn
  kestrune-cli --free-only - < names.txt
)";
}

}  // namespace

// One search's objects. What its job and worker threads touch (the window,
// the lists, the failure handler) is shared with the session's core, which
// every such thread holds: a search left running when Run returns keeps them
// alive by itself until its last thread ends.
struct CliApp::Search {
  Search(CliStreams& io, const CliOptions& options)
      : o(options),
        window(std::make_shared<CliWindow>(
            io.out, io.err, options.json ? RowFormat::Json : RowFormat::Tsv, options.freeOnly)),
        lists(std::make_shared<ResultLists>()) {}

  // The summary and, for a search that stopped early, the resume count.
  // Once, from whichever thread comes first.
  void FinalReport(const std::string& why) {
    if (reported.exchange(true)) return;
    if (!o.quiet) {
      const RowTally t = window->Tally();
      window->Report(CliText("kestrune-cli: checks ", "kestrune-cli: 检查 ") +
                     std::to_string(t.Checks()) + CliText(", free ", "，未注册 ") +
                     std::to_string(t.free) + CliText(", registered ", "，已注册 ") +
                     std::to_string(t.registered) + CliText(", unknown ", "，unknown ") +
                     std::to_string(t.unknown) + CliText(", elapsed ", "，用时 ") +
                     Elapsed(Clock::now() - started));
    }
    if (!why.empty() && hasCandidates) {
      window->Report(
          "kestrune-cli: " + why +
          CliText("; to go on, run again with --resume ", "；要接着搜索，请加上 --resume ") +
          std::to_string(window->ResumeCount()) + CliText("", " 再运行一次"));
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
  std::unique_ptr<SearchSession> session;
  std::unique_ptr<StateFile> state;
  bool hasCandidates = true;
  Clock::time_point started = Clock::now();
  std::atomic<bool> reported{false};
  std::atomic<bool> stateWarned{false};
};

std::string CliUsage(Language language) {
  if (language == Language::Chinese) return ChineseUsage();
  return R"(Usage: kestrune-cli [OPTION]...
Checks which domain names of a family are free, without the window.

Search:
  -m, --mode MODE           sequential (default), words, single, pinyin or
                            pattern
  -c, --charset SET         sequential names over letters (default), digits,
                            alnum (digits and letters) or custom (see --chars)
      --chars TEXT          the custom symbols, written one after the other
                            ("xyz123"), not separated: every byte is a symbol,
                            a comma or space too, and a Chinese character
                            (two bytes in code page 936) gives two
  -l, --length N            name length (default 5)
  -r, --repeat N            doubles each name N times: "ab" with -r 1 is "abab",
                            with -r 2 "abababab" (default 0; sequential and
                            words only; 8 or more is refused)
      --prefix TEXT, --suffix TEXT   put before / after every name
  -t, --types TEXT          domain types, comma-separated (default "com,cn")
      --name TEXT           the name of a single search
      --pattern TEXT        the names of a pattern search, one position per
                            symbol: L any letter, D any digit, C a consonant,
                            V a vowel (a e i o u), [abc] one of a, b, c,
                            \X the character X itself, anything else itself
      --words FILE          word list, one name per line ("-" reads stdin)
      --syllables FILE      the syllables of the pinyin search, comma-separated
                            ("ba,bai,ban"; line breaks are ignored; default:
                            the built-in list of 410)
  -k, --syllable-count K    syllables per name, 1 to 5 (default 1)

Full names:
  kestrune-cli [OPTION]... NAME...
                            check exactly these names (abc.com qq.cn 中文.cn)
                            in this order, with no domain type added; "-"
                            reads them from stdin, one a line (empty lines
                            are skipped). Each row splits the name at its
                            public suffix: abc.com.cn is abc and com.cn. A
                            name that is not valid or not registrable is sent
                            all the same; the service answers 213 and the row
                            is unknown. Not with -t or a search mode's
                            options; --resume counts names

Running:
  -j, --threads N           checks at the same time (default 5)
      --resume N            skip the first N checks: N counts checks (names
                            times types), not names; use the figure printed
                            when a search is interrupted (default 0)
      --state FILE          keep the resume figure in FILE while running
                            (at most once a second and at the end); start from
                            it when FILE exists; removed when the search ends
      --count               print the number of checks the search would make
                            and exit, asking nothing
      --host HOST[:PORT]    check service (default from the settings file,
                            else 127.0.0.1:8210); PORT is 1 to 65535
      --connect-timeout S   seconds to connect to one address (default 10)
      --timeout S           seconds for one whole exchange attempt (default 60)
      --busy-budget S       seconds one name may keep waiting while the
                            service answers "busy" or cannot be reached
                            (default 300)

Output:
      --free-only           print only free rows
      --json                one JSON object per row instead of TSV
      --save-free FILE, --save-registered FILE
                            write that list at the end, in the saved-list
                            format (unknown rows belong to the registered
                            list there); never overwrites
  -q, --quiet               no progress and no summary on stderr (the
                            figure to resume from is still printed)
  -h, --help, --version

Rows (stdout, in candidate order), tab-separated:
  free|registered|unknown  name  type  length  result
unknown: the check failed or the service could not say (result 0 or below).
In a field, backslash, tab, CR and LF are written \\, \t, \r, \n and other
control bytes \xHH, so a row is always one line of five fields.
--json: {"list":"free","name":"abc","type":"com","domain":"abc.com",
"length":3,"result":1}

At the end a summary on stderr: checks, free, registered, unknown, elapsed.
The first failed check prints one warning with its reason.

Exit status:
  0    ran to its end, every check answered free or registered
  1    refused (the reason on stderr), or a list or the state file not written
  2    usage error or an input file that cannot be read
  3    ran to its end, but some checks are unknown
  130  interrupted: the first Ctrl-C lets running checks finish, the second
       ends at once; either prints "--resume N" to go on without a gap
  141  stdout was closed: the search stops, --save-* lists are still written

Examples:
  kestrune-cli -m single --name abc -t com,cn
  kestrune-cli -l 3 -t com --free-only --save-free free.txt
  kestrune-cli -m pattern --pattern CVCV -t com --count      # 11025
  kestrune-cli -m pattern --pattern 'shop[xyz]D' -t com,net
  kestrune-cli -m words --words names.txt -t com --state run.state
  kestrune-cli -m pinyin -k 2 -t cn -j 32 --resume 4020
  kestrune-cli abc.com qq.cn 中文.cn
  kestrune-cli --free-only - < names.txt
)";
}

CliApp::CliApp(CliStreams streams, const std::atomic<int>* interrupts)
    : m_io(streams), m_interrupts(interrupts) {}

CliApp::~CliApp() = default;

void CliApp::ReportInterrupted() {
  if (!LockWithin(m_activeLock, std::chrono::seconds(2))) return;
  std::unique_lock lock(m_activeLock, std::adopt_lock);
  if (!m_active) return;
  Search& s = *m_active;
  s.window->Freeze();
  s.KeepState();
  s.FinalReport(CliText("interrupted", "已中断"));
}

int CliApp::Run(const std::vector<std::string>& args) {
  CliOptions o;
  const auto usageError = [this](const std::string& message) {
    m_io.err << "kestrune-cli: " << message << "\n"
             << CliText("Try 'kestrune-cli --help' for more information.",
                        "用 'kestrune-cli --help' 查看更多说明。")
             << std::endl;
    return kExitUsage;
  };
  // Conversions before the search starts can fail only when the converter
  // does; the search is refused as Start refuses it.
  const auto textRefused = [this] {
    m_io.err << Text(CoreMessage::TextConversion) << std::endl;
    return kExitRefused;
  };
  try {
    o = Parse(args);
  } catch (const UsageError& e) {
    return usageError(e.message);
  }
  if (o.help) {
    m_io.out << CliUsage(MessageLanguage());
    return kExitOk;
  }
  if (o.version) {
    m_io.out << "kestrune-cli 1.0.0" << std::endl;
    return kExitOk;
  }

  const ServiceSettings settings = LoadServiceSettings();
  CheckServiceConfig config = CheckConfigFromSettings(settings);
  if (o.host) config.host = *o.host;
  if (!o.host && !ServiceHostProblem(config.host).empty()) {
    m_io.err << "kestrune-cli: " << SettingsProblem(settings, MessageLanguage()) << std::endl;
    return kExitUsage;
  }
  if (o.connectTimeout) config.exchange.connectTimeout = *o.connectTimeout;
  if (o.exchangeTimeout) config.exchange.exchangeTimeout = *o.exchangeTimeout;
  if (o.busyBudget) config.busyBudget = *o.busyBudget;

  std::optional<NamePattern> pattern;
  if (o.mode == kPatternMode) {
    std::string error;
    try {
      pattern = ParseNamePattern(*o.pattern, &error);
    } catch (const CodePageError&) {
      return textRefused();
    }
    if (!pattern) {
      return usageError(CliText("invalid pattern ", "无效的模式 ") + *o.pattern + ": " + error);
    }
    const auto count = PatternCount(*pattern);
    if (!count || *count == 0) {
      m_io.err << CliText("kestrune-cli: the pattern ", "kestrune-cli: 模式 ") << *o.pattern
               << (count ? CliText(" makes no name (it has an empty [])",
                                   " 生成不了任何域名(其中有空的 [])")
                         : CliText(" makes more than 2^63 names; shorten it",
                                   " 生成的域名超过 2^63 个,请缩短"))
               << std::endl;
      return kExitRefused;
    }
  }

  if (o.mode == kSingleMode) {
    // A name that ends in a domain type gets one more appended: most likely
    // meant as a full name to check as it is.
    const std::string name = o.prefix + o.name + o.suffix;
    if (EndsInDomainType(name, o.types)) {
      m_io.err << "kestrune-cli: " << name
               << CliText(" already ends in a domain type; to check it as it is: kestrune-cli ",
                          " 已经以域名类型结尾；要按原样检查它: kestrune-cli ")
               << name << std::endl;
    }
  }

  auto search = std::make_shared<Search>(m_io, o);
  Search& s = *search;
  CliWindow& window = *s.window;
  window.SetSelection(Choice::SearchMode, o.mode);
  window.SetSelection(Choice::CharacterType, o.charset);
  window.SetSelection(Choice::SyllableCount, o.syllableCount - 1);
  window.SetField(Field::Prefix, o.prefix);
  window.SetField(Field::Suffix, o.suffix);
  // Full names bring their own types: one empty type makes each name one
  // check, so that the resume count counts names.
  window.SetField(Field::DomainTypes, o.mode == kFullNamesMode ? std::string() : o.types);
  window.SetTerminal(m_io.outOnErrTerminal, m_io.errColumns);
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
  FullNameList fullNames;
  if (o.mode == kFullNamesMode) {
    std::vector<std::string> names;
    for (const std::string& argument : o.fullNames) {
      if (argument != "-") {
        if (std::string name = CleanFullName(argument); !name.empty()) {
          names.push_back(std::move(name));
        }
        continue;
      }
      if (!ReadInput(argument, m_io.in, text, error)) {
        m_io.err << "kestrune-cli: " << error << std::endl;
        return kExitUsage;
      }
      for (std::string& name : FullNamesFromLines(text)) names.push_back(std::move(name));
    }
    try {
      fullNames = ToFullNameList(names);
    } catch (const CodePageError&) {
      return textRefused();
    }
  }
  if (o.syllablesFile) {
    if (!ReadInput(*o.syllablesFile, m_io.in, text, error)) {
      m_io.err << "kestrune-cli: " << error << std::endl;
      return kExitUsage;
    }
    window.SetField(Field::SyllableText, EditorText(text));
  }
  if (o.stateFile) {
    s.state = std::make_unique<StateFile>(*o.stateFile, SearchFingerprint(window, o, fullNames));
    std::optional<std::int64_t> resume;
    if (!s.state->Read(resume, &error)) {
      m_io.err << "kestrune-cli: " << error << std::endl;
      return kExitUsage;
    }
    // An existing state file says where the search stands; it wins over
    // --resume, which only says where a new one starts.
    if (resume) window.SetField(Field::ResumeCount, std::to_string(*resume));
  }

  if (o.count) {
    CheckCount count;
    try {
      count = CountChecks(window, pattern ? &*pattern : nullptr, &fullNames);
    } catch (const CodePageError&) {
      return textRefused();
    }
    if (!count.checks) {
      m_io.err << count.refusal << std::endl;
      return kExitRefused;
    }
    m_io.out << *count.checks << std::endl;
    return kExitOk;
  }

  // Rows are printed in candidate order from the first candidate on.
  std::int64_t types = 1;
  try {
    types =
        static_cast<std::int64_t>(ParseDomainTypes(window.FieldText(Field::DomainTypes)).size());
  } catch (const CodePageError&) {
    return textRefused();
  }
  const std::int64_t resume = ReadFieldInteger(window.FieldText(Field::ResumeCount));
  window.SetCandidateOrder(resume > 0 ? resume / types : 0, types);
  s.hasCandidates = o.mode != 2;

  JobTable jobs = DefaultJobTable();
  if (pattern) jobs.pattern = PatternJob(*pattern);
  if (o.mode == kFullNamesMode) jobs.fullNames = FullNamesJob(std::move(fullNames));
  // The lists reach the window only while both live: the session's core
  // holds both until the last thread of the search has ended.
  s.lists->SetObserver(&window);
  // Rows are printed as they come; they are kept only for a list to save.
  s.lists->SetKeepRows(o.saveFree.has_value() || o.saveRegistered.has_value());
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
  s.started = Clock::now();
  s.session->Start();

  const milliseconds finalWaitLimit = m_finalWaitLimit.value_or(
      config.exchange.connectTimeout + config.exchange.exchangeTimeout + kFinalWaitGrace);
  const bool progress = m_io.errIsTerminal && !o.quiet;
  // Only a progress line shows what the service says of its queues; nothing
  // asks for it otherwise.
  std::unique_ptr<ServiceStatusWatch> serviceStatus;
  if (progress) serviceStatus = std::make_unique<ServiceStatusWatch>(config, kStatusInterval);
  const auto slowestHost = [&serviceStatus] {
    return serviceStatus ? serviceStatus->Latest() : std::nullopt;
  };
  bool interrupted = false;
  bool stopped = false;
  bool abandoned = false;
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
      interrupted = abandoned = true;
      ReportInterrupted();
      break;
    }
    if (!stopped && (presses >= 1 || window.OutputClosed())) {
      interrupted = presses >= 1;
      stopped = true;
      stopDeadline = now + finalWaitLimit;
      s.session->Stop();  // no new candidates; running workers finish their rows
    }
    if (stopped && now >= stopDeadline) {
      // A check that outlives its own time-outs; its candidate and those
      // after it stay for the resume count.
      abandoned = true;
      window.Freeze();
      window.Report(CliText("kestrune-cli: gave up waiting for the running checks",
                            "kestrune-cli: 不再等待仍在进行的检查"));
      break;
    }
    if (s.state && now - lastState >= kStateInterval && window.ResumeCount() != lastStateCount) {
      lastStateCount = window.ResumeCount();
      lastState = now;
      s.KeepState();
    }
    if (progress && now - lastProgress >= milliseconds(500)) {
      window.PrintProgress(now - s.started, slowestHost());
      lastProgress = now;
    }
  }
  if (progress && !abandoned) {
    window.PrintProgress(Clock::now() - s.started, slowestHost());
    window.EndProgress();
  }
  serviceStatus.reset();  // the search is over: no more asking
  if (m_interrupts && m_interrupts->load() > 0) interrupted = true;
  if (!abandoned) window.FlushPending();
  const bool outputClosed = window.OutputClosed();
  const bool finished = !interrupted && !abandoned && !outputClosed && !window.MessageShown();

  bool saved = true;
  if (s.state && !s.reported.load()) {
    if (finished) {
      if (!s.state->Remove(&error)) {
        window.Report("kestrune-cli: " + error);
        saved = false;
      }
    } else {
      saved &= s.KeepState();
    }
  }
  if (o.saveFree) saved &= SaveList(*s.lists, ListId::Unregistered, *o.saveFree, window);
  if (o.saveRegistered) {
    saved &= SaveList(*s.lists, ListId::Registered, *o.saveRegistered, window);
  }
  m_io.out.flush();

  std::string why;
  if (interrupted) {
    why = CliText("interrupted", "已中断");
  } else if (outputClosed) {
    why = CliText("stdout closed", "标准输出已关闭");
  } else if (abandoned || (!finished && window.Total() > 0)) {
    why = CliText("stopped", "已停止");
  }
  s.FinalReport(why);

  {
    std::lock_guard lock(m_activeLock);
    m_active = nullptr;
  }
  // Threads still running keep what they use themselves; the rest of the
  // search ends here.
  if (abandoned) m_leftThreadsRunning = true;

  if (interrupted) return kExitInterrupted;
  if (window.MessageShown() || !saved) return kExitRefused;
  if (outputClosed) return kExitOutputClosed;
  if (window.Tally().unknown > 0) return kExitUnknown;
  return kExitOk;
}

}  // namespace kestrune
