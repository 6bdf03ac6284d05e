// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/cache/AnswerCache.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "checkd/CheckdMessages.h"

namespace kestrune {
namespace {

// A prepared statement that finalises itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
  }
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return m_rc == SQLITE_OK && m_stmt != nullptr; }
  sqlite3_stmt* Get() const { return m_stmt; }

 private:
  sqlite3_stmt* m_stmt = nullptr;
  int m_rc;
};

std::string ErrorText(sqlite3* db, int rc) {
  std::string text = sqlite3_errstr(rc);
  if (db != nullptr && sqlite3_errmsg(db) != nullptr && text != sqlite3_errmsg(db)) {
    text += ": ";
    text += sqlite3_errmsg(db);
  }
  return text;
}

// Whether text is what the cache keeps for a reason or a source: present,
// not over-long, and plain (nothing that could close or open a marker in a
// reply, no control byte). Put and Get share it, so the file only ever holds
// rows Get takes back.
bool PlainText(std::string_view text, std::size_t longest) {
  if (text.empty() || text.size() > longest) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '<' || c == '>';
  });
}

// The evidence kept: plain text, and no parenthesis, which would end its
// group in a reply.
bool PlainEvidence(std::string_view text) {
  return PlainText(text, AnswerCache::kLongestEvidence) &&
         text.find_first_of("()") == std::string_view::npos;
}

std::string_view ColumnText(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(row, column))};
}

// What is wrong with a row of "SELECT code, reason, source, expires,
// evidence", or
// nullptr when it is exactly what Put writes. Types are checked before values:
// asked for text, SQLite hands back a NULL as a null pointer; asked for a
// number, it reads "abc" as 0 and "12abc" as 12.
const char* RowProblem(sqlite3_stmt* row, std::int64_t now) {
  if (sqlite3_column_type(row, 0) != SQLITE_INTEGER) return "code is not a number";
  const std::int64_t code = sqlite3_column_int64(row, 0);
  std::chrono::seconds ttl;
  if (code == kAnswerTaken) {
    ttl = AnswerCache::kRegisteredTtl;
  } else if (code == kAnswerFree) {
    ttl = AnswerCache::kFreeTtl;
  } else {
    return "code is not one the cache keeps";
  }
  if (sqlite3_column_type(row, 1) != SQLITE_TEXT ||
      !PlainText(ColumnText(row, 1), AnswerCache::kLongestReason)) {
    return "reason is missing or not plain text";
  }
  if (sqlite3_column_type(row, 2) != SQLITE_TEXT ||
      !PlainText(ColumnText(row, 2), AnswerCache::kLongestSource)) {
    return "source is missing or not plain text";
  }
  if (sqlite3_column_type(row, 3) != SQLITE_INTEGER) return "expiry is not a number";
  if (sqlite3_column_type(row, 4) != SQLITE_NULL &&
      (sqlite3_column_type(row, 4) != SQLITE_TEXT || !PlainEvidence(ColumnText(row, 4)))) {
    return "evidence is not plain text";
  }
  // A row that would outlive its kind's time to live was not written by Put
  // (or the clock went back a long way): either way its age is unknown.
  if (sqlite3_column_int64(row, 3) > now + (ttl + AnswerCache::kClockSlack).count()) {
    return "expiry is too far ahead";
  }
  return nullptr;
}

// A row written before the evidence was kept: its reason read "registered
// (RDAP rdap.example)" or "not found: … (WHOIS whois.example)". The
// parenthesised host becomes the evidence, the rest the words after the
// name.
void ReadOlderRow(std::string_view reason, std::string_view source, int code,
                  SourceAnswer& answer) {
  std::string_view words = reason;
  std::string from(source);
  if (const std::size_t open = reason.rfind(" ("); open != std::string_view::npos &&
                                                   reason.back() == ')' &&
                                                   reason.find(')', open) == reason.size() - 1) {
    words = reason.substr(0, open);
    from = std::string(reason.substr(open + 2, reason.size() - open - 3));
    if (const std::size_t space = from.find(' '); space != std::string::npos) {
      std::transform(
          from.begin(), from.begin() + static_cast<std::ptrdiff_t>(space), from.begin(),
          [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    }
  }
  const bool phrase = words.rfind("is ", 0) == 0 || words.rfind("cannot ", 0) == 0;
  answer.reason = phrase ? std::string(words)
                         : (code == kAnswerFree ? "is available: " : "is ") + std::string(words);
  answer.evidence = "cache, " + from;
}

}  // namespace

std::string DefaultAnswerCachePath() {
  namespace fs = std::filesystem;
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = fs::path(home) / ".cache";
  } else {
    base = fs::temp_directory_path();
  }
  return (base / "kestrune" / "answers.sqlite").string();
}

AnswerCache::AnswerCache(const std::string& path, WallClock clock, Reporter report)
    : m_path(path), m_clock(std::move(clock)), m_report(std::move(report)) {
  if (!m_clock) m_clock = [] { return std::chrono::system_clock::now(); };
  std::lock_guard lock(m_lock);
  std::error_code ignored;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  int rc =
      sqlite3_open_v2(path.c_str(), &m_db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = ErrorText(m_db, rc);
    Disable(Text(Language::English, CheckdMessage::CacheCannotOpen, why),
            ServiceText(CheckdMessage::CacheCannotOpen, why));
    return;
  }
  // A lock held by someone else is waited for briefly, then the cache is
  // bypassed: queries must not hang on it.
  sqlite3_busy_timeout(m_db, 200);
  const char* setup[] = {
      "PRAGMA journal_mode=WAL",
      "PRAGMA synchronous=NORMAL",
      "CREATE TABLE IF NOT EXISTS answers ("
      " name TEXT PRIMARY KEY, code INTEGER NOT NULL, reason TEXT NOT NULL,"
      " source TEXT NOT NULL, expires INTEGER NOT NULL, evidence TEXT) WITHOUT ROWID",
  };
  for (const char* sql : setup) {
    Statement statement(m_db, sql);
    rc = statement.Ok() ? SQLITE_ROW : sqlite3_errcode(m_db);
    while (rc == SQLITE_ROW) rc = sqlite3_step(statement.Get());
    if (rc != SQLITE_DONE) {
      Disable(ErrorText(m_db, rc));
      return;
    }
    if (std::string_view(sql) == "PRAGMA journal_mode=WAL") {
      // The pragma answers with the mode in force; a file that cannot switch
      // (another connection holds it) keeps its old mode.
      Statement check(m_db, "PRAGMA journal_mode");
      if (!check.Ok() || sqlite3_step(check.Get()) != SQLITE_ROW ||
          std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(check.Get(), 0))) !=
              "wal") {
        Disable(Text(Language::English, CheckdMessage::CacheNoWal),
                ServiceText(CheckdMessage::CacheNoWal));
        return;
      }
    }
  }
  if (!AddEvidenceColumn()) return;
  Statement prune(m_db, "DELETE FROM answers WHERE expires <= ?");
  if (prune.Ok()) {
    sqlite3_bind_int64(prune.Get(), 1, Now());
    rc = sqlite3_step(prune.Get());
    if (rc != SQLITE_DONE) Disable(ErrorText(m_db, rc));
  }
}

bool AnswerCache::AddEvidenceColumn() {
  Statement columns(m_db, "PRAGMA table_info(answers)");
  if (!columns.Ok()) {
    Disable(ErrorText(m_db, sqlite3_errcode(m_db)));
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(columns.Get())) == SQLITE_ROW) {
    if (ColumnText(columns.Get(), 1) == "evidence") return true;
  }
  if (rc != SQLITE_DONE) {
    Disable(ErrorText(m_db, rc));
    return false;
  }
  // A file of an older version: its rows stay, with no evidence of their own.
  Statement alter(m_db, "ALTER TABLE answers ADD COLUMN evidence TEXT");
  rc = alter.Ok() ? sqlite3_step(alter.Get()) : sqlite3_errcode(m_db);
  if (rc != SQLITE_DONE) {
    Disable(ErrorText(m_db, rc));
    return false;
  }
  return true;
}

AnswerCache::~AnswerCache() {
  if (m_db != nullptr) sqlite3_close_v2(m_db);
}

std::int64_t AnswerCache::Now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(m_clock().time_since_epoch()).count();
}

void AnswerCache::Disable(const std::string& why, const std::string& told) {
  if (!m_problem.empty()) return;
  m_problem = why;
  if (m_db != nullptr) {
    sqlite3_close_v2(m_db);
    m_db = nullptr;
  }
  if (m_report) m_report(ServiceText(CheckdMessage::CacheOff, m_path, told.empty() ? why : told));
}

bool AnswerCache::Enabled() const {
  std::lock_guard lock(m_lock);
  return m_db != nullptr;
}

std::string AnswerCache::Problem() const {
  std::lock_guard lock(m_lock);
  return m_problem;
}

std::optional<SourceAnswer> AnswerCache::Get(std::string_view name) {
  std::lock_guard lock(m_lock);
  if (m_db == nullptr) return std::nullopt;
  Statement select(m_db,
                   "SELECT code, reason, source, expires, evidence FROM answers WHERE name = ?");
  if (!select.Ok()) {
    Disable(ErrorText(m_db, sqlite3_errcode(m_db)));
    return std::nullopt;
  }
  sqlite3_bind_text(select.Get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(select.Get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    Disable(ErrorText(m_db, rc));
    return std::nullopt;
  }
  if (rc == SQLITE_ROW) {
    const std::int64_t now = Now();
    if (const char* problem = RowProblem(select.Get(), now)) {
      sqlite3_reset(select.Get());
      Drop(name, problem);
    } else if (sqlite3_column_int64(select.Get(), 3) > now) {
      SourceAnswer answer;
      answer.code = static_cast<int>(sqlite3_column_int64(select.Get(), 0));
      answer.source = "cache";
      if (sqlite3_column_type(select.Get(), 4) == SQLITE_NULL) {
        ReadOlderRow(ColumnText(select.Get(), 1), ColumnText(select.Get(), 2), answer.code, answer);
      } else {
        answer.reason = std::string(ColumnText(select.Get(), 1));
        answer.evidence = "cache, " + std::string(ColumnText(select.Get(), 4));
      }
      ++m_figures.hits;
      return answer;
    }
  }
  ++m_figures.misses;
  return std::nullopt;
}

void AnswerCache::Drop(std::string_view name, const char* why) {
  Statement remove(m_db, "DELETE FROM answers WHERE name = ?");
  if (!remove.Ok()) {
    Disable(ErrorText(m_db, sqlite3_errcode(m_db)));
    return;
  }
  sqlite3_bind_text(remove.Get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(remove.Get());
  if (rc != SQLITE_DONE) {
    // A damaged row that cannot be deleted would be met again and again; a
    // file that will not take a delete is not one to keep answers in.
    Disable(ErrorText(m_db, rc));
    return;
  }
  if (++m_figures.dropped == 1 && m_report) {
    m_report(ServiceText(CheckdMessage::CacheDroppedRow, m_path, name, why));
  }
}

void AnswerCache::Put(std::string_view name, const SourceAnswer& answer) {
  std::chrono::seconds ttl;
  if (answer.code == kAnswerTaken) {
    ttl = kRegisteredTtl;
  } else if (answer.code == kAnswerFree) {
    ttl = kFreeTtl;
  } else {
    return;
  }
  if (!PlainText(answer.reason, kLongestReason) || !PlainText(answer.source, kLongestSource) ||
      (!answer.evidence.empty() && !PlainEvidence(answer.evidence))) {
    return;
  }
  std::lock_guard lock(m_lock);
  if (m_db == nullptr) return;
  Statement insert(m_db,
                   "INSERT OR REPLACE INTO answers (name, code, reason, source, expires, evidence)"
                   " VALUES (?, ?, ?, ?, ?, ?)");
  if (!insert.Ok()) {
    Disable(ErrorText(m_db, sqlite3_errcode(m_db)));
    return;
  }
  sqlite3_bind_text(insert.Get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(insert.Get(), 2, answer.code);
  sqlite3_bind_text(insert.Get(), 3, answer.reason.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert.Get(), 4, answer.source.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert.Get(), 5, Now() + ttl.count());
  // Never NULL: that marks the rows of older files. An answer without
  // evidence of its own names its source, as its reply does.
  const std::string& evidence = answer.evidence.empty() ? answer.source : answer.evidence;
  sqlite3_bind_text(insert.Get(), 6, evidence.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(insert.Get());
  if (rc != SQLITE_DONE) {
    Disable(ErrorText(m_db, rc));
    return;
  }
  ++m_figures.stored;
}

AnswerCache::Figures AnswerCache::GetFigures() {
  std::lock_guard lock(m_lock);
  Figures figures = m_figures;
  figures.file = m_path;
  figures.state = m_problem.empty() ? "on" : "off: " + m_problem;
  if (m_db != nullptr) {
    Statement count(m_db, "SELECT count(*) FROM answers");
    if (count.Ok() && sqlite3_step(count.Get()) == SQLITE_ROW) {
      figures.entries = static_cast<std::uint64_t>(sqlite3_column_int64(count.Get(), 0));
    }
  }
  return figures;
}

}  // namespace kestrune
