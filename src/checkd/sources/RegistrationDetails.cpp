// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/RegistrationDetails.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>

#include "checkd/sources/ServerList.h"

namespace kestrune {
namespace {

using namespace std::chrono;

// Turns the words of WHOIS replies into a RegistrationDetails record and judges from it when a
// name may be released. ParseWhoisDetails splits the text into lines, maps field names to a few
// kinds, and passes dates to ParseRegistryDate and statuses to AddStatus, which stores one
// spelling for each. MarkDropping reads the statuses, last change and deletion date of a filled
// record, and EvidenceText joins the record into one line. MarkDropping therefore has to run after
// the record is filled and before EvidenceText if the line is to show its result.
constexpr std::string_view kEppStatuses[] = {
    "ok",
    "inactive",
    "serverHold",
    "clientHold",
    "pendingCreate",
    "pendingDelete",
    "pendingRenew",
    "pendingTransfer",
    "pendingUpdate",
    "pendingRestore",
    "addPeriod",
    "autoRenewPeriod",
    "renewPeriod",
    "transferPeriod",
    "redemptionPeriod",
    "clientDeleteProhibited",
    "clientRenewProhibited",
    "clientTransferProhibited",
    "clientUpdateProhibited",
    "serverDeleteProhibited",
    "serverRenewProhibited",
    "serverTransferProhibited",
    "serverUpdateProhibited",
};

// Letters and digits only, lower case: "Pending Delete" and "PENDING_DELETE"
// both read "pendingdelete".
std::string StatusKey(std::string_view value) {
  // Serves for comparison only; the stored status keeps its own spelling.
  std::string key;
  for (char c : value) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return key;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The result is a view into the caller's text, so it lives no longer than that text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Reads a run of digits at text's start (count: at least min, at most max).
std::optional<int> Digits(std::string_view& text, std::size_t min, std::size_t max) {
  // On failure text is left untouched, so a caller can try another shape from the same place.
  // Digits beyond max stay in text: "20270511" read with 4, 4 gives 2027 and leaves "0511". The
  // callers ask for at most 9 digits, which fits an int.
  std::size_t n = 0;
  int value = 0;
  while (n < text.size() && n < max && std::isdigit(static_cast<unsigned char>(text[n]))) {
    value = value * 10 + (text[n] - '0');
    ++n;
  }
  if (n < min) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

// Eats a whole run of separators in any mix, so ". " between two numbers counts as one gap. The
// result tells whether there was at least one.
bool Skip(std::string_view& text, std::string_view separators) {
  bool skipped = false;
  while (!text.empty() && separators.find(text.front()) != std::string_view::npos) {
    text.remove_prefix(1);
    skipped = true;
  }
  return skipped;
}

std::optional<int> MonthByName(std::string_view word) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  if (word.size() < 3) return std::nullopt;
  // Three letters decide, so "Jan" and "January" both give 1.
  const std::string lower = LowerAscii(word.substr(0, 3));
  for (int i = 0; i < 12; ++i) {
    if (lower == kMonths[i]) return i + 1;
  }
  return std::nullopt;
}

// Moves text past the word; the word is empty, and text unchanged, when no letter comes first.
std::string_view TakeWord(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && std::isalpha(static_cast<unsigned char>(text[n]))) ++n;
  const std::string_view word = text.substr(0, n);
  text.remove_prefix(n);
  return word;
}

// The time and zone after a date: "T04:00:00Z", " 10:00:00", "+08:00".
// Returns the offset of the moment from the day's start, read as late as
// the words allow: no time is the day's last second, no zone is UTC-12.
seconds TimeOfDay(std::string_view rest) {
  Skip(rest, " T");
  std::string_view at = rest;
  std::optional<int> hour = Digits(at, 2, 2);
  // With no readable time the moment is the day's last second at UTC-12. For 2027-05-11 that is 36
  // hours less one second after 00:00 UTC, or 2027-05-12 11:59:59 UTC.
  if (!hour || at.empty() || at.front() != ':') return hours(24 + 12) - seconds(1);
  at.remove_prefix(1);
  std::optional<int> minute = Digits(at, 2, 2);
  if (!minute || *hour > 23 || *minute > 59) return hours(24 + 12) - seconds(1);
  int second = 0;
  if (!at.empty() && at.front() == ':') {
    at.remove_prefix(1);
    // A leap second written as 60 is held to 59, and missing digits count as 0.
    second = std::min(Digits(at, 2, 2).value_or(0), 59);
  }
  if (!at.empty() && at.front() == '.') {
    at.remove_prefix(1);
    // The fraction is read only to get past it to the zone.
    Digits(at, 1, 9);
  }
  const seconds clock = hours(*hour) + minutes(*minute) + seconds(second);
  Skip(at, " ");
  if (!at.empty() && (at.front() == 'Z' || at.front() == 'z')) return clock;
  // "UTC" or "GMT" alone means no offset; with a sign after it, as in "UTC+08:00", the offset is
  // read below.
  if (LowerAscii(at.substr(0, 3)) == "utc" || LowerAscii(at.substr(0, 3)) == "gmt") {
    at.remove_prefix(3);
    if (at.empty() || (at.front() != '+' && at.front() != '-')) return clock;
  }
  if (!at.empty() && (at.front() == '+' || at.front() == '-')) {
    const int sign = at.front() == '+' ? 1 : -1;
    at.remove_prefix(1);
    std::optional<int> offsetHours = Digits(at, 2, 2);
    // UTC+14 is the largest offset in use. A larger one, or one not written with two hour digits
    // such as "+8", falls through to the unknown zone.
    if (offsetHours && *offsetHours <= 14) {
      if (!at.empty() && at.front() == ':') at.remove_prefix(1);
      const int offsetMinutes = std::min(Digits(at, 2, 2).value_or(0), 59);
      // Local time less the offset is UTC: "10:00:00+08:00" gives 02:00. The result may be
      // negative, since 04:00 at +08:00 is 20:00 UTC of the day before.
      return clock - sign * (hours(*offsetHours) + minutes(offsetMinutes));
    }
  }
  // The zone is missing or unreadable, so UTC-12 is assumed: "10:00:00" becomes 22:00 UTC.
  return clock + hours(12);
}

std::optional<RegistryDate> MakeDate(int y, int m, int d, std::string_view rest) {
  const year_month_day date{year(y), month(static_cast<unsigned>(m)),
                            std::chrono::day(static_cast<unsigned>(d))};
  // ok() rejects days that do not exist, such as 30 February or a month 13. The year range also
  // keeps the text at four digits.
  if (!date.ok() || y < 1980 || y > 2200) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  // The day is kept as the registry wrote it, while the moment is in UTC and may fall on another
  // day: "2027-05-11T22:00-05:00" keeps 2027-05-11, though its moment is 03:00 UTC on 2027-05-12.
  return RegistryDate{text, sys_days(date) + TimeOfDay(rest)};
}

// The moment's UTC day, "YYYY-MM-DD".
std::string DayOf(WallTime when) {
  const year_month_day date{floor<days>(when)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// A WHOIS field's name as we match it: lower case, "_" as a space, runs of
// blanks as one.
std::string FieldKey(std::string_view name) {
  std::string key;
  for (char c : Trim(name)) {
    const char lower =
        c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (IsSpace(lower)) {
      // A blank is added only after something else, so "Registry_Expiry__Date" becomes "registry
      // expiry date".
      if (!key.empty() && key.back() != ' ') key += ' ';
    } else {
      key += lower;
    }
  }
  return key;
}

enum class Field { kNone, kRegistrar, kCreated, kExpires, kUpdated, kStatus };

// Looks for an exact match with what FieldKey returns, so a new entry must be in lower case with
// single spaces and no underscores, or it will never match. Hyphens stay, as in "paid-till".
Field FieldOf(const std::string& key) {
  static const std::map<std::string, Field, std::less<>> kFields = {
      {"registrar", Field::kRegistrar},
      {"registrar name", Field::kRegistrar},
      {"sponsoring registrar", Field::kRegistrar},
      {"authorized agency", Field::kRegistrar},
      {"registrar organization", Field::kRegistrar},
      {"creation date", Field::kCreated},
      {"created", Field::kCreated},
      {"created on", Field::kCreated},
      {"created date", Field::kCreated},
      {"registered", Field::kCreated},
      {"registered on", Field::kCreated},
      {"registered date", Field::kCreated},
      {"registration date", Field::kCreated},
      {"registration time", Field::kCreated},
      {"domain registration date", Field::kCreated},
      {"domain dateregistered", Field::kCreated},
      {"registry expiry date", Field::kExpires},
      {"expiration date", Field::kExpires},
      {"expiration time", Field::kExpires},
      {"expiry date", Field::kExpires},
      {"expire date", Field::kExpires},
      {"expires", Field::kExpires},
      {"expires on", Field::kExpires},
      {"valid until", Field::kExpires},
      {"paid-till", Field::kExpires},
      {"domain expiration date", Field::kExpires},
      {"domain datebilleduntil", Field::kExpires},
      {"updated date", Field::kUpdated},
      {"updated", Field::kUpdated},
      {"last updated", Field::kUpdated},
      {"last updated date", Field::kUpdated},
      {"last update", Field::kUpdated},
      {"last modified", Field::kUpdated},
      {"modified", Field::kUpdated},
      {"modified date", Field::kUpdated},
      {"changed", Field::kUpdated},
      {"domain datelastmodified", Field::kUpdated},
      {"domain status", Field::kStatus},
      {"status", Field::kStatus},
      {"registration status", Field::kStatus},
  };
  const auto found = kFields.find(key);
  return found == kFields.end() ? Field::kNone : found->second;
}

// Whether a generic TLD's registry agreement fixes its grace periods: three
// letters or more, not an internationalised one (whose rules we do not keep).
bool GenericTld(std::string_view tld) {
  if (tld.size() < 3 || tld.rfind("xn--", 0) == 0) return false;
  // The name is expected without its dot: ".com" would fail here.
  return std::all_of(tld.begin(), tld.end(),
                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

}  // namespace

// Control characters, blanks and the marks ; ( ) < > all count as blanks, and each run of them
// becomes one space. This keeps a value on one line and free of the ";" that separates the items
// in EvidenceText.
std::string CleanEvidenceValue(std::string_view value, std::size_t longest) {
  std::string clean;
  clean.reserve(std::min(value.size(), longest + 4));
  bool space = false;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == ' ' || c == ';' || c == '(' || c == ')' || c == '<' ||
        c == '>') {
      // The space is only noted here and written before the next kept character, so none appears
      // at the start or the end.
      space = !clean.empty();
      continue;
    }
    if (space) clean += ' ';
    space = false;
    clean += c;
    // A little more than the limit is enough to know that the value must be cut and to see the
    // byte at the cut, so a huge value is not copied whole.
    if (clean.size() > longest + 4) break;
  }
  if (clean.size() > longest) {
    // With a limit of 5, "abcdé" takes 6 bytes and byte 5 is the second half of "é"; the cut moves
    // back to 4 and leaves "abcd".
    std::size_t cut = longest;
    // Not inside a UTF-8 sequence: back off over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
    clean.resize(cut);
    while (!clean.empty() && clean.back() == ' ') clean.pop_back();
  }
  return clean;
}

// A known EPP status comes back in EPP's own spelling, so "Pending Delete" and "PENDING_DELETE"
// both give "pendingDelete". Anything else keeps its words, cleaned.
std::string NormaliseStatus(std::string_view value) {
  // A link after the value ("clientTransferProhibited https://icann.org/epp#…").
  for (std::string_view scheme : {"https://", "http://"}) {
    const std::string lower = LowerAscii(value);
    if (const std::size_t at = lower.find(scheme); at != std::string::npos) {
      value = value.substr(0, at);
    }
  }
  const std::string key = StatusKey(value);
  // RDAP's "active" is the status EPP calls "ok", so both are stored under one word.
  if (key == "active") return "ok";
  for (std::string_view epp : kEppStatuses) {
    if (key == LowerAscii(epp)) return std::string(epp);
  }
  // Values are separated by ", " in the group.
  std::string plain(value);
  // A comma left inside a status would make it look like two in that list.
  std::replace(plain.begin(), plain.end(), ',', ' ');
  return CleanEvidenceValue(plain);
}

void AddStatus(RegistrationDetails& details, std::string_view value) {
  std::string status = NormaliseStatus(value);
  if (status.empty()) return;
  // Compared after normalising, so "active" following "ok" adds nothing. The order of first
  // appearance is kept.
  if (std::find(details.status.begin(), details.status.end(), status) != details.status.end()) {
    return;
  }
  // Bounds the list whatever the reply holds; further statuses are dropped silently.
  if (details.status.size() >= 32) return;
  details.status.push_back(std::move(status));
}

// Tries three shapes, chosen by how the text starts: four digits, one or two digits, or a word.
// Once a shape's first number has been read, a later mismatch ends in nothing rather than a try at
// the next shape.
std::optional<RegistryDate> ParseRegistryDate(std::string_view text) {
  text = Trim(text);
  std::string_view rest = text;
  // Year first: 2027-05-11, 2027.05.11, 2027/05/11, "2001. 05. 10.".
  if (std::optional<int> y = Digits(rest, 4, 4)) {
    // A separator is required, so "20270511" is not read as a date.
    if (!Skip(rest, "-./ ")) return std::nullopt;
    std::optional<int> m = Digits(rest, 1, 2);
    if (!m || !Skip(rest, "-./ ")) return std::nullopt;
    std::optional<int> d = Digits(rest, 1, 2);
    if (!d) return std::nullopt;
    // Drops the closing dot of "2001. 05. 10." so that a time after it can be read.
    Skip(rest, ".");
    return MakeDate(*y, *m, *d, rest);
  }
  rest = text;
  // Day first: 03-Jan-2005, 10.02.2025, 10-02-2025.
  if (std::optional<int> d = Digits(rest, 1, 2)) {
    // All-number dates of this shape are day, month, year: "10.02.2025" is 10 February.
    if (!Skip(rest, "-./ ")) return std::nullopt;
    std::optional<int> m;
    // The '0' stands in when nothing is left, sending that case to Digits, which then finds no
    // month.
    if (std::isalpha(static_cast<unsigned char>(rest.empty() ? '0' : rest.front()))) {
      m = MonthByName(TakeWord(rest));
    } else {
      m = Digits(rest, 1, 2);
    }
    if (!m || !Skip(rest, "-./ ")) return std::nullopt;
    std::optional<int> y = Digits(rest, 4, 4);
    if (!y) return std::nullopt;
    return MakeDate(*y, *m, *d, rest);
  }
  // "Mon Mar 2 2015", "Mar 2 2015": the weekday is optional.
  rest = text;
  std::string_view word = TakeWord(rest);
  std::optional<int> m = MonthByName(word);
  // No weekday begins with a month's three letters, so a first word that is not a month may be a
  // weekday and the next word is tried.
  if (!m) {
    Skip(rest, " ,");
    word = TakeWord(rest);
    m = MonthByName(word);
  }
  if (!m || !Skip(rest, " ")) return std::nullopt;
  std::optional<int> d = Digits(rest, 1, 2);
  if (!d || !Skip(rest, " ,")) return std::nullopt;
  // "Mar 2 10:00:00 2015" is not one we read; the year must come next.
  std::optional<int> y = Digits(rest, 4, 4);
  if (!y) return std::nullopt;
  return MakeDate(*y, *m, *d, rest);
}

// The first usable registrar, creation date and expiry date win, while the latest update date
// wins. Fields that are missing or unreadable stay empty.
RegistrationDetails ParseWhoisDetails(std::string_view text) {
  RegistrationDetails details;
  std::string section;  // the heading of the indented lines that follow
  std::optional<WallTime> updated;
  std::size_t lines = 0;
  // At most 4000 lines are read, which bounds the work on an endless reply; the rest is ignored.
  while (!text.empty() && ++lines <= 4000) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may have no newline. Adding 1 to npos would wrap to 0 and the text would never
    // shrink.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool indented = !line.empty() && IsSpace(line.front());
    const std::string_view content = Trim(line);
    // Remarks and the ">>>" notices are skipped without ending a section; a blank line does end
    // it.
    if (content.empty() || content.front() == '%' || content.front() == '#' ||
        content.rfind(">>>", 0) == 0) {
      if (content.empty()) section.clear();
      continue;
    }
    const std::size_t colon = content.find(':');
    // Without a colon the whole line becomes the key and the value stays empty.
    const std::string key = FieldKey(content.substr(0, colon));
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view() : Trim(content.substr(colon + 1));
    if (!indented) {
      if (value.empty()) {
        // "Registrar:" or "Registrar" alone: a section's heading.
        section = key;
        continue;
      }
      // An unindented line with a value belongs to no section, so it closes the one before.
      section.clear();
    } else if (!section.empty()) {
      // Under "Registrar:" the name stands on an indented line of its own, and under "Flags:" each
      // bare line is a status.
      if (section == "registrar" && details.registrar.empty() && !value.empty() &&
          (key == "name" || key == "organization" || key == "organisation")) {
        details.registrar = CleanEvidenceValue(value);
      } else if (section == "flags" && colon == std::string_view::npos) {
        AddStatus(details, content);
      }
      // Other indented lines in a section are passed over, so a "Created:" below a contact's
      // heading is not taken for the domain's. Indented lines outside a section go on to the
      // fields below.
      continue;
    }
    if (value.empty()) continue;
    switch (FieldOf(key)) {
      case Field::kRegistrar:
        if (details.registrar.empty()) details.registrar = CleanEvidenceValue(value);
        break;
      case Field::kCreated:
        // Only a date that parses fills the field, so a later line can still supply it when the
        // first was unreadable.
        if (details.created.empty()) {
          if (auto date = ParseRegistryDate(value)) details.created = date->day;
        }
        break;
      case Field::kExpires:
        if (details.expires.empty()) {
          if (auto date = ParseRegistryDate(value)) details.expires = date->day;
        }
        break;
      case Field::kUpdated:
        if (auto date = ParseRegistryDate(value)) {
          // Uses the latest moment the words allow, so a release day reckoned from it does not
          // come out too early.
          updated = updated ? std::max(*updated, date->latest) : date->latest;
        }
        break;
      case Field::kStatus: {
        // "ok", "clientDeleteProhibited, clientTransferProhibited".
        std::string_view values = value;
        while (!values.empty()) {
          const std::size_t comma = values.find(',');
          // Empty pieces, as from "ok,,inactive", are ignored by AddStatus.
          AddStatus(details, values.substr(0, comma));
          values.remove_prefix(comma == std::string_view::npos ? values.size() : comma + 1);
        }
        break;
      }
      case Field::kNone:
        break;
    }
  }
  details.lastChanged = updated;
  return details;
}

// Leaves dropping empty when no status speaks of deletion, "unknown" when one does but the day
// cannot be worked out, and otherwise the expected UTC day of release.
void MarkDropping(RegistrationDetails& details, std::string_view tld, WallTime now) {
  bool pendingDelete = false;
  bool redemption = false;
  bool otherwise = false;  // a registry's own words for it, of a length we do not know
  for (const std::string& status : details.status) {
    const std::string key = StatusKey(status);
    if (key == "pendingdelete" || key == "pendingdeletion" || key == "pendingpurge") {
      pendingDelete = true;
    } else if (key == "redemptionperiod" || key == "redemption" || key == "inredemption") {
      redemption = true;
    } else if (key == "quarantine") {
      otherwise = true;
    }
  }
  // Cleared first, so a second call does not keep an earlier answer.
  details.dropping.clear();
  if (!pendingDelete && !redemption && !otherwise) return;
  // Every early return below leaves this word in place.
  details.dropping = "unknown";

  // When the status began: the last change the record shows, or a deletion
  // it dates in the past, whichever is later.
  std::optional<WallTime> began = details.lastChanged;
  std::optional<WallTime> scheduled;
  if (details.deletion) {
    if (*details.deletion <= now) {
      began = began ? std::max(*began, *details.deletion) : *details.deletion;
    } else {
      // A deletion date still ahead says when the name goes, not when the status began.
      scheduled = details.deletion;
    }
  }
  // The change cannot be later than now; read later than that (a time
  // without a zone), it is now. One dated well ahead is not to be believed.
  if (began && *began > now + hours(36)) began.reset();
  if (began) began = std::min(*began, now);
  std::optional<WallTime> release;
  if (began) {
    if (redemption && GenericTld(tld)) {
      // 30 days of redemption and then 5 of pending deletion: a start on 1 March gives 5 April.
      // When both statuses are present the longer wait is used.
      release = *began + days(30 + 5);
    } else if (pendingDelete && !redemption && !otherwise) {
      // Only when pending deletion stands alone is the last stretch of 5 days counted by itself.
      release = *began + days(5);
    }
  }
  // With both an estimate and a date from the record, the later one is taken.
  if (scheduled) release = release ? std::max(*release, *scheduled) : *scheduled;
  // A name still held after its release date was due: the start we read is
  // not the status's own.
  if (!release || *release < now) return;
  details.dropping = DayOf(*release);
}

// Items without a value are left out, so a record with nothing in it yields just the source.
std::string EvidenceText(std::string_view source, const RegistrationDetails& details) {
  std::string text(source);
  if (!details.registrar.empty()) text += "; registrar " + details.registrar;
  if (!details.created.empty()) text += "; created " + details.created;
  if (!details.expires.empty()) text += "; expires " + details.expires;
  if (!details.status.empty()) {
    std::string item = "; status ";
    bool first = true;
    for (const std::string& status : details.status) {
      // The first status is written however long it is. After that the list ends at the first one
      // that would pass the limit, counting "; status " and the ", " before it, even if a shorter
      // one follows.
      if (!first && item.size() + 2 + status.size() > kLongestStatusItem) break;
      if (!first) item += ", ";
      item += status;
      first = false;
    }
    text += item;
  }
  if (!details.dropping.empty()) text += "; dropping " + details.dropping;
  return text;
}

}  // namespace kestrune
