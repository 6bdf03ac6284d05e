// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The core's messages: the refusals and failures of a search, of the name
// generators and of saving a result list, shown by the window and by the
// command line alike. See platform/Messages.h for how a table is read.

#include <span>

#include "platform/Messages.h"

namespace kestrune {

enum class CoreMessage {
  ThreadCountTooSmall,
  TooManyThreads,
  RepeatCountTooLarge,
  NoThread,
  CountTooLarge,
  WorkerThread,
  TextConversion,
  NoCustomCharset,
  NameLengthTooLarge,
  SaveFileExists,
  SaveFailed,
  SearchFailed,
  PatternEndsInBackslash,
  PatternOpenSet,
  HostMissingBracket,
  HostTextAfterBracket,
  HostWithoutName,
  PortEmpty,
  PortNotANumber,
  PortOutOfRange,
  NotMilliseconds,
  PatternRangeBackwards,
  PatternRangeEnds,
  SettingsFileNotRegular,
  SettingsFileTooLarge,
  End  // the number of ids, no message
};

inline constexpr MessageEntry kCoreMessages[] = {
    {CoreMessage::ThreadCountTooSmall, "线程数小于等于0,无法运行啊！",
     "The thread count is 0 or less, so nothing can run!"},
    {CoreMessage::TooManyThreads,
     "线程数大于{limit},无法运行啊！",
     "The thread count is more than {limit}, so nothing can run!",
     {{"limit", ArgKind::Number}}},
    {CoreMessage::RepeatCountTooLarge, "重复次数大于等于8,无法运行啊！",
     "The repeat count is 8 or more, so nothing can run!"},
    {CoreMessage::NoThread, "无法创建线程,无法运行啊！",
     "No thread could be created, so nothing can run!"},
    {CoreMessage::CountTooLarge, "候选域名数量超出范围,无法运行啊！",
     "There are too many candidate names to count, so nothing can run!"},
    {CoreMessage::WorkerThread, "无法创建线程,搜索已结束！",
     "No thread could be created; the search has ended!"},
    {CoreMessage::TextConversion, "文字无法转换为代码页936,无法运行啊！",
     "Some text cannot be written in code page 936, so nothing can run!"},
    {CoreMessage::NoCustomCharset, "没有自定义字符!", "There are no custom characters!"},
    {CoreMessage::NameLengthTooLarge, "位数太大,无法运行啊！",
     "The name length is too large, so nothing can run!"},
    {CoreMessage::SaveFileExists, "保存失败因为:文件存在了 o(∩_∩)o !",
     "Not saved because the file exists o(∩_∩)o !"},
    // The system's reason (strerror, an exception's what()) stays as it is.
    {CoreMessage::SaveFailed,
     "保存失败因为:{reason}",
     "Not saved because: {reason}",
     {{"reason", ArgKind::Text}}},
    {CoreMessage::SearchFailed,
     "搜索出错,已结束: {reason}",
     "The search failed and has ended: {reason}",
     {{"reason", ArgKind::Text}}},
    // A search pattern that cannot be read; {at} counts characters from 1.
    {CoreMessage::PatternEndsInBackslash, "模式以 \"\\\" 结尾；反斜杠本身要写成 \"\\\\\"",
     "the pattern ends in \"\\\"; write \"\\\\\" for a backslash"},
    {CoreMessage::PatternOpenSet,
     "第 {at} 个字符的 \"[\" 没有对应的 \"]\"",
     "the \"[\" at character {at} has no \"]\"",
     {{"at", ArgKind::Number}}},
    // Why an address of the check service or the web panel cannot be used.
    {CoreMessage::HostMissingBracket, "缺少 \"]\"", "missing \"]\""},
    {CoreMessage::HostTextAfterBracket, "\"]\" 后面有多余的文字", "unexpected text after \"]\""},
    {CoreMessage::HostWithoutName, "没有主机名", "no host name"},
    {CoreMessage::PortEmpty, "端口为空", "empty port"},
    {CoreMessage::PortNotANumber,
     "端口 {port} 不是 1 到 65535 之间的数",
     "port {port} is not a number from 1 to 65535",
     {{"port", ArgKind::Text}}},
    {CoreMessage::PortOutOfRange,
     "端口 {port} 超出 1-65535 的范围",
     "port {port} is outside 1-65535",
     {{"port", ArgKind::Text}}},
    // Why a time limit of the settings file cannot be used.
    {CoreMessage::NotMilliseconds,
     "不是 1 到 {longest} 之间的整毫秒数",
     "not a whole number of milliseconds from 1 to {longest}",
     {{"longest", ArgKind::Number}}},
    // "[e-a]" in a pattern; {range} as written, {at} counts characters from 1.
    {CoreMessage::PatternRangeBackwards,
     "第 {at} 个字符处的范围 \"{range}\" 是倒着的",
     "the range \"{range}\" at character {at} runs backwards",
     {{"range", ArgKind::Text}, {"at", ArgKind::Number}}},
    {CoreMessage::PatternRangeEnds,
     "第 {at} 个字符处的范围 \"{range}\" 两端要都是字母或都是数字",
     "the range \"{range}\" at character {at} needs two letters or two digits",
     {{"range", ArgKind::Text}, {"at", ArgKind::Number}}},
    // After the settings file's path; {most} is in MiB.
    {CoreMessage::SettingsFileNotRegular, "不是普通文件，没有读取", "not a regular file; not read"},
    {CoreMessage::SettingsFileTooLarge,
     "大于 {most} MiB，没有读取",
     "larger than {most} MiB; not read",
     {{"most", ArgKind::Number}}},
};

template <>
inline constexpr std::span<const MessageEntry> kMessageTable<CoreMessage> = kCoreMessages;
static_assert(TableInIdOrder(kCoreMessages, CoreMessage::End));

}  // namespace kestrune
