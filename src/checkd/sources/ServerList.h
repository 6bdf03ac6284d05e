// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the RDAP and WHOIS server lists share: one server a line, "#" starts a
// comment, words split at blanks, the first word a comma-separated TLD list.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

std::string LowerAscii(std::string_view text);
std::vector<std::string> SplitWords(std::string_view line);
// A TLD or a suffix of labels ("uk", "co.uk"), without dots at either end.
bool ValidTld(std::string_view tld);

// Calls parse with the words of every line that has any; parse returns false
// with a reason, which comes back in *error naming its line ("line 3: ...").
using ServerLineParser =
    std::function<bool(const std::vector<std::string>& words, std::string& why)>;
bool ReadServerLines(std::string_view text, std::string* error, const ServerLineParser& parse);

// The whole of a file; false with "cannot read PATH".
bool ReadTextFile(const std::string& path, std::string* text, std::string* error);

// "com,.net,Org" -> {"com", "net", "org"}; false with why on a bad entry.
bool ParseTldList(std::string_view text, std::vector<std::string>& tlds, std::string& why);

}  // namespace kestrune
