// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Messages.h"

namespace kestrune {

std::string FillMessage(const MessageEntry& entry, Language language,
                        std::span<const std::string> args) {
  const std::string_view text = entry.In(language);
  std::string filled;
  filled.reserve(text.size());
  // One pass over the text, so an argument that itself holds "{name}" is put
  // in as it is.
  std::size_t pos = 0;
  while (pos < text.size()) {
    bool replaced = false;
    if (text[pos] == '{') {
      for (std::size_t i = 0; i < entry.args.size() && i < args.size(); ++i) {
        const std::string_view name = entry.args[i].name;
        if (text.substr(pos + 1, name.size()) == name && pos + 1 + name.size() < text.size() &&
            text[pos + 1 + name.size()] == '}') {
          filled += args[i];
          pos += name.size() + 2;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) filled += text[pos++];
  }
  return filled;
}

}  // namespace kestrune
