#pragma once

// The check service's messages. The status page speaks the language its
// reader's browser asks for (Accept-Language), so its texts are read with an
// explicit language; the service's errors are read with ServiceText. See
// platform/Messages.h for how a table is read.

#include <span>
#include <string>
#include <type_traits>

#include "platform/Messages.h"

namespace kestrune {

enum class CheckdMessage {
  // The status page: its title, the state beside it and the figures' labels.
  PageTitle,
  Running,
  Unreachable,
  Uptime,
  Answered,
  Free210,
  Registered211,
  Busy212,
  Invalid213,
  Unsettled214,
  RegistryNames,
  CacheHits,
  DemoNotice,
  // The last line: the zone files, then each remote host.
  ZoneFiles,
  Remote,
  None,
  ListSeparator,
  ZoneFigures,
  HostSeparator,
  Queue,
  Wait,
  Paused,
  Canary,
  CanaryPassed,
  CanaryFailed,
  CanaryChecking,
  CanaryUnchecked,
  CanaryOff,
  NotFoundReplies,
  // The service's errors: a file it cannot use, an address it cannot listen on.
  BadListenAddress,
  CannotListenOn,
  RegistryCannotOpen,
  RegistryCannotRead,
  RegistryNotRegularFile,
  ReservedCannotOpen,
  ReservedCannotRead,
  ReservedInvalidEntry,
  ZoneCannotOpen,
  ZoneCannotRead,
  ZoneDamaged,
  ZoneNotRegularFile,
  ZoneLineTooLong,
  ZoneEndsEarly,
  ZoneNoLineEnd,
  ZoneNoSoa,
  ZoneClosingSoaMissing,
  ZoneEndsInParentheses,
  ZoneOriginWithoutName,
  ZoneIncludeRefused,
  ZoneUnknownDirective,
  ZoneRecordWithoutType,
  ZoneFirstRecordWithoutOwner,
  ZoneNoLeadingSoa,
  ZoneSoaWithoutSerial,
  ZoneRootZone,
  ZoneOtherSoa,
  End  // the number of ids, no message
};

inline constexpr MessageEntry kCheckdMessages[] = {
    {CheckdMessage::PageTitle, "Kestrune 检查服务", "Kestrune check service"},
    {CheckdMessage::Running, "运行中", "running"},
    {CheckdMessage::Unreachable, "无法连接", "unreachable"},
    {CheckdMessage::Uptime, "运行时间", "uptime"},
    {CheckdMessage::Answered, "已回答的查询", "Answered"},
    {CheckdMessage::Free210, "未注册 210", "Free 210"},
    {CheckdMessage::Registered211, "已注册 211", "Registered 211"},
    {CheckdMessage::Busy212, "稍后再试 212", "Busy 212"},
    {CheckdMessage::Invalid213, "无效域名 213", "Invalid 213"},
    {CheckdMessage::Unsettled214, "无法确定 214", "Unsettled 214"},
    {CheckdMessage::RegistryNames, "注册表中的域名", "Registry names"},
    {CheckdMessage::CacheHits, "缓存命中", "Cache hits"},
    {CheckdMessage::DemoNotice, "演示数据：这些答复不是真实的注册情况",
     "Demo data: these answers are not real registrations"},
    {CheckdMessage::ZoneFiles, "区域文件：", "Zone files: "},
    {CheckdMessage::Remote, " · 远程：", " · Remote: "},
    {CheckdMessage::None, "无", "none"},
    {CheckdMessage::ListSeparator, "，", ", "},
    // {origin} is already HTML; {names} is grouped in thousands, {date} is
    // YYYY-MM-DD.
    {CheckdMessage::ZoneFigures,
     ".{origin} {names} 个（{date}）",
     ".{origin} {names} names ({date})",
     {{"origin", ArgKind::Text}, {"names", ArgKind::Text}, {"date", ArgKind::Text}}},
    {CheckdMessage::HostSeparator, "；", "; "},
    // The pieces of one host's figures that are words: its queue, how long
    // the queue takes to drain, how long it is paused, its canary's state.
    {CheckdMessage::Queue, " 队列{queue}", " queue {queue}", {{"queue", ArgKind::Number}}},
    {CheckdMessage::Wait, "（约{seconds}秒）", " (~{seconds} s)", {{"seconds", ArgKind::Number}}},
    {CheckdMessage::Paused,
     " 暂停{seconds}秒",
     " paused {seconds} s",
     {{"seconds", ArgKind::Number}}},
    {CheckdMessage::Canary, " 检查{state}", " canary {state}", {{"state", ArgKind::Text}}},
    {CheckdMessage::CanaryPassed, "通过", "passed"},
    {CheckdMessage::CanaryFailed, "失败", "failed"},
    {CheckdMessage::CanaryChecking, "检查中", "checking"},
    {CheckdMessage::CanaryUnchecked, "未检查", "unchecked"},
    {CheckdMessage::CanaryOff, "关", "off"},
    // Before what the host answers, per TLD, for a name it does not hold.
    {CheckdMessage::NotFoundReplies, " 不存在时答复", " not-found reply"},
    // {reason} is the system's (strerror, zlib's) and stays as it is; {rule}
    // is the name rule a reserved entry breaks.
    {CheckdMessage::BadListenAddress,
     "监听地址 \"{address}\" 无效（应为 地址:端口 或 [V6]:端口）",
     "bad listen address \"{address}\" (want ADDR:PORT or [V6]:PORT)",
     {{"address", ArgKind::Text}}},
    {CheckdMessage::CannotListenOn,
     "无法在 {address} 上监听：{reason}",
     "cannot listen on {address}: {reason}",
     {{"address", ArgKind::Text}, {"reason", ArgKind::Text}}},
    {CheckdMessage::RegistryCannotOpen,
     "无法打开注册表文件 {path}：{reason}",
     "cannot open registry {path}: {reason}",
     {{"path", ArgKind::Text}, {"reason", ArgKind::Text}}},
    {CheckdMessage::RegistryCannotRead,
     "无法读取注册表文件 {path}：{reason}",
     "cannot read registry {path}: {reason}",
     {{"path", ArgKind::Text}, {"reason", ArgKind::Text}}},
    {CheckdMessage::RegistryNotRegularFile,
     "注册表文件 {path} 不是普通文件",
     "registry {path} is not a regular file",
     {{"path", ArgKind::Text}}},
    {CheckdMessage::ReservedCannotOpen,
     "无法打开保留名称文件 {path}",
     "cannot open reserved names {path}",
     {{"path", ArgKind::Text}}},
    {CheckdMessage::ReservedCannotRead,
     "无法读取保留名称文件 {path}",
     "cannot read reserved names {path}",
     {{"path", ArgKind::Text}}},
    {CheckdMessage::ReservedInvalidEntry,
     "{path}:{line}: \"{entry}\" 不是有效的域名或标签：{rule}",
     "{path}:{line}: \"{entry}\" is not a valid name or label: {rule}",
     {{"path", ArgKind::Text},
      {"line", ArgKind::Number},
      {"entry", ArgKind::Text},
      {"rule", ArgKind::Text}}},
    {CheckdMessage::ZoneCannotOpen,
     "无法打开区域文件 {path}：{reason}",
     "cannot open zone {path}: {reason}",
     {{"path", ArgKind::Text}, {"reason", ArgKind::Text}}},
    {CheckdMessage::ZoneCannotRead,
     "无法读取区域文件 {path}：{reason}",
     "cannot read zone {path}: {reason}",
     {{"path", ArgKind::Text}, {"reason", ArgKind::Text}}},
    {CheckdMessage::ZoneDamaged,
     "无法读取区域文件 {path}：{reason}（文件已损坏）",
     "cannot read zone {path}: {reason} (damaged file)",
     {{"path", ArgKind::Text}, {"reason", ArgKind::Text}}},
    {CheckdMessage::ZoneNotRegularFile,
     "区域文件 {path} 不是普通文件",
     "zone {path} is not a regular file",
     {{"path", ArgKind::Text}}},
    {CheckdMessage::ZoneLineTooLong,
     "{path}：有一行超过 4 MiB：不是区域文件",
     "{path}: a line longer than 4 MiB: not a zone file",
     {{"path", ArgKind::Text}}},
    {CheckdMessage::ZoneEndsEarly,
     "{path}：压缩文件提前结束（{reason}）：文件不完整",
     "{path}: the compressed file ends early ({reason}): cut short",
     {{"path", ArgKind::Text}, {"reason", ArgKind::Text}}},
    {CheckdMessage::ZoneNoLineEnd,
     "{path}：最后一行没有换行符：文件不完整",
     "{path}: the last line has no line end: the file was cut short",
     {{"path", ArgKind::Text}}},
    {CheckdMessage::ZoneNoSoa,
     "{path}：没有 SOA 记录：不是区域文件",
     "{path}: no SOA record: not a zone file",
     {{"path", ArgKind::Text}}},
    {CheckdMessage::ZoneClosingSoaMissing,
     "{path}：缺少结尾的 SOA 记录：文件不完整（区域文件以它的 SOA 记录开头和结尾）",
     "{path}: the closing SOA record is missing: the file was cut short (a zone file starts and "
     "ends with its SOA record)",
     {{"path", ArgKind::Text}}},
    // Problems of one line of a zone file, after "<path>:<line>: ".
    {CheckdMessage::ZoneEndsInParentheses, "文件在括号内结束：文件不完整",
     "the file ends inside parentheses: cut short"},
    {CheckdMessage::ZoneOriginWithoutName, "$ORIGIN 后面没有名称", "$ORIGIN without a name"},
    {CheckdMessage::ZoneIncludeRefused, "区域文件中不接受 $INCLUDE",
     "$INCLUDE is not accepted in a zone file"},
    {CheckdMessage::ZoneUnknownDirective,
     "未知的指令 {directive}",
     "unknown directive {directive}",
     {{"directive", ArgKind::Text}}},
    {CheckdMessage::ZoneRecordWithoutType, "记录没有类型", "a record without a type"},
    {CheckdMessage::ZoneFirstRecordWithoutOwner, "第一条记录没有所有者",
     "the first record has no owner"},
    {CheckdMessage::ZoneNoLeadingSoa, "文件不是以 SOA 记录开头",
     "the file does not start with an SOA record"},
    {CheckdMessage::ZoneSoaWithoutSerial, "SOA 记录没有序列号", "an SOA record without a serial"},
    {CheckdMessage::ZoneRootZone, "根区域不是顶级域的区域", "the root zone is not a TLD zone"},
    {CheckdMessage::ZoneOtherSoa, "SOA 记录属于另一个区域或另一个序列号",
     "an SOA record of another zone or serial"},
};

template <>
inline constexpr std::span<const MessageEntry> kMessageTable<CheckdMessage> = kCheckdMessages;
static_assert(TableInIdOrder(kCheckdMessages, CheckdMessage::End));

// The service's errors and log lines are in English whatever the locale: a
// service manager usually starts it with no locale set, which Kestrune reads
// as Chinese, and its log is read by scripts and administrators alike.
inline constexpr Language kServiceLanguage = Language::English;

template <typename... Args>
std::string ServiceText(MessageRef<std::type_identity_t<Args>...> message, const Args&... args) {
  return Text(kServiceLanguage, message, args...);
}

}  // namespace kestrune
