#pragma once

// The check service's messages. The status page speaks the language its
// reader's browser asks for (Accept-Language), so its texts are read with an
// explicit language. See platform/Messages.h for how a table is read.

#include <span>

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
};

template <>
inline constexpr std::span<const MessageEntry> kMessageTable<CheckdMessage> = kCheckdMessages;
static_assert(TableInIdOrder(kCheckdMessages, CheckdMessage::End));

}  // namespace kestrune
