// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The message catalogue: every text Kestrune shows a user has an id, and the
// id's entry holds its Chinese text, its English text and the placeholders its
// arguments fill. Each area keeps its own table of entries (the core's in
// platform/CoreMessages.h, the command line's in cli/CliMessages.h, the check
// service's in checkd/CheckdMessages.h), all of the one type below.
//
// An area's ids are an enum whose values number its table's entries in order
// from 0, with a last value End that is no message. The area's header
// declares the table inline constexpr and names it for the enum:
//
//   enum class CliMessage { NoSuchOption, End };
//   inline constexpr MessageEntry kCliMessages[] = {
//       {CliMessage::NoSuchOption, "没有选项 {option}", "there is no option {option}",
//        {{"option", ArgKind::Text}}},
//   };
//   template <>
//   inline constexpr std::span<const MessageEntry> kMessageTable<CliMessage> = kCliMessages;
//   static_assert(TableInIdOrder(kCliMessages, CliMessage::End));
//
// A placeholder is a name in braces, "{option}", declared in the entry with the
// kind of value it takes; both texts use the same placeholders. Text fills
// them in, and checks where the call is compiled that the arguments match the
// entry's placeholders in number and kind: a call that does not fit does not
// build.
//
//   Text(CliMessage::NoSuchOption, name)                     // process's language
//   Text(Language::English, CliMessage::NoSuchOption, name)  // a chosen one

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/Language.h"

namespace kestrune {

enum class ArgKind : std::uint8_t {
  Number,  // an integer, written in decimal digits
  Text,    // UTF-8 text, put in as it is
};

struct Placeholder {
  std::string_view name;  // without the braces
  ArgKind kind = ArgKind::Text;
};

// The placeholders of one entry, in the order of the arguments that fill them.
class Placeholders {
 public:
  static constexpr std::size_t kMax = 4;

  constexpr Placeholders() = default;
  constexpr Placeholders(std::initializer_list<Placeholder> list) {
    for (const Placeholder& placeholder : list) {
      if (m_size == kMax) TooManyPlaceholders();
      m_items[m_size++] = placeholder;
    }
  }

  constexpr std::size_t size() const { return m_size; }
  constexpr const Placeholder* begin() const { return m_items.data(); }
  constexpr const Placeholder* end() const { return m_items.data() + m_size; }
  constexpr const Placeholder& operator[](std::size_t i) const { return m_items[i]; }

 private:
  // Not constexpr: reaching it while a table is compiled stops the build.
  static void TooManyPlaceholders() {}

  std::array<Placeholder, kMax> m_items{};
  std::size_t m_size = 0;
};

struct MessageEntry {
  template <typename Id>
  requires std::is_enum_v<Id>
  constexpr MessageEntry(Id messageId, std::string_view chineseText, std::string_view englishText,
                         Placeholders placeholders = {})
      : id(static_cast<std::size_t>(messageId)),
        chinese(chineseText),
        english(englishText),
        args(placeholders) {}

  std::size_t id;  // the area's id, as a number
  std::string_view chinese;
  std::string_view english;
  Placeholders args;

  constexpr std::string_view In(Language language) const {
    return language == Language::English ? english : chinese;
  }
};

// The table of an area's ids; each area's header names its own.
template <typename Id>
inline constexpr std::span<const MessageEntry> kMessageTable{};

template <typename Id>
concept MessageId = std::is_enum_v<Id> && !kMessageTable<Id>.empty();

// The entry of id, for a reader that fills in its placeholders itself (the
// status page's script).
template <MessageId Id>
constexpr const MessageEntry& EntryOf(Id id) {
  return kMessageTable<Id>[static_cast<std::size_t>(id)];
}

// True when entry i of table has id i, for every id before end.
template <typename Id>
constexpr bool TableInIdOrder(std::span<const MessageEntry> table, Id end) {
  if (table.size() != static_cast<std::size_t>(end)) return false;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].id != i) return false;
  }
  return true;
}

// The kind of placeholder a value of type T fills; integers (not bool or a
// character) are numbers, anything that reads as a string_view is text.
template <typename T>
constexpr bool IsNumberArg =
    std::integral<std::remove_cvref_t<T>> && !std::same_as<std::remove_cvref_t<T>, bool> &&
    !std::same_as<std::remove_cvref_t<T>, char>;
template <typename T>
constexpr bool IsTextArg = std::convertible_to<const T&, std::string_view>;

// An id whose entry takes arguments of the types Args. Made only where the
// id is a constant, which is where the arguments are checked against it.
template <typename... Args>
class MessageRef {
 public:
  template <MessageId Id>
  consteval MessageRef(Id id) {  // NOLINT: converts from the id on purpose
    const std::span<const MessageEntry> table = kMessageTable<Id>;
    const auto index = static_cast<std::size_t>(id);
    if (index >= table.size() || table[index].id != index) NoEntryForId();
    m_entry = &table[index];
    const Placeholders& args = m_entry->args;
    if (args.size() != sizeof...(Args)) ArgumentCountDiffers();
    std::size_t i = 0;
    const bool kindsFit =
        ((args[i++].kind == (IsNumberArg<Args> ? ArgKind::Number : ArgKind::Text) &&
          (IsNumberArg<Args> || IsTextArg<Args>)) &&
         ...);
    if (!kindsFit) ArgumentKindDiffers();
  }

  const MessageEntry& Entry() const { return *m_entry; }

 private:
  // Not constexpr: reaching one of them stops the build at the call.
  static void NoEntryForId() {}
  static void ArgumentCountDiffers() {}
  static void ArgumentKindDiffers() {}

  const MessageEntry* m_entry = nullptr;
};

// The entry's text in language with its placeholders filled by args, one for
// each placeholder in order.
std::string FillMessage(const MessageEntry& entry, Language language,
                        std::span<const std::string> args);

namespace message_detail {

template <typename T>
std::string ArgText(const T& value) {
  if constexpr (IsNumberArg<T>) {
    return std::to_string(value);
  } else {
    return std::string(std::string_view(value));
  }
}

template <typename... Args>
std::string Fill(const MessageEntry& entry, Language language, const Args&... args) {
  const std::array<std::string, sizeof...(Args)> texts{ArgText(args)...};
  return FillMessage(entry, language, texts);
}

}  // namespace message_detail

// The message's text in the process's language (MessageLanguage).
template <typename... Args>
std::string Text(MessageRef<std::type_identity_t<Args>...> message, const Args&... args) {
  return message_detail::Fill(message.Entry(), MessageLanguage(), args...);
}

// The message's text in a chosen language.
template <typename... Args>
std::string Text(Language language, MessageRef<std::type_identity_t<Args>...> message,
                 const Args&... args) {
  return message_detail::Fill(message.Entry(), language, args...);
}

}  // namespace kestrune
