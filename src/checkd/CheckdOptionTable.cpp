// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/CheckdOptionTable.h"

namespace kestrune {
namespace {

using enum OptionValue;
using enum ValueCompletion;

constexpr OptionDecl kCheckdOptions[] = {
    {.id = kListenOption,
     .name = "listen",
     .value = Required,
     .argument = "ADDR:PORT",
     .help = {"address to listen on (default 127.0.0.1:8210;\n"
              "[::1]:PORT for IPv6; port 0 picks a free port); on any\n"
              "other than loopback, whoever can reach it spends your\n"
              "registry quota",
              "监听的地址(默认 127.0.0.1:8210；IPv6 用 [::1]:PORT；\n"
              "端口 0 表示任选一个空闲的端口)；不是本机回环地址时，\n"
              "能连到它的人都在消耗你的注册局查询配额"},
     .man = R"(The address to listen on (default \fB127.0.0.1:8210\fR;
\fB[::1]:\fIPORT\fR for IPv6). Port 0 picks a free port; the first line on
standard output names the address in use. On an address other than a
loopback one, in real mode, the service warns on start that whoever can
reach it spends the user's registry quota.)",
     .brief = "address to listen on"},
    {.id = kZoneOption,
     .name = "zone",
     .value = Required,
     .argument = "FILE",
     .help = {"a TLD zone file as registries publish it (plain or\n"
              ".gz); the owners of NS records one label below the TLD\n"
              "are registered. Its index is saved beside it as\n"
              "FILE.kestrune-index (or in $XDG_CACHE_HOME/kestrune) and\n"
              "read back on the next start; SIGHUP reloads every zone.\n"
              "May be given more than once",
              "注册局发布的顶级域区域文件(普通文本或 .gz)；在顶级域\n"
              "下一级有 NS 记录的域名都算已注册。它的索引保存在旁边的\n"
              "FILE.kestrune-index 中(或 $XDG_CACHE_HOME/kestrune 中)，\n"
              "下次启动时读回；收到 SIGHUP 时重新载入所有区域文件。\n"
              "可以给出多次"},
     .man = R"(A TLD zone file as registries publish it (RFC 1035 master format, plain or
gzip). The owners of NS records one label below the zone's origin are
registered; glue, DS records and deeper names are not counted. A file that
does not start and end with its SOA record, or is otherwise damaged, is
refused. Its index is saved beside it as \fIFILE\fB.kestrune\-index\fR (or
in \fI$XDG_CACHE_HOME/kestrune\fR) and read back on the next start. May be given
more than once.)",
     .brief = "a TLD zone file",
     .completion = File,
     .repeatable = true},
    {.id = kOfflineOption,
     .name = "offline",
     .help = {"ask no registry: answer from the zones only (a name\n"
              "absent from them stays 214)",
              "不询问任何注册局: 只根据区域文件回答(区域文件中没有的\n"
              "域名仍是 214)"},
     .man = R"(Ask no registry: answer from the zone files only (a name absent from them
answers 214). Needs \fB\-\-zone\fR.)",
     .brief = "ask no registry, answer from the zones only"},
    {.id = kDemoOption,
     .name = "demo",
     .value = Optional,
     .argument = "FILE",
     .help = {"demo mode with FILE, by default the shipped demo\n"
              "registry (share/kestrune/demo-registry.txt of the\n"
              "program's prefix, else data/demo-registry.txt of the\n"
              "source tree it was built from); cannot be combined with\n"
              "--zone, --rdap or --whois",
              "演示模式，使用 FILE，默认使用随程序发布的演示注册表\n"
              "(程序安装前缀下的 share/kestrune/demo-registry.txt，\n"
              "否则是编译它的源代码树中的 data/demo-registry.txt)；\n"
              "不能和 --zone、--rdap 或 --whois 一起用"},
     .man = R"(Demo mode, with \fIFILE\fR or, by default, the demo registry shipped with
the program: \fBshare/kestrune/demo\-registry.txt\fR of the prefix the
program runs from (\fI/usr/share/kestrune/demo\-registry.txt\fR for
\fI/usr/bin/kestrune\-checkd\fR), then of the prefix it was built for, then
\fBdata/demo\-registry.txt\fR of the source tree it was built from (a run
from the build folder). The next argument is the file unless it starts with
\fB\-\fR. Cannot be combined with \fB\-\-zone\fR, \fB\-\-rdap\fR or
\fB\-\-whois\fR.)",
     .brief = "demo mode: made-up answers from the demo registry",
     .completion = File},
    {.id = kRegistryOption,
     .name = "registry",
     .value = Required,
     .argument = "FILE",
     .help = {"registered names, one per line, '#' starts a comment;\n"
              "may be given more than once. Alone (no zone, no remote\n"
              "source) it is demo mode; beside them, one more local\n"
              "source",
              "已注册的域名，每行一个，'#' 开始注释；可以给出多次。\n"
              "单独使用(没有区域文件，也没有远程来源)时是演示模式；\n"
              "和它们一起用时，是又一个本地来源"},
     .man = R"(Registered names, one fully qualified name per line; \fB#\fR starts a
comment and case does not matter. May be given more than once. Alone
(without a zone file or a remote source) they are demo mode; beside them,
one more local source of registered names.)",
     .brief = "a file of registered names",
     .completion = File,
     .repeatable = true},
    {.id = kReservedOption,
     .name = "reserved",
     .value = Required,
     .argument = "FILE",
     .help = {"names (\"nic.example.cn\") and labels (\"registry\", under\n"
              "every TLD) that are never free, besides the built-in\n"
              "special-use names",
              "除内置的特殊用途域名外，始终不算未注册的域名\n"
              "(\"nic.example.cn\")和标签(\"registry\"，在每个顶级域下)"},
     .man = R"(Names that are never free: a full name per line, or a single label that is
reserved under every TLD; \fB#\fR starts a comment. The special\-use names
(\fBexample\fR, \fBinvalid\fR, \fBlocalhost\fR, \fBtest\fR, \fBlocal\fR,
\fBonion\fR) are always reserved, and once a zone or a remote source is on
so are the labels every gTLD holds back (\fBexample\fR, \fBnic\fR,
\fBwhois\fR, \fBwww\fR).)",
     .brief = "a file of names that are never free",
     .completion = File},
    {.id = kLatencyMsOption,
     .name = "latency-ms",
     .value = Required,
     .argument = "N",
     .help = {"answer each query after N milliseconds", "每次查询都等 N 毫秒后再回答"},
     .man = R"(Answer each query after \fIN\fR milliseconds (for tests and benchmarks).)",
     .brief = "answer each query after this many milliseconds"},
    {.id = kChunkedOption,
     .name = "chunked",
     .help = {"send replies with chunked transfer coding", "用分块传输编码发送答复"},
     .man = "Send replies with chunked transfer coding (for tests).",
     .brief = "send replies with chunked transfer coding"},
    {.id = kCheckdHelpOption,
     .name = "help",
     .shortName = 'h',
     .help = {"show this text", "显示这段说明"},
     .man = "Show the options and exit.",
     .brief = "show the options",
     .alone = true},
    {.id = kCheckdVersionOption,
     .name = "version",
     .shortName = 'V',
     .help = {"show the version and the date of the RDAP bootstrap\n"
              "data",
              "显示版本和 RDAP 引导数据的日期"},
     .man = R"(The version, and the date of the built\-in RDAP bootstrap registry.)",
     .brief = "show the version",
     .alone = true},

    {.id = kRdapOption,
     .name = "rdap",
     .group = kRemoteOptions,
     .help = {"ask the registries' RDAP servers about names no local\n"
              "source settles (on by default; naming --rdap or\n"
              "--whois turns on only the sources named)",
              "本地来源不能确定的域名向注册局的 RDAP 服务器询问\n"
              "(默认开启；给出 --rdap 或 --whois 时只开启给出的来源)"},
     .man = R"(Ask the registries' RDAP servers about names no local source settles, at
the addresses of the IANA bootstrap registry built into the program. On by
default, as is \fB\-\-whois\fR; naming either turns on only the sources
named. A name is free (210)
only on the registry's own RDAP 404 to the domain query for that very name
(a redirect is followed only to that same query), from a server whose 404
is trusted and that passes its check, and only when the reply has the shape
of the server's own reply for a random 30\-letter name under the same TLD
(the name taken out; dates, counters and ids masked): an empty body where
the server answers with one, an error object saying 404 where it sends
those. Another name, a reserved note, words in another language or any
other difference make the answer 214, or 211 with reserved wording. Every
ten minutes while in use, each host must find a registered name (from a
loaded zone, \fBcanary=\fR, or \fBnic.\fITLD\fR) and must not find a random
30\-letter one; a host that fails answers 214 until it passes again. Until
a host's check and its reply for a random name are known, a not-found waits
for them or is answered 212. No pause lasts more than an hour.)",
     .brief = "ask the registries' RDAP servers"},
    {.id = kRdapBootstrapOption,
     .name = "rdap-bootstrap",
     .value = Required,
     .argument = "FILE",
     .group = kRemoteOptions,
     .help = {"IANA RDAP bootstrap file (default: the bundled one)",
              "IANA 的 RDAP 引导文件(默认: 程序自带的)"},
     .man = R"(A newer copy of the IANA bootstrap registry (\fBdns.json\fR).)",
     .brief = "a newer IANA RDAP bootstrap file",
     .completion = File},
    {.id = kRdapServersOption,
     .name = "rdap-servers",
     .value = Required,
     .argument = "FILE",
     .group = kRemoteOptions,
     .help = {"additions: TLD[,TLD...] URL [trust404=yes|no]\n"
              "[rate=R[/BURST]] [canary=NAME]; may be repeated",
              "增加或替换的服务器，每行一个: 顶级域[,顶级域...] 网址\n"
              "[trust404=yes|no] [rate=R[/BURST]] [canary=域名]；\n"
              "可以给出多次"},
     .man = R"(Additions and overrides, one a line, \fB#\fR starts a comment:
\fITLD\fR[\fB,\fITLD\fR...] \fIURL\fR [\fBtrust404=yes\fR|\fBno\fR]
[\fBrate=\fIR\fR[\fB/\fIBURST\fR]] [\fBcanary=\fINAME\fR]. The URL is the
base, ending in \fB/\fR; \fBhttp://\fR is accepted on loopback addresses only.
A 404 from a server added here means free only with \fBtrust404=yes\fR.)",
     .brief = "RDAP servers to add or override",
     .completion = File,
     .repeatable = true},
    {.id = kWhoisOption,
     .name = "whois",
     .group = kRemoteOptions,
     .help = {"ask the registries' WHOIS servers for TLDs without\n"
              "RDAP (on by default, as --rdap)",
              "没有 RDAP 的顶级域向注册局的 WHOIS 服务器询问\n"
              "(和 --rdap 一样默认开启)"},
     .man = R"(Ask a registry's own WHOIS server (port 43) about names of TLDs that have no
RDAP server (on by default, as \fB\-\-rdap\fR), with the project's table of what each server says. Free needs
the server's not\-found text, none of its found texts, and a reply of the
same shape as the server's reply for a random name under the same TLD, as
for RDAP (a limit phrase in the server's usual footer is not a limit); a
referral to a registrar is never followed.)",
     .brief = "ask the registries' WHOIS servers"},
    {.id = kWhoisServersOption,
     .name = "whois-servers",
     .value = Required,
     .argument = "FILE",
     .group = kRemoteOptions,
     .help = {"TLD[,TLD...] HOST[:PORT] [rate=R[/BURST]]\n"
              "[patterns=HOST] [canary=NAME]; may be repeated",
              "增加或替换的服务器，每行一个: 顶级域[,顶级域...]\n"
              "主机[:端口] [rate=R[/BURST]] [patterns=主机]\n"
              "[canary=域名]；可以给出多次"},
     .man = R"(\fITLD\fR[\fB,\fITLD\fR...] \fIHOST\fR[\fB:\fIPORT\fR]
[\fBrate=\fIR\fR[\fB/\fIBURST\fR]] [\fBpatterns=\fIHOST\fR]
[\fBcanary=\fINAME\fR]; \fBpatterns=\fR names the table entry of a server
known under another name.)",
     .brief = "WHOIS servers to add or override",
     .completion = File,
     .repeatable = true},
    {.id = kRateOption,
     .name = "rate",
     .value = Required,
     .argument = "HOST=R[/BURST]",
     .group = kRemoteOptions,
     .help = {"pace of one host (default 1/s RDAP, 0.25/s WHOIS)",
              "一个主机的查询速度(默认 RDAP 每秒 1 次，\n"
              "WHOIS 每秒 0.25 次)"},
     .man = R"(The pace of one host (as in the status page: \fBrdap.example.net\fR, or
\fIHOST\fB:\fIPORT\fR for another port). Defaults: one query a second per
RDAP host, one every four seconds per WHOIS server, at most two connections
each; a 429 or a limit text pauses the host as long as it asks, repeated
failures back off.)",
     .brief = "the pace of one host",
     .repeatable = true},
    {.id = kMaxWaitOption,
     .name = "max-wait",
     .value = Required,
     .argument = "SECONDS",
     .group = kRemoteOptions,
     .help = {"longest wait for a host's turn before 212 (default\n"
              "20)",
              "查询排队等待所问主机的最长秒数，超过就回答 212\n"
              "(默认 20)"},
     .man = R"(The longest a query waits for its host's turn before it is answered 212 with
\fBRetry\-After\fR (default 20).)",
     .brief = "the longest wait for a host's turn"},
    {.id = kCacheOption,
     .name = "cache",
     .value = Required,
     .argument = "FILE|none",
     .group = kRemoteOptions,
     .help = {"answer cache (default\n$XDG_CACHE_HOME/kestrune/answers.sqlite)",
              "答复缓存(默认\n$XDG_CACHE_HOME/kestrune/answers.sqlite)"},
     .man = R"(The answer cache, SQLite: registered answers kept 24 hours, free ones 10
minutes, unknown ones never (default
\fB$XDG_CACHE_HOME/kestrune/answers.sqlite\fR, or
\fB~/.cache/kestrune/answers.sqlite\fR).
A damaged or locked file is reported and the service goes on without it.)",
     .brief = "the answer cache",
     .completion = File},
    {.id = kDetailsOption,
     .name = "details",
     .group = kRemoteOptions,
     .help = {"ask the registries about names a zone or the DNS\n"
              "finds registered too, for their registrar, dates and\n"
              "status (paced like every query; off by default: it\n"
              "spends the registries' quota). Without an answer the\n"
              "name stays registered",
              "对区域文件或 DNS 已确定为已注册的域名，也向注册局询问\n"
              "注册商、日期和状态(和其他查询一样限速；默认关闭: 它消耗\n"
              "注册局的查询配额)。得不到答复时，域名仍是已注册"},
     .man = R"(Ask the registries (RDAP or WHOIS) about names a zone file or the live DNS
finds registered too, for the registrar, the dates and the status values
their answer then carries. Such queries are paced like any other and spend
the registries' quota, hence off by default. When the registry cannot
answer in time, is busy or says anything but registered, the answer stays
211 as the zone or the DNS gave it, without details. Answers with details
are kept in the answer cache.)",
     .brief = "details of names the zones or the DNS settle"},
    {.id = kDnsResolverOption,
     .name = "dns-resolver",
     .value = Required,
     .argument = "ADDR[:PORT]",
     .group = kDnsOptions,
     .help = {"ask the live DNS through this resolver instead of from\n"
              "the root (an address, not a host name; port 53 by\n"
              "default)",
              "通过这个解析器查询实时 DNS，而不是从根开始查询\n"
              "(只能是地址，不能是主机名；默认端口 53)"},
     .man = R"(Ask the live DNS through this resolver (an IPv4 or IPv6 address, port 53
by default; \fB[\fIV6\fB]:\fIPORT\fR with a port) instead of from the root. By
default, in real mode, kestrune\-checkd finds each TLD's own name servers from
the root and asks them whether a name is delegated: a delegated name is
registered (211, its evidence \fBdns\fR) and no registry is asked about it; any
other reply proves nothing and the name goes on to the answer cache and the
registries. A zone whose random 30\-letter name exists (a wildcard) is not
believed. \fB\-\-rate\fR \fIADDR\fB=\fIR\fR[\fB/\fIBURST\fR] with an IPv4 address
(and \fB:\fIPORT\fR) paces that DNS server too (default 50 a second).)",
     .brief = "ask the live DNS through this resolver"},
    {.id = kNoDnsOption,
     .name = "no-dns",
     .group = kDnsOptions,
     .help = {"do not ask the live DNS (on by default in real mode)",
              "不查询实时 DNS(真实模式下默认开启)"},
     .man = R"(Do not ask the live DNS: names the local files do not settle go straight to
the answer cache and the registries.)",
     .brief = "do not ask the live DNS"},
};

static_assert(InIdOrder(kCheckdOptions, kNoDnsOption + 1),
              "the table lists every option once, in the order of CheckdOptionId");

constexpr OptionText kUsageStart = {"usage: kestrune-checkd ", "用法: kestrune-checkd "};

constexpr OptionText kDescription = {R"usage(

Answers GET /cgi-bin/check.cgi?area_domain=NAME with
"<original>CODE : NAME ...":
  210 free (the registry says it holds no such name; in demo mode: not in the
      demo data)
  211 registered (found by the registry, delegated in a zone or in the live DNS,
      in a registry file) or reserved
  212 unknown for now, ask again after Retry-After seconds
  213 not a valid domain name (the text says which rule it breaks)
  214 no source can settle it (a zone proves registration, never freedom), or
      no registry has been reached for two minutes (or since the start)
The text after the name ends in one evidence group, items separated by "; ":
the source first (demo data, registry, reserved, zone ORIGIN, dns, rdap HOST,
whois HOST, cache, ..., rules, service; several separated by ", "), then, as
the registry's reply has them: registrar NAME, created YYYY-MM-DD,
expires YYYY-MM-DD, status V1, V2 (EPP's names), dropping YYYY-MM-DD or
dropping unknown (pending delete or redemption: the earliest day, UTC, the
name can become free). Values hold no ";", "(", ")", "<", ">" or control
bytes and are at most 80 bytes:
  211 : abc.com is registered (rdap rdap.verisign.com; registrar Example Inc.;
        created 1996-05-12; expires 2027-05-11; status clientTransferProhibited)
GET /ad/reg.php shows the service's status, GET /status.json its figures.

Real mode (the default): names the zones do not settle are looked up in the
live DNS (a delegation proves registration, its absence proves nothing), then
asked of the registries' RDAP and WHOIS servers, and their answers are kept in
the answer cache. --rdap or --whois turns on only the sources named; --offline
asks no registry and answers from the zones alone; --details also asks the
registries about names a zone or the DNS found registered.
Demo mode (--demo, or registry files without a zone or a remote source): made-up
answers, every valid name not listed is free, and every answer from the demo
data says "(demo data)". Nothing is sent anywhere.

)usage",
                                     R"usage(

回答 GET /cgi-bin/check.cgi?area_domain=NAME，答复 "<original>CODE : NAME ...":
  210 未注册(注册局说没有这个域名；演示模式下: 不在演示数据中)
  211 已注册(注册局查到、在区域文件或实时 DNS 中有委派，或列在注册表文件中)
      或保留
  212 暂时无法确定，请在 Retry-After 秒后再问
  213 不是有效的域名(答复的文字说明违反了哪条规则)
  214 没有来源能确定(区域文件能证明已注册，但不能证明未注册)，或者
      两分钟以来(或自启动以来)连不上任何注册局
域名后的文字以一组括号中的依据结尾，各项以 "; " 分隔: 先是来源(demo data、
registry、reserved、zone ORIGIN、dns、rdap HOST、whois HOST、cache, ...、
rules、service；多个来源以 ", " 分隔)，然后是注册局答复中有的: registrar
注册商、created 注册日期、expires 到期日期、status 状态(EPP 的名称)、
dropping 日期或 dropping unknown(待删除或赎回期: 域名最早可能释放的日期，
UTC)。各项的值不含 ";"、"("、")"、"<"、">" 和控制字符，最长 80 字节:
  211 : abc.com is registered (rdap rdap.verisign.com; registrar Example Inc.;
        created 1996-05-12; expires 2027-05-11; status clientTransferProhibited)
GET /ad/reg.php 显示服务的状态，GET /status.json 给出它的统计数字。

真实模式(默认): 区域文件不能确定的域名先查实时 DNS(有委派即证明已注册，
没有委派什么也证明不了)，再向注册局的 RDAP 和 WHOIS 服务器询问，答复保存在
答复缓存中。--rdap 或 --whois 只开启给出的来源；--offline 不询问任何注册局，
只根据区域文件回答；--details 对区域文件或 DNS 查到已注册的域名也询问注册局。
演示模式(--demo，或只有注册表文件，没有区域文件和远程来源): 答复是虚构的，
没有列出的有效域名都是未注册，演示数据给出的每个答复都带有 "(demo data)"。
不向任何地方发送。

)usage"};

constexpr OptionText kRemoteHeading = {"Remote sources (real mode):\n", "远程来源(真实模式):\n"};
constexpr OptionText kDnsHeading = {"Live DNS (real mode):\n", "实时 DNS(真实模式):\n"};

}  // namespace

const ProgramOptions& CheckdProgramOptions() {
  static const ProgramOptions options{.program = "kestrune-checkd",
                                      .options = kCheckdOptions,
                                      .layout = {.column = 22, .gap = 2, .shortColumn = false}};
  return options;
}

std::string CheckdUsage(Language language) {
  const ProgramOptions& program = CheckdProgramOptions();
  const std::string_view start = kUsageStart.In(language);
  return std::string(start) + SynopsisText(program, DisplayWidth(start)) +
         std::string(kDescription.In(language)) + OptionHelp(program, kServiceOptions, language) +
         std::string(kRemoteHeading.In(language)) + OptionHelp(program, kRemoteOptions, language) +
         std::string(kDnsHeading.In(language)) + OptionHelp(program, kDnsOptions, language);
}

}  // namespace kestrune
