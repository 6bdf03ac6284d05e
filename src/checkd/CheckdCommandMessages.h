// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What kestrune-checkd says on its command line and when it starts: usage
// errors, the mode it runs in, the files it loads. See platform/Messages.h
// for how a table is read. Printed in the process's language (ServiceText in
// checkd/CheckdMessages.h). The program's name ("kestrune-checkd: ") goes
// before a message where it is printed.

#include <span>

#include "checkd/CheckdMessages.h"
#include "platform/Messages.h"

namespace kestrune {

enum class CheckdCommandMessage {
  // The command line.
  UnknownArgument,
  TakesNoValue,
  NeedsValue,
  NeedsFile,
  DemoTwice,
  LatencyNotMilliseconds,
  DemoWith,
  OfflineWith,
  TuningInDemo,
  TuningInRegistryDemo,
  TuningOffline,
  OfflineWithoutZone,
  NoDemoRegistry,
  TryHelp,
  // The remote sources' options.
  RateForm,
  MaxWaitRange,
  CacheNeedsValue,
  // The live DNS's options.
  DnsResolverForm,
  DnsOptionsClash,
  DnsInRegistryDemo,
  // The mode, when the service starts.
  DemoMode,
  OfflineMode,
  RealModeAll,
  RealModeRest,
  RdapAndWhoisServers,
  RdapServers,
  WhoisServers,
  WithoutCache,
  CacheIn,
  // The live DNS, when the service starts.
  DnsFromRoot,
  DnsThroughResolver,
  DnsOff,
  DnsSetupFailed,
  // Loading files.
  Loaded,
  ZonesReady,
  ZonesLoading,
  // Listening where others can reach it.
  ListenNotLoopback,
  End  // the number of ids, no message
};

inline constexpr MessageEntry kCheckdCommandMessages[] = {
    {CheckdCommandMessage::UnknownArgument,
     "未知的参数 \"{argument}\"",
     "unknown argument \"{argument}\"",
     {{"argument", ArgKind::Text}}},
    {CheckdCommandMessage::TakesNoValue,
     "{option} 不带值",
     "{option} takes no value",
     {{"option", ArgKind::Text}}},
    // {value} names the value as the usage text does: "ADDR:PORT".
    {CheckdCommandMessage::NeedsValue,
     "{option} 需要 {value}",
     "{option} needs {value}",
     {{"option", ArgKind::Text}, {"value", ArgKind::Text}}},
    {CheckdCommandMessage::NeedsFile,
     "{option} 需要一个文件",
     "{option} needs a file",
     {{"option", ArgKind::Text}}},
    {CheckdCommandMessage::DemoTwice, "--demo 给出了两次", "--demo is given twice"},
    {CheckdCommandMessage::LatencyNotMilliseconds, "--latency-ms 需要毫秒数(0 到 9999999)",
     "--latency-ms needs a number of milliseconds (0 to 9999999)"},
    {CheckdCommandMessage::DemoWith,
     "--demo 的答复来自虚构的数据，不能和 {option} 一起用",
     "--demo answers from made-up data and cannot be combined with {option}",
     {{"option", ArgKind::Text}}},
    {CheckdCommandMessage::OfflineWith,
     "--offline 不询问任何注册局，所以不能和 {option} 一起用",
     "--offline asks no registry, so it cannot be combined with {option}",
     {{"option", ArgKind::Text}}},
    // {option} is one of the remote sources' own, such as --cache.
    {CheckdCommandMessage::TuningInDemo,
     "{option} 设置的是注册局的来源，演示模式从不询问它们",
     "{option} sets up the registries' sources, which demo mode never asks",
     {{"option", ArgKind::Text}}},
    {CheckdCommandMessage::TuningInRegistryDemo,
     "{option} 设置的是注册局的来源，演示模式从不询问它们；加上 --rdap 或 --whois "
     "就在注册表文件之外也询问它们",
     "{option} sets up the registries' sources, which demo mode never asks; add --rdap or "
     "--whois to ask them besides the registry files",
     {{"option", ArgKind::Text}}},
    {CheckdCommandMessage::TuningOffline,
     "{option} 设置的是注册局的来源，--offline 从不询问它们",
     "{option} sets up the registries' sources, which --offline never asks",
     {{"option", ArgKind::Text}}},
    {CheckdCommandMessage::OfflineWithoutZone,
     "--offline 没有留下能回答的来源: 请用 --zone 给出区域文件，或者使用演示数据(--demo)",
     "--offline leaves no source that can answer: give a zone file (--zone FILE), or use the "
     "demo data (--demo)"},
    // {paths}: the places looked in, separated by commas.
    {CheckdCommandMessage::NoDemoRegistry,
     "找不到演示注册表(找过 {paths})；请用 --demo 给出它的文件",
     "cannot find the demo registry (looked for {paths}); give it as --demo FILE",
     {{"paths", ArgKind::Text}}},
    // The line after a usage error.
    {CheckdCommandMessage::TryHelp, "用 'kestrune-checkd --help' 查看更多说明",
     "try 'kestrune-checkd --help' for more information"},
    {CheckdCommandMessage::RateForm,
     "--rate 的值应为 主机=每秒次数[/突发数]，例如 rdap.example.net=0.5/2: {value}",
     "--rate wants HOST=PER_SECOND[/BURST], e.g. rdap.example.net=0.5/2: {value}",
     {{"value", ArgKind::Text}}},
    {CheckdCommandMessage::MaxWaitRange,
     "--max-wait 需要 1 到 3600 的秒数: {value}",
     "--max-wait wants seconds from 1 to 3600: {value}",
     {{"value", ArgKind::Text}}},
    {CheckdCommandMessage::CacheNeedsValue, "--cache 需要一个文件或 \"none\"",
     "--cache wants a file or \"none\""},
    {CheckdCommandMessage::DnsResolverForm,
     "--dns-resolver 的值应为 地址[:端口]，例如 192.0.2.53 或 [2001:db8::53]:5353(不能是主机名): "
     "{value}",
     "--dns-resolver wants ADDR[:PORT], e.g. 192.0.2.53 or [2001:db8::53]:5353 (no host "
     "names): {value}",
     {{"value", ArgKind::Text}}},
    {CheckdCommandMessage::DnsOptionsClash, "--dns-resolver 和 --no-dns 不能一起用",
     "--dns-resolver and --no-dns cannot be combined"},
    {CheckdCommandMessage::DnsInRegistryDemo,
     "{option} 设置的是实时 DNS，演示模式从不查询它；加上 --rdap 或 --whois "
     "就在注册表文件之外也询问注册局和 DNS",
     "{option} sets up the live DNS, which demo mode never asks; add --rdap or --whois to ask "
     "the registries and the DNS besides the registry files",
     {{"option", ArgKind::Text}}},

    // {files}: the registry files, separated by commas.
    {CheckdCommandMessage::DemoMode,
     "演示模式: 虚构的答复来自 {files}(列出的域名已注册，其他域名都未注册)，不是来自注册局",
     "demo mode: made-up answers from {files} (a name listed is registered, every other name "
     "is free), not from the registries",
     {{"files", ArgKind::Text}}},
    {CheckdCommandMessage::OfflineMode,
     "真实模式，离线: 只根据本地文件(区域文件、注册表文件)回答，不向任何地方发送；"
     "它们没有的域名仍无法确定(214)",
     "real mode, offline: answers from the local files only (zones, registry files), nothing "
     "is sent anywhere; a name they do not hold stays unsettled (214)"},
    // {servers} is one of the three after them, {cache} one of the two after
    // those.
    {CheckdCommandMessage::RealModeAll,
     "真实模式: 域名都向注册局的{servers}询问{cache}",
     "real mode: names are asked of the registries' {servers}{cache}",
     {{"servers", ArgKind::Text}, {"cache", ArgKind::Text}}},
    {CheckdCommandMessage::RealModeRest,
     "真实模式: 本地文件不能确定的域名向注册局的{servers}询问{cache}",
     "real mode: names no local file settles are asked of the registries' {servers}{cache}",
     {{"servers", ArgKind::Text}, {"cache", ArgKind::Text}}},
    {CheckdCommandMessage::RdapAndWhoisServers, " RDAP 和 WHOIS 服务器", "RDAP and WHOIS servers"},
    {CheckdCommandMessage::RdapServers, " RDAP 服务器", "RDAP servers"},
    {CheckdCommandMessage::WhoisServers, " WHOIS 服务器", "WHOIS servers"},
    {CheckdCommandMessage::WithoutCache, "，不用答复缓存", ", without an answer cache"},
    {CheckdCommandMessage::CacheIn,
     "，答复保存在 {file}",
     ", answers kept in {file}",
     {{"file", ArgKind::Text}}},

    {CheckdCommandMessage::DnsFromRoot,
     "实时 DNS: 从根找到每个顶级域的服务器，已委派的域名不再询问注册局",
     "live DNS: each TLD's own servers, found from the root; a delegated name is not asked of "
     "the registries"},
    {CheckdCommandMessage::DnsThroughResolver,
     "实时 DNS: 通过解析器 {address} 查询，已委派的域名不再询问注册局",
     "live DNS: through the resolver {address}; a delegated name is not asked of the registries",
     {{"address", ArgKind::Text}}},
    {CheckdCommandMessage::DnsOff, "实时 DNS: 关(--no-dns)", "live DNS: off (--no-dns)"},
    // {reason} is the DNS source's own, in English.
    {CheckdCommandMessage::DnsSetupFailed,
     "实时 DNS 无法使用({reason})；每个域名都交给注册局",
     "live DNS cannot be used ({reason}); every name goes on to the registries",
     {{"reason", ArgKind::Text}}},

    {CheckdCommandMessage::Loaded,
     "已载入 {path}，用时 {ms} 毫秒",
     "loaded {path} in {ms} ms",
     {{"path", ArgKind::Text}, {"ms", ArgKind::Number}}},
    {CheckdCommandMessage::ZonesReady,
     "{zones} 个区域文件，{names} 个已委派的域名，用时 {ms} 毫秒",
     "{zones} zone(s), {names} delegated names, ready in {ms} ms",
     {{"zones", ArgKind::Number}, {"names", ArgKind::Number}, {"ms", ArgKind::Number}}},
    {CheckdCommandMessage::ZonesLoading,
     "正在载入 {zones} 个区域文件；载入完成之前，要查区域文件的域名都答复 212(稍后再问)",
     "loading {zones} zone file(s); until they are ready, names that need them are answered "
     "212 (ask again soon)",
     {{"zones", ArgKind::Number}}},
    {CheckdCommandMessage::ListenNotLoopback,
     "警告: {address} 不是本机回环地址，能连到它的人都可以通过它查询注册局，消耗你的注册局查询配额",
     "warning: {address} is not a loopback address: anyone who can reach it can have the "
     "registries asked through it, spending your registry quota",
     {{"address", ArgKind::Text}}},
};

template <>
inline constexpr std::span<const MessageEntry> kMessageTable<CheckdCommandMessage> =
    kCheckdCommandMessages;
static_assert(TableInIdOrder(kCheckdCommandMessages, CheckdCommandMessage::End));

}  // namespace kestrune
