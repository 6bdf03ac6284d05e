// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/SearchSettings.h"

#include "platform/CodePage.h"

namespace kestrune {

DomainTypeList ParseDomainTypes(std::string_view fieldUtf8) {
  std::string text = Utf8ToAnsi(fieldUtf8);
  text = ReplaceAnsi(text, "\xA3\xAC", ",");  // the full-width comma in code page 936
  text = ReplaceAnsi(text, "|", ",");
  DomainTypeList types;
  SplitText(text, ",", 0, types);
  return types;
}

}  // namespace kestrune
