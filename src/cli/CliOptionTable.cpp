// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliOptions.h"

namespace kestrune {
namespace {

using enum OptionValue;
using enum ValueCompletion;

// The domain types a shell offers after -t; any other may be typed.
constexpr std::string_view kCommonTypes =
    "com cn net org com.cn net.cn org.cn info biz io co me cc tv top xyz";

constexpr OptionDecl kCliOptions[] = {
    // Search
    {.id = kModeOption,
     .name = "mode",
     .shortName = 'm',
     .value = Required,
     .argument = "MODE",
     .group = kSearchOptions,
     .help = {"sequential (default), words, single, pinyin or\npattern",
              "搜索方式: sequential(顺序生成，默认)、words(单词\n"
              "列表)、single(单个域名)、pinyin(拼音遍历)或\n"
              "pattern(模式)"},
     .man = R"(The search mode (default \fBsequential\fR).)",
     .brief = "search mode",
     .completion = Words,
     .values = "sequential words single pinyin pattern",
     .manShowsValues = true},
    {.id = kCharsetOption,
     .name = "charset",
     .shortName = 'c',
     .value = Required,
     .argument = "SET",
     .group = kSearchOptions,
     .help = {"sequential names over letters (default), digits,\n"
              "alnum (digits and letters) or custom (see --chars)",
              "顺序生成所用的字符: letters(英文字母，默认)、\n"
              "digits(数字)、alnum(数字和字母)或 custom(自定义，\n"
              "见 --chars)"},
     .man = R"(The characters of a sequential search (default \fBletters\fR).)",
     .brief = "character type",
     .completion = Words,
     .values = "letters digits alnum custom",
     .manShowsValues = true},
    {.id = kCharsOption,
     .name = "chars",
     .value = Required,
     .argument = "TEXT",
     .group = kSearchOptions,
     .help = {"the custom symbols, written one after the other\n"
              "(\"xyz123\"), not separated: every byte is a symbol,\n"
              "a comma or space too, and a Chinese character\n"
              "(two bytes in code page 936) gives two",
              "自定义字符，一个接一个写出(\"xyz123\")，不用分隔:\n"
              "每个字节都是一个字符，逗号和空格也是；一个汉字\n"
              "(代码页 936 中占两个字节)算两个"},
     .man = R"(The symbols of \fB\-\-charset custom\fR, written one after the other
(\fBxyz123\fR), not separated: every byte is a symbol, a comma or space too,
and a Chinese character (two bytes in code page 936) gives two.)",
     .brief = "custom character definition"},
    {.id = kLengthOption,
     .name = "length",
     .shortName = 'l',
     .value = Required,
     .argument = "N",
     .group = kSearchOptions,
     .help = {"name length (default 5)", "域名的位数(默认 5)"},
     .man = "The name length of a sequential search (default 5).",
     .brief = "name length"},
    {.id = kRepeatOption,
     .name = "repeat",
     .shortName = 'r',
     .value = Required,
     .argument = "N",
     .group = kSearchOptions,
     .help = {"doubles each name N times: \"ab\" with -r 1 is \"abab\",\n"
              "with -r 2 \"abababab\" (default 0; sequential and\n"
              "words only; 8 or more is refused)",
              "把每个域名重复 N 次: \"ab\" 用 -r 1 成为 \"abab\"，\n"
              "用 -r 2 成为 \"abababab\"(默认 0；只用于 sequential\n"
              "和 words；8 或更大会被拒绝)"},
     .man = R"(How many times each name is doubled: \fBab\fR becomes \fBabab\fR with 1,
\fBabababab\fR with 2 (default 0; sequential and word searches; 8 or more
is refused).)",
     .brief = "doublings of each name"},
    {.id = kPrefixOption,
     .name = "prefix",
     .value = Required,
     .argument = "TEXT",
     .group = kSearchOptions,
     .help = {"put before / after every name; give either more\n"
              "than once to check every combination",
              "加在每个域名的前面 / 后面；可以多次给出，检查\n"
              "每一种组合"},
     .man = R"(Put before and after every name. Either may be given more than once, and
with \fB\-\-prefixes\fR and \fB\-\-suffixes\fR: every name is checked with every
prefix and, for each prefix, every suffix, in the order given, each with every
domain type. A prefix or suffix given twice is checked once.)",
     .brief = "text before every name",
     .repeatable = true},
    {.id = kSuffixOption,
     .name = "suffix",
     .value = Required,
     .argument = "TEXT",
     .group = kSearchOptions,
     .helpJoinsPrevious = true,
     .brief = "text after every name",
     .repeatable = true},
    {.id = kPrefixesOption,
     .name = "prefixes",
     .value = Required,
     .argument = "FILE",
     .group = kSearchOptions,
     .help = {"prefixes / suffixes from FILE, one per line as\n"
              "written (an empty line is no prefix or suffix;\n"
              "\"-\" reads stdin), added to those of --prefix\n"
              "and --suffix",
              "从 FILE 读取前缀 / 后缀，每行一个，按原样(空行\n"
              "表示不加前缀或后缀；\"-\" 从标准输入读取)，\n"
              "和 --prefix、--suffix 给出的合在一起"},
     .man = R"(Prefixes and suffixes from \fIFILE\fR, one per line as written (an empty
line is no prefix or suffix, a final line break adds none; \fB\-\fR reads
standard input), taken at their place among \fB\-\-prefix\fR and
\fB\-\-suffix\fR.)",
     .brief = "file of prefixes, one per line",
     .completion = File,
     .repeatable = true},
    {.id = kSuffixesOption,
     .name = "suffixes",
     .value = Required,
     .argument = "FILE",
     .group = kSearchOptions,
     .helpJoinsPrevious = true,
     .brief = "file of suffixes, one per line",
     .completion = File,
     .repeatable = true},
    {.id = kTypesOption,
     .name = "types",
     .shortName = 't',
     .value = Required,
     .argument = "TEXT",
     .group = kSearchOptions,
     .help = {"domain types, comma-separated (default \"com,cn\");\n"
              "\".com\" and \"COM\" are \"com\"; @SET adds a set of\n"
              "types (-t @popular,io), see --types-list",
              "域名类型，用逗号分隔(默认 \"com,cn\")；\".com\" 和\n"
              "\"COM\" 都是 \"com\"；@组名 加入一组类型\n"
              "(\"-t @popular,io\")，见 --types-list"},
     .man = R"(The domain types, separated by commas (default \fBcom,cn\fR). Blanks
around a type, one leading dot and upper case are dropped (\fB.COM\fR is
\fBcom\fR); a type that is not a domain label or labels (\fBcom.cn\fR) is a
usage error. \fB@\fISET\fR adds the types of a named set, built in
(\fB@popular\fR, \fB@cn\fR, \fB@tech\fR, \fB@cheap\fR) or of the
\fB[types]\fR section of the configuration file (\fBmine = com,net,io\fR).
A type given twice is checked once, at its first place.)",
     .brief = "domain types, separated by commas",
     .completion = WordList,
     .values = kCommonTypes},
    {.id = kTypesListOption,
     .name = "types-list",
     .group = kSearchOptions,
     .help = {"print the sets of domain types for -t @SET, built\n"
              "in and of the settings file's [types], and exit",
              "输出可以用 -t @组名 的域名类型组(内置的和设置文件\n"
              "[types] 中的)，然后退出"},
     .man = R"(Print the sets of domain types that \fB\-t @\fISET\fR takes, one per line
(\fB@\fIname\fR, a tab, its types), the built\-in ones and then those of the
configuration file's \fB[types]\fR section, and exit.)",
     .brief = "print the sets of domain types and exit",
     .alone = true},
    {.id = kNameOption,
     .name = "name",
     .value = Required,
     .argument = "TEXT",
     .group = kSearchOptions,
     .help = {"the name of a single search", "单个域名查询的域名"},
     .man = "The name of a single search.",
     .brief = "the name of a single search"},
    {.id = kPatternOption,
     .name = "pattern",
     .value = Required,
     .argument = "TEXT",
     .group = kSearchOptions,
     .help = {"the names of a pattern search, one position per\n"
              "symbol: L any letter, D any digit, C a consonant,\n"
              "V a vowel (a e i o u), [abc] one of a, b, c,\n"
              "\\X the character X itself, anything else itself",
              "模式搜索的域名，每个符号代表一位: L 任一字母，\n"
              "D 任一数字，C 辅音字母，V 元音字母(a e i o u)，\n"
              "[abc] a、b、c 之一，\\X 字符 X 本身，其他字符\n"
              "代表它本身"},
     .man = R"(The names of \fB\-\-mode pattern\fR, one position per symbol:
\fBL\fR any letter, \fBD\fR any digit, \fBC\fR a consonant, \fBV\fR a vowel
(a e i o u), \fB[\fIabc\fB]\fR one of the characters in brackets,
\fB\e\fIX\fR the character \fIX\fR itself, anything else itself.
\fBCVCV\fR makes 11025 names. A pattern that makes no name or more than
2^63 names is refused.)",
     .brief = "names of a pattern search (L D C V [abc])"},
    {.id = kWordsOption,
     .name = "words",
     .value = Required,
     .argument = "FILE",
     .group = kSearchOptions,
     .help = {"word list, one name per line (\"-\" reads stdin)",
              "单词列表，每行一个域名(\"-\" 从标准输入读取)"},
     .man = R"(The word list of \fB\-\-mode words\fR, one name per line;
\fB\-\fR reads standard input.)",
     .brief = "word list, one name per line",
     .completion = File},
    {.id = kSyllablesOption,
     .name = "syllables",
     .value = Required,
     .argument = "FILE",
     .group = kSearchOptions,
     .help = {"the syllables of the pinyin search, comma-separated\n"
              "(\"ba,bai,ban\"; line breaks are ignored; default:\n"
              "the built-in list of 410)",
              "拼音遍历所用的音节，用逗号分隔(\"ba,bai,ban\"；\n"
              "换行被忽略；默认: 内置的 410 个)"},
     .man = R"(The syllables of \fB\-\-mode pinyin\fR, separated by commas; line breaks
are ignored (default: the built\-in list).)",
     .brief = "syllable text",
     .completion = File},
    {.id = kSyllableCountOption,
     .name = "syllable-count",
     .shortName = 'k',
     .value = Required,
     .argument = "K",
     .group = kSearchOptions,
     .help = {"syllables per name, 1 to 5 (default 1)", "每个域名的音节数，1 到 5(默认 1)"},
     .man = "How many syllables a pinyin name has, 1 to 5 (default 1).",
     .brief = "syllables per name",
     .completion = Words,
     .values = "1 2 3 4 5"},

    // Running
    {.id = kThreadsOption,
     .name = "threads",
     .shortName = 'j',
     .value = Required,
     .argument = "N",
     .group = kRunningOptions,
     .help = {"checks at the same time (default 5)", "同时进行的检查数(默认 5)"},
     .man = "How many checks run at once (default 5).",
     .brief = "thread count"},
    {.id = kResumeOption,
     .name = "resume",
     .value = Required,
     .argument = "N",
     .group = kRunningOptions,
     .help = {"skip the first N checks: N counts checks (names\n"
              "times types), not names; use the figure printed\n"
              "when a search is interrupted (default 0; 0 to\n"
              "9223372036854775807)",
              "跳过前 N 次检查: N 数的是检查次数(域名数乘以类型\n"
              "数)，不是域名数；用搜索中断时给出的数字(默认 0；\n"
              "0 到 9223372036854775807)"},
     .man = R"(Skip the first \fIN\fR checks (default 0; 0 to 9223372036854775807).
\fIN\fR counts checks, names times domain types, not names: use the figure
printed when a search is interrupted.)",
     .brief = "checks to skip"},
    {.id = kStateOption,
     .name = "state",
     .value = Required,
     .argument = "FILE",
     .group = kRunningOptions,
     .help = {"keep the resume figure in FILE while running\n"
              "(at most once a second and at the end); start from\n"
              "it when FILE exists; removed when the search ends;\n"
              "a folder where it cannot be written is refused\n"
              "before the search starts",
              "运行时把继续用的数字记在 FILE 中(最多每秒一次，\n"
              "结束时再记一次)；FILE 存在时从它记的地方开始；\n"
              "搜索结束后删除；FILE 所在的文件夹不能写入时，搜索\n"
              "开始前就拒绝"},
     .man = R"(Keep the figure to resume from in \fIFILE\fR while running (replaced
atomically, at most once a second and at the end); start from it when
\fIFILE\fR exists; remove it when the search has run to its end. A file
written by another search is refused, and so is a folder where \fIFILE\fR
cannot be written, before the search starts.)",
     .brief = "keep the resume figure in this file",
     .completion = File},
    {.id = kCountOption,
     .name = "count",
     .group = kRunningOptions,
     .help = {"print the number of checks the search would make\nand exit, asking nothing",
              "只输出这次搜索要做的检查次数，不做任何查询"},
     .man = "Print the number of checks the search would make and exit, asking nothing.",
     .brief = "print the number of checks and exit"},
    {.id = kHostOption,
     .name = "host",
     .value = Required,
     .argument = "HOST[:PORT]",
     .group = kRunningOptions,
     .help = {"check service (default from the settings file,\n"
              "else 127.0.0.1:8210); PORT is 1 to 65535",
              "检查服务(默认取自设置文件，否则为\n"
              "127.0.0.1:8210)；PORT 是 1 到 65535"},
     .man = R"(The check service; overrides the environment and the configuration file.
\fIPORT\fR is 1 to 65535.)",
     .brief = "check service"},
    {.id = kConnectTimeoutOption,
     .name = "connect-timeout",
     .value = Required,
     .argument = "S",
     .group = kRunningOptions,
     .help = {"seconds to connect to one address (default 10)",
              "连接一个地址最多用的秒数(默认 10)"},
     .man = R"(Seconds to connect to one address of the service (default 10, or
\fBconnectTimeoutMs\fR of the configuration file).)",
     .brief = "seconds to connect to one address"},
    {.id = kTimeoutOption,
     .name = "timeout",
     .value = Required,
     .argument = "S",
     .group = kRunningOptions,
     .help = {"seconds for one whole exchange attempt (default 60)",
              "一次完整查询最多用的秒数(默认 60)"},
     .man = R"(Seconds for one whole exchange attempt (default 60, or
\fBexchangeTimeoutMs\fR of the configuration file).)",
     .brief = "seconds for one exchange attempt"},
    {.id = kBusyBudgetOption,
     .name = "busy-budget",
     .value = Required,
     .argument = "S",
     .group = kRunningOptions,
     .help = {"seconds one name may keep waiting while the\n"
              "service answers \"busy\" or cannot be reached\n"
              "(default 300)",
              "服务回答\"繁忙\"或连不上时一个域名最多等待的秒数\n"
              "(默认 300)"},
     .man = R"(Seconds one name may keep waiting while the service answers that it is busy
or cannot be reached (default 300); \fB0\fR gives a name up at the first
such answer.)",
     .brief = "seconds one name may wait on a busy service"},

    // Output
    {.id = kFreeOnlyOption,
     .name = "free-only",
     .group = kOutputOptions,
     .help = {"print only free rows", "只输出未注册(free)的行"},
     .man = "Print only the free rows.",
     .brief = "print only free rows"},
    {.id = kJsonOption,
     .name = "json",
     .group = kOutputOptions,
     .help = {"one JSON object per row instead of TSV", "每行输出一个 JSON 对象，不用 TSV"},
     .man = R"(Print one JSON object per row instead of tab\-separated fields.)",
     .brief = "one JSON object per row"},
    {.id = kCsvOption,
     .name = "csv",
     .group = kOutputOptions,
     .help = {"CSV (RFC 4180) instead of TSV: a header row, then\n"
              "the JSON fields as columns, CRLF line ends",
              "输出 CSV(按 \"RFC 4180\")，不用 TSV: 先是标题行，\n"
              "各列是 JSON 的字段，行尾是 \"CR LF\""},
     .man = R"(Print CSV (RFC 4180) instead of tab\-separated fields: a header row, then
one row per check with the JSON fields as columns, UTF\-8 without a byte
order mark, lines ending in CR LF. A field with a comma, a quote or a line
break is quoted, its quotes doubled.)",
     .brief = "CSV with a header row"},
    {.id = kDroppingOption,
     .name = "dropping",
     .group = kOutputOptions,
     .help = {"print only rows of names the service says are\n"
              "being deleted (redemption, pending delete)",
              "只输出服务说正在被删除的域名(赎回期、待删除)的行"},
     .man = R"(Print only the rows of registered names that the service says are being
deleted (redemption period, pending delete): the JSON field \fBdropping\fR.)",
     .brief = "print only names being deleted"},
    {.id = kGroupOption,
     .name = "group",
     .group = kOutputOptions,
     .help = {"one line per name with each type's outcome:\n"
              "\"abc  com:free  cn:registered\"",
              "每个域名一行，列出每个类型的结果:\n"
              "\"abc  com:free  cn:registered\""},
     .man = R"(Print one line per name, once all its domain types are known: the name,
then \fItype\fB:\fIoutcome\fR for each type, tab\-separated. With
\fB\-\-json\fR an object with the name and an array of its types; with
\fB\-\-csv\fR a column per type. Not with names given in full.)",
     .brief = "one line per name with each type's outcome"},
    {.id = kFreeInAllOption,
     .name = "free-in-all",
     .group = kOutputOptions,
     .help = {"print only the lines of --group of names free in\n"
              "every domain type",
              "只输出每个类型都未注册的域名(按 --group 的格式)"},
     .man = R"(Print only the names free in every domain type, as \fB\-\-group\fR
prints them.)",
     .brief = "print only names free in every type"},
    {.id = kSaveFreeOption,
     .name = "save-free",
     .value = Required,
     .argument = "FILE",
     .group = kOutputOptions,
     .help = {"write that list at the end, in the saved-list\n"
              "format (unknown rows belong to the registered\n"
              "list there): the rows printed, up to the figure to\n"
              "resume from; never overwrites: an existing FILE\n"
              "is refused before the search starts",
              "结束时按保存列表的格式写出该列表(unknown 的行在\n"
              "其中归入已注册列表): 已输出的行，到继续用的数字\n"
              "为止；从不覆盖: FILE 已存在时搜索开始前就拒绝"},
     .man = R"(At the end, write that list to \fIFILE\fR in the window's saved\-list
format: the rows printed, up to the figure to resume from. An existing file is
never overwritten: it is refused before the search starts, as is a folder
where the file cannot be made.)",
     .brief = "write the free list to a new file",
     .completion = File},
    {.id = kSaveRegisteredOption,
     .name = "save-registered",
     .value = Required,
     .argument = "FILE",
     .group = kOutputOptions,
     .helpJoinsPrevious = true,
     .brief = "write the registered list to a new file",
     .completion = File},
    {.id = kQuietOption,
     .name = "quiet",
     .shortName = 'q',
     .group = kOutputOptions,
     .help = {"no progress and no summary on stderr (the\n"
              "figure to resume from is still printed)",
              "标准错误上不输出进度和总结(继续用的数字照样输出)"},
     .man = "No progress line and no summary on standard error.",
     .brief = "no progress and no summary on stderr"},
    {.id = kHelpOption,
     .name = "help",
     .shortName = 'h',
     .group = kOutputOptions,
     .help = {"show this help, or the version, and exit", "显示这段说明或版本号后退出"},
     .man = "Show the options and exit.",
     .brief = "show the options",
     .alone = true},
    {.id = kVersionOption,
     .name = "version",
     .shortName = 'V',
     .group = kOutputOptions,
     .helpJoinsPrevious = true,
     .man = "Show the version and exit.",
     .brief = "show the version",
     .alone = true},

    // Added after the first release's options.
    {.id = kListOption,
     .name = "list",
     .group = kRunningOptions,
     .help = {"print the names the search would check (name.type,\n"
              "one per line, in the search's order, from --resume\n"
              "on) and exit, asking nothing; refused as --count is",
              "只输出这次搜索要检查的域名(域名.类型，每行一个，\n"
              "按搜索的顺序，从 --resume 处开始)，不做任何查询；\n"
              "和 --count 一样会被拒绝"},
     .man = R"(Print the names the search would check, \fIname\fB.\fItype\fR one per line in
the order the search checks them, from the \fB\-\-resume\fR figure on, and exit,
asking nothing. Refused where \fB\-\-count\fR is.)",
     .brief = "print the names to check and exit"},
    {.id = kAnyTypeOption,
     .name = "any-type",
     .group = kSearchOptions,
     .help = {"send the domain types of -t even when they are not\n"
              "a top-level domain or a known public suffix",
              "即使 -t 的域名类型既不是顶级域名也不是已知的可注册\n"
              "后缀，也照样发送"},
     .man = R"(Send the domain types of \fB\-t\fR as they are, even those that are neither a
top\-level domain nor a public suffix the program knows (which are otherwise
refused before anything is asked).)",
     .brief = "send unknown domain types anyway"},
    {.id = kDomainsOption,
     .name = "domains",
     .group = kOutputOptions,
     .help = {"print only the free names, name.type one a line, for\n"
              "piping (with --dropping: the names being deleted)",
              "只输出未注册的域名，每行一个 域名.类型，便于接给别的程序\n"
              "(加 --dropping: 正在被删除的域名)"},
     .man = R"(Print only the free names, \fIname\fB.\fItype\fR one a line, for piping into
another program; with \fB\-\-dropping\fR, the names being deleted instead. The
lines carry no other field, demo data's mark neither (the notice on standard
error still says so).)",
     .brief = "print free names only, name.type a line"},
    {.id = kSaveUnknownOption,
     .name = "save-unknown",
     .value = Required,
     .argument = "FILE",
     .group = kOutputOptions,
     .help = {"write the unknown rows to a list of their own (a new\n"
              "FILE, the saved-list format); without it they belong\n"
              "to the registered list",
              "把 unknown 的行写到单独的列表(新文件，保存列表的格式)；\n"
              "不用它时这些行属于已注册列表"},
     .man = R"(Write the unknown rows printed before the figure to resume from to a list
of their own, a new \fIFILE\fR in the saved\-list format; \fB\-\-save\-registered\fR
then holds the answered registered names only. Without it, unknown rows belong
to the registered list, as in the window.)",
     .brief = "write the unknown list to a new file",
     .completion = File},
    {.id = kUniqueOption,
     .name = "unique",
     .group = kSearchOptions,
     .help = {"pinyin: check a name two runs of syllables spell\n"
              "(xi+an, xian) once, at its first spelling",
              "拼音: 两种音节组合拼出的同一个名称(\"xi\"+\"an\" 和 \"xian\")\n"
              "只检查一次，在它第一次出现时"},
     .man = R"(Check each name of the pinyin search once: a name that two runs of
syllables spell (\fBxi\fR+\fBan\fR and \fBxian\fR) is checked at its first spelling
and the others are left out without a row. \fB\-\-count\fR still counts every
run, and the resume figure counts the runs left out as done.)",
     .brief = "pinyin: each name once"},
};

static_assert(InIdOrder(kCliOptions, kUniqueOption + 1),
              "the table lists every option once, in the order of CliOptionId");

// The parts of --help around the option lists.
constexpr OptionText kUsageHead = {
    "Usage: kestrune-cli [OPTION]...\n"
    "Checks which domain names of a family are free, without the window.\n"
    "\n"
    "Search:\n",
    "用法: kestrune-cli [选项]...\n"
    "不开窗口，检查一批域名中哪些还没有被注册。\n"
    "\n"
    "搜索:\n"};

constexpr OptionText kUsageFullNames = {
    R"(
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
)",
    R"(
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
)"};

constexpr OptionText kUsageOutput = {"\nOutput:\n", "\n输出:\n"};

constexpr OptionText kUsageTail = {
    R"(
The options choose the search: --name single, --words words, --pattern
pattern, -k or --syllables pinyin, --chars custom, -c, -l or -m sequential;
names given as arguments are checked as they are. Two searches at once, or
none, is a usage error. Word lists and --prefixes/--suffixes files skip blank
lines and lines starting with #.

Rows (stdout, in candidate order), tab-separated:
  free|registered|unknown  name  type  length  result  [demo]
unknown: the check failed or the service could not say (result 0 or below).
"demo" ends every row when the service serves made-up demo data (and JSON
has "demo":true, CSV a demo column); with --dropping a field before it is
the day the name may be free.
In a field, backslash, tab, CR and LF are written \\, \t, \r, \n and other
control bytes \xHH, so a row is always one line.
--json: {"list":"free","name":"abc","type":"com","domain":"abc.com",
"length":3,"result":1,"evidence":"abc.com is available ..."}
"evidence" is the service's answer (an unknown row's: why); where it says
them, the row also has "registrar", "created" and "expires" (YYYY-MM-DD),
"status" (an array) and, for a name being deleted, "dropping" (the date it
can be free, or "unknown").
--csv: a header row, then these fields as columns (status as "a, b").
--group: one line per name, abc<TAB>com:free<TAB>cn:registered; with --json
{"name":"abc","types":[{"type":"com","list":"free","result":1},...],
"freeInAll":false}; with --csv a header "name,com,cn" and a column per type.
On a terminal the outcomes are coloured, unless NO_COLOR is set.

At the end a summary on stderr: checks, free, registered, unknown, elapsed;
it counts exactly the rows printed (and those --free-only leaves out), and
how many unknown rows had each reason. The first failed check prints one
warning with its reason. A name's types are checked side by side; its rows
come together, in -t order.

Result codes of unknown rows: 0 an answer not understood; -3 cannot connect
to the service; -4 the query could not be sent; -6 no complete answer;
-7 an answer without a length; -8 the service's host does not resolve;
-9 a name over 253 bytes, not sent; -10 the service stayed busy (212) past
--busy-budget; -11 not a valid domain name (213); -12 no source can settle
the name (214: no RDAP or WHOIS server, a host that failed its check, or
no network); -13 the check failed inside this program; -14 no file
descriptor came free.

Exit status:
  0    ran to its end, every check answered free or registered
  1    refused (the reason on stderr), or a list or the state file not written
  2    usage error or an input file that cannot be read
  3    ran to its end, but some checks are unknown
  130  interrupted: the first Ctrl-C asks nothing more and lets only the
       exchanges on the wire finish, the second ends at once; either prints
       "--resume N" to go on without a gap or a repeat
  143  SIGTERM, 129 SIGHUP: stopped as by Ctrl-C
  141  stdout was closed: the search stops, --save-* lists are still written

Examples:
)",
    R"(
由选项决定做哪种搜索: --name 单个域名，--words 单词列表，--pattern 模式，
-k 或 --syllables 拼音，--chars 自定义字符，-c、-l 或 -m 顺序生成；作为参数
给出的域名照原样检查。同时选两种搜索或一种也不选都是用法错误。单词列表和
--prefixes/--suffixes 文件跳过空行和以 # 开头的行。

每行(标准输出，按候选顺序)，用制表符分隔:
  free|registered|unknown  域名  类型  位数  结果  [demo]
unknown: 检查失败或服务无法确定(结果为 0 或更小)。
服务用编造的演示数据回答时，每行最后是 "demo"(JSON 有 "demo":true，CSV 有
demo 一列)；加 --dropping 时它前面一个字段是域名可以注册的日期。
字段中的反斜杠、制表符、CR 和 LF 写作 \\、\t、\r、\n，其他控制字节写作
\xHH，所以每行总是一行。
--json: {"list":"free","name":"abc","type":"com","domain":"abc.com",
"length":3,"result":1,"evidence":"abc.com is available ..."}
"evidence" 是服务的回答(unknown 的行: 原因)；服务给出时还有 "registrar"、
"created" 和 "expires"("YYYY-MM-DD")、"status"(数组)，正在被删除的域名
还有 "dropping"(可以注册的日期，或 "unknown")。
--csv: 先是标题行，各列是这些字段(status 写作 "a, b")。
--group: 每个域名一行，"abc<TAB>com:free<TAB>cn:registered"；加 --json 时为
{"name":"abc","types":[{"type":"com","list":"free","result":1},...],
"freeInAll":false}；加 --csv 时标题行为 "name,com,cn"，每个类型一列。
在终端上各种结果用颜色标出，除非设置了 "NO_COLOR"。

结束时在标准错误上输出总结: 检查次数、未注册、已注册、未知、用时；
只数输出了的行(以及 --free-only 省去的行)，并列出每种原因的未知行数。
第一次检查失败时输出一条警告并说明原因。一个域名的各个类型同时检查；
它的各行一起输出，按 -t 的顺序。

unknown 行的结果代码: 0 答复无法识别；-3 连不上检查服务；-4 查询发不出去；
-6 没有收到完整的答复；-7 答复没有长度；-8 服务的主机名无法解析；-9 名称
超过 253 字节，没有发送；-10 服务一直忙(212)，超过了 --busy-budget；
-11 不是有效的域名(213)；-12 没有来源能确定(214: 没有 RDAP 或 WHOIS 服务器、
服务器没有通过检查，或者没有网络)；-13 本程序内部出错；-14 没有空闲的文件
描述符。

退出状态:
  0    运行到底，每次检查的回答都是未注册或已注册
  1    被拒绝(原因在标准错误上)，或列表、状态文件没有写成
  2    用法错误，或输入文件无法读取
  3    运行到底，但有些检查是 unknown
  130  被中断: 第一次 Ctrl-C 不再查询，只等已经发出的查询得到答复，第二次
       立即结束；两次都会输出 "--resume N"，用它接着搜索，不漏也不重复
  143  收到 SIGTERM，129 收到 SIGHUP: 和 Ctrl-C 一样停止
  141  标准输出被关闭: 搜索停止，--save-* 的列表照样写出

示例:
)"};

// The examples, the same in both languages.
constexpr std::string_view kUsageExamples = R"(  kestrune-cli -m single --name abc -t com,cn
  kestrune-cli -l 3 -t com --free-only --save-free free.txt
  kestrune-cli -m pattern --pattern CVCV -t com --count      # 11025
  kestrune-cli -m pattern --pattern 'shop[xyz]D' -t com,net
  kestrune-cli -m words --words names.txt --prefix my --prefix get -t @popular
  kestrune-cli -m words --words names.txt -t com --state run.state
  kestrune-cli -m pinyin -k 2 -t cn -j 32 --resume 4020
  kestrune-cli abc.com qq.cn 中文.cn
  kestrune-cli --free-only - < names.txt
)";

}  // namespace

const ProgramOptions& CliProgramOptions() {
  static const ProgramOptions options{
      .program = "kestrune-cli",
      .options = kCliOptions,
      .layout = {.column = 28, .gap = 3, .shortColumn = true},
      .operands = "full domain name to check as it is (- reads names from stdin)"};
  return options;
}

std::string CliUsage(Language language) {
  const ProgramOptions& program = CliProgramOptions();
  return std::string(kUsageHead.In(language)) + OptionHelp(program, kSearchOptions, language) +
         std::string(kUsageFullNames.In(language)) +
         OptionHelp(program, kRunningOptions, language) + std::string(kUsageOutput.In(language)) +
         OptionHelp(program, kOutputOptions, language) + std::string(kUsageTail.In(language)) +
         std::string(kUsageExamples);
}

}  // namespace kestrune
