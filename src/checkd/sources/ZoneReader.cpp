// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/sources/ZoneReader.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "checkd/CheckdMessages.h"
#include "checkd/names/NameRules.h"
#include "checkd/sources/ZoneIndex.h"

namespace kestrune {
namespace {

constexpr std::size_t kSamples = 8;  // delegated names kept as samples

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

bool EqualsLower(std::string_view token, std::string_view lower) {
  if (token.size() != lower.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (LowerAscii(token[i]) != lower[i]) return false;
  }
  return true;
}

// Reads a master file line by line and keeps what the index needs.
class ZoneParser {
 public:
  explicit ZoneParser(std::string path) : m_path(std::move(path)) {}

  // One line without its line end.
  bool Line(std::string_view line) {
    ++m_lineNumber;
    // Most lines have no comment, quote or parenthesis: one scan tells.
    if (m_depth == 0 && line.find_first_of(";()\"\\") == std::string_view::npos) {
      return Record(line);
    }
    line = StripComment(line);
    if (m_depth > 0) {
      m_joined.append(line);
      m_joined.push_back(' ');
      m_depth += Parens(line);
      if (m_depth > 0) return true;
      m_depth = 0;
      std::string record;
      record.swap(m_joined);
      return Record(record);
    }
    const int depth = Parens(line);
    if (depth > 0) {
      m_depth = depth;
      m_joined.assign(line);
      m_joined.push_back(' ');
      return true;
    }
    return Record(line);
  }

  bool Finish(std::string* error) {
    if (!m_error.empty()) return Fail(error, m_error);
    if (m_depth > 0)
      return Fail(error, Where() + ServiceText(CheckdMessage::ZoneEndsInParentheses));
    if (m_soaCount == 0) return Fail(error, ServiceText(CheckdMessage::ZoneNoSoa, m_path));
    if (m_soaCount < 2 || !m_lastWasSoa) {
      return Fail(error, ServiceText(CheckdMessage::ZoneClosingSoaMissing, m_path));
    }
    return true;
  }

  void SetError(std::string text) {
    if (m_error.empty()) m_error = std::move(text);
  }
  bool Failed() const { return !m_error.empty(); }
  std::vector<std::uint64_t>& Hashes() { return m_hashes; }
  std::vector<std::string>& Samples() { return m_samples; }
  const std::string& ZoneOrigin() const { return m_zoneOrigin; }
  std::uint64_t Serial() const { return m_serial; }

 private:
  std::string Where() const { return m_path + ":" + std::to_string(m_lineNumber) + ": "; }

  bool Error(const std::string& text) {
    SetError(Where() + text);
    return false;
  }

  // Gives visit the place of each character of line outside quoted text
  // and escapes, in order, until it returns false.
  template <typename Visit>
  static void ForEachUnquoted(std::string_view line, Visit visit) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '"') {
        quoted = !quoted;
      } else if (!quoted && !visit(i)) {
        return;
      }
    }
  }

  static std::string_view StripComment(std::string_view line) {
    std::size_t end = line.size();
    ForEachUnquoted(line, [&](std::size_t i) {
      if (line[i] != ';') return true;
      end = i;
      return false;
    });
    return line.substr(0, end);
  }

  static int Parens(std::string_view line) {
    int depth = 0;
    ForEachUnquoted(line, [&](std::size_t i) {
      if (line[i] == '(') ++depth;
      if (line[i] == ')') --depth;
      return true;
    });
    return depth;
  }

  // The next blank-separated token of text from pos; parentheses count as blanks.
  static std::string_view Token(std::string_view text, std::size_t& pos) {
    auto blank = [](char c) { return IsBlank(c) || c == '(' || c == ')'; };
    while (pos < text.size() && blank(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !blank(text[pos])) ++pos;
    return text.substr(start, pos - start);
  }

  // An owner as written -> out: absolute, lower case, without the final dot.
  void Absolute(std::string_view owner, std::string& out) const {
    if (owner == "@") {
      out = m_origin;
      return;
    }
    const bool absolute = !owner.empty() && owner.back() == '.';
    if (absolute) owner.remove_suffix(1);
    out.resize(owner.size());
    for (std::size_t i = 0; i < owner.size(); ++i) out[i] = LowerAscii(owner[i]);
    if (!absolute && !m_origin.empty()) {
      out.push_back('.');
      out += m_origin;
    }
  }

  bool Directive(std::string_view text) {
    std::size_t pos = 0;
    const std::string_view name = Token(text, pos);
    if (EqualsLower(name, "$origin")) {
      const std::string_view origin = Token(text, pos);
      if (origin.empty()) return Error(ServiceText(CheckdMessage::ZoneOriginWithoutName));
      std::string absolute;
      Absolute(origin, absolute);
      m_origin = std::move(absolute);
      return true;
    }
    if (EqualsLower(name, "$ttl")) return true;
    // A zone pulling in other files could make us read anything; registries never use it.
    if (EqualsLower(name, "$include")) return Error(ServiceText(CheckdMessage::ZoneIncludeRefused));
    return Error(ServiceText(CheckdMessage::ZoneUnknownDirective, name));
  }

  bool Record(std::string_view text) {
    if (text.empty()) return true;
    if (text.front() == '$') return Directive(text);
    std::size_t pos = 0;
    std::string_view ownerText;
    if (!IsBlank(text.front())) ownerText = Token(text, pos);
    std::string_view type = Token(text, pos);
    if (type.empty()) {
      // Blanks only (or an owner alone, which is not a record).
      if (ownerText.empty()) return true;
      return Error(ServiceText(CheckdMessage::ZoneRecordWithoutType));
    }
    // Up to two of TTL and class, in either order, come before the type.
    for (int skipped = 0; skipped < 2; ++skipped) {
      const bool ttl = type.front() >= '0' && type.front() <= '9';
      const bool klass = EqualsLower(type, "in") || EqualsLower(type, "ch") ||
                         EqualsLower(type, "hs") || EqualsLower(type, "cs");
      if (!ttl && !klass) break;
      type = Token(text, pos);
      if (type.empty()) return Error(ServiceText(CheckdMessage::ZoneRecordWithoutType));
    }
    if (!ownerText.empty()) {
      Absolute(ownerText, m_owner);
    } else if (m_records == 0) {
      return Error(ServiceText(CheckdMessage::ZoneFirstRecordWithoutOwner));
    }
    ++m_records;

    if (EqualsLower(type, "soa")) return Soa(text, pos);
    if (m_soaCount == 0) return Error(ServiceText(CheckdMessage::ZoneNoLeadingSoa));
    m_lastWasSoa = false;
    if (EqualsLower(type, "ns")) Delegation();
    return true;
  }

  bool Soa(std::string_view text, std::size_t pos) {
    Token(text, pos);  // the primary name server
    Token(text, pos);  // the mailbox
    const std::string_view serialText = Token(text, pos);
    char* end = nullptr;
    const std::string serialCopy(serialText);
    const unsigned long long serial = std::strtoull(serialCopy.c_str(), &end, 10);
    if (serialCopy.empty() || *end != '\0')
      return Error(ServiceText(CheckdMessage::ZoneSoaWithoutSerial));
    if (m_soaCount == 0) {
      if (m_records != 1) return Error(ServiceText(CheckdMessage::ZoneNoLeadingSoa));
      m_zoneOrigin = m_owner;
      m_serial = serial;
      if (m_zoneOrigin.empty()) return Error(ServiceText(CheckdMessage::ZoneRootZone));
    } else if (m_owner != m_zoneOrigin || serial != m_serial) {
      return Error(ServiceText(CheckdMessage::ZoneOtherSoa));
    }
    ++m_soaCount;
    m_lastWasSoa = true;
    return true;
  }

  // An NS record: counted when its owner is exactly one label below the origin.
  void Delegation() {
    const std::size_t originSize = m_zoneOrigin.size();
    if (m_owner.size() <= originSize + 1) return;
    const std::size_t labelEnd = m_owner.size() - originSize - 1;
    if (m_owner[labelEnd] != '.' || m_owner.compare(labelEnd + 1, originSize, m_zoneOrigin) != 0 ||
        m_owner.find('.') != labelEnd) {
      return;
    }
    std::uint64_t hash;
    if (std::any_of(m_owner.begin(), m_owner.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      const NameCheck check = NormaliseUtf8Name(m_owner);
      hash = ZoneNameHash(check.valid ? check.name : m_owner);
    } else {
      hash = ZoneNameHash(m_owner);
    }
    // A delegation has several NS records in a row; keep one hash for them.
    if (m_hashes.empty() || m_hashes.back() != hash) {
      m_hashes.push_back(hash);
      if (m_samples.size() < kSamples) m_samples.push_back(m_owner);
    }
  }

  std::string m_path;
  std::string m_error;
  std::uint64_t m_lineNumber = 0;
  std::uint64_t m_records = 0;
  int m_depth = 0;
  std::string m_joined;
  std::string m_origin;      // $ORIGIN, absolute, no final dot
  std::string m_owner;       // the owner of the last record
  std::string m_zoneOrigin;  // the owner of the SOA
  std::uint64_t m_serial = 0;
  int m_soaCount = 0;
  bool m_lastWasSoa = false;
  std::vector<std::uint64_t> m_hashes;
  std::vector<std::string> m_samples;
};

// Feeds the file (gzip or plain: zlib reads both) to the parser line by line.
bool ParseZoneFile(const std::string& path, std::uint64_t fileSize, ZoneParser& parser,
                   std::string* error) {
  gzFile file = ::gzopen(path.c_str(), "rb");
  if (!file)
    return Fail(error, ServiceText(CheckdMessage::ZoneCannotOpen, path, std::strerror(errno)));
  // zlib's own buffers (this much for the file, twice as much for the text):
  // large for a large file, small for a small one.
  ::gzbuffer(file, static_cast<unsigned>(std::clamp<std::uint64_t>(fileSize, 8192, 1u << 18)));
  // The buffer holds a read and the unfinished line before it. It starts
  // small and grows, up to the longest line allowed, as the file proves long
  // or a line does not fit; it is never cleared, so a small file costs little.
  constexpr std::size_t kMaxLine = std::size_t{4} << 20;
  constexpr std::size_t kReadSize = std::size_t{1} << 20;
  std::size_t capacity =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(fileSize + 1, 4096, 65536));
  std::unique_ptr<char[]> buffer(new char[capacity]);
  std::size_t kept = 0;  // bytes of an unfinished line at the front of buffer
  bool filled = false;   // the last read took all the room there was
  bool ok = true;
  for (;;) {
    if (kept == capacity || (filled && capacity < kReadSize)) {
      if (kept == kMaxLine) {
        ok = Fail(error, ServiceText(CheckdMessage::ZoneLineTooLong, path));
        break;
      }
      capacity = std::min(capacity * 4, kMaxLine);
      std::unique_ptr<char[]> grown(new char[capacity]);
      std::memcpy(grown.get(), buffer.get(), kept);
      buffer = std::move(grown);
    }
    const unsigned room = static_cast<unsigned>(capacity - kept);
    const int got = ::gzread(file, buffer.get() + kept, room);
    filled = got == static_cast<int>(room);
    if (got < 0) {
      int code = 0;
      const char* text = ::gzerror(file, &code);
      ok = Fail(error, ServiceText(CheckdMessage::ZoneDamaged, path,
                                   code == Z_ERRNO ? std::strerror(errno) : text));
      break;
    }
    if (got == 0) {
      int code = 0;
      const char* text = ::gzerror(file, &code);
      if (code == Z_BUF_ERROR) {
        ok = Fail(error, ServiceText(CheckdMessage::ZoneEndsEarly, path, text));
      } else if (code != Z_OK) {
        ok = Fail(error, ServiceText(CheckdMessage::ZoneCannotRead, path, text));
      } else if (kept > 0) {
        ok = Fail(error, ServiceText(CheckdMessage::ZoneNoLineEnd, path));
      }
      break;
    }
    const char* data = buffer.get();
    const char* end = data + kept + static_cast<std::size_t>(got);
    const char* line = data;
    for (;;) {
      const char* newline = static_cast<const char*>(std::memchr(line, '\n', end - line));
      if (!newline) break;
      std::string_view text(line, newline - line);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (!parser.Line(text) && parser.Failed()) break;
      line = newline + 1;
    }
    if (parser.Failed()) break;
    kept = static_cast<std::size_t>(end - line);
    std::memmove(buffer.get(), line, kept);
  }
  ::gzclose(file);
  if (!ok) return false;
  return parser.Finish(error);
}

}  // namespace

bool ReadZoneFile(const std::string& path, std::uint64_t fileSize, ZoneContents& out,
                  std::string* error) {
  ZoneParser parser(path);
  if (!ParseZoneFile(path, fileSize, parser, error)) return false;
  out.origin = parser.ZoneOrigin();
  out.serial = parser.Serial();
  out.hashes = std::move(parser.Hashes());
  out.samples = std::move(parser.Samples());
  return true;
}

}  // namespace kestrune
