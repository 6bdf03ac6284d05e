#pragma once

// The command line's messages. See platform/Messages.h for how a table is
// read; add an id to the enum (before End) and its entry at the same place in
// the table.

#include <span>

#include "platform/Messages.h"

namespace kestrune {

enum class CliMessage {
  UnknownOption,
  End  // the number of ids, no message
};

inline constexpr MessageEntry kCliMessages[] = {
    {CliMessage::UnknownOption,
     "未知的选项 {option}",
     "unknown option {option}",
     {{"option", ArgKind::Text}}},
};

template <>
inline constexpr std::span<const MessageEntry> kMessageTable<CliMessage> = kCliMessages;
static_assert(TableInIdOrder(kCliMessages, CliMessage::End));

}  // namespace kestrune
