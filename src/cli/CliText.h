#pragma once

// The command line's own texts come in English and Chinese, side by side
// where they are used; the process's language (from the locale, set once in
// main) picks one. Option names, file names, "unknown" and the figures stay
// as they are in both.

#include <string>
#include <string_view>

#include "platform/Language.h"

namespace kestrune {

inline std::string CliText(std::string_view english, std::string_view chinese) {
  return std::string(MessageLanguage() == Language::English ? english : chinese);
}

}  // namespace kestrune
