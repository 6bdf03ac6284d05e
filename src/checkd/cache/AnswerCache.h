// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The persistent answer cache of the registries' answers: an SQLite file in
// WAL mode. Registered and reserved answers are kept 24 hours, free answers
// 10 minutes, anything unknown is never kept. AnswerChain asks it before the
// registries and keeps what they answer. A file that cannot be opened, is
// corrupt or stays locked is reported once and the cache steps aside: the
// service answers without it rather than failing queries.
//
// Each row keeps the answer's evidence (the registrar, dates and status a
// registry gave); read back, its source item says "cache" first ("cache,
// rdap rdap.example; registrar …"). Files written before the evidence was
// kept gain its column when opened; their rows read back with the source
// their reason named.
//
// Nothing read back is taken on trust: the file may have been written by
// anything (another program, a hand, a failing disk) and SQLite keeps any
// type in any column. A row that is not exactly what Put writes is deleted,
// counted (the first one reported) and treated as a miss, so the source is
// asked again.
//
// Thread-safe: one connection behind a mutex (each use is a single indexed
// row read or write).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "checkd/sources/Source.h"

struct sqlite3;

namespace kestrune {

class AnswerCache {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  using Reporter = std::function<void(const std::string& message)>;

  static constexpr std::chrono::seconds kRegisteredTtl{24 * 3600};
  static constexpr std::chrono::seconds kFreeTtl{600};
  // How far a row's expiry may lie beyond its answer's time to live before
  // the row counts as damaged: room for the wall clock being set back a
  // little between runs.
  static constexpr std::chrono::seconds kClockSlack{300};
  // The longest reason and source text kept.
  static constexpr std::size_t kLongestReason = 512;
  static constexpr std::size_t kLongestSource = 64;
  static constexpr std::size_t kLongestEvidence = 1024;

  // Opens (creating the file and its folder when missing). A failure is
  // reported and leaves the cache off; Enabled() tells.
  AnswerCache(const std::string& path, WallClock clock = {}, Reporter report = {});
  ~AnswerCache();
  AnswerCache(const AnswerCache&) = delete;
  AnswerCache& operator=(const AnswerCache&) = delete;

  bool Enabled() const;
  // Why the cache is off ("" while on).
  std::string Problem() const;
  const std::string& Path() const { return m_path; }

  // A kept, unexpired, sound answer for a normalised name.
  std::optional<SourceAnswer> Get(std::string_view name);
  // Keeps 210 and 211 answers whose reason, source and evidence are short
  // plain text (what Get accepts back); anything else is ignored.
  void Put(std::string_view name, const SourceAnswer& answer);

  // The file, whether the cache is on, and its counts.
  using Figures = AnswerCacheFigures;
  Figures GetFigures();

 private:
  // Turns the cache off; m_lock held. why is kept in English, as
  // /status.json shows it; told is the same in the process's language for
  // the log ("" when it reads the same, as SQLite's own texts do).
  void Disable(const std::string& why, const std::string& told = {});
  // Gives a file of an older version the evidence column; false (and the
  // cache off) when it cannot. m_lock held.
  bool AddEvidenceColumn();
  // Deletes a damaged row and counts it; m_lock held.
  void Drop(std::string_view name, const char* why);
  std::int64_t Now() const;

  std::string m_path;
  WallClock m_clock;
  Reporter m_report;
  mutable std::mutex m_lock;
  sqlite3* m_db = nullptr;
  std::string m_problem;
  Figures m_figures;
};

// The default file: $XDG_CACHE_HOME/kestrune/answers.sqlite, or
// ~/.cache/kestrune/answers.sqlite.
std::string DefaultAnswerCachePath();

}  // namespace kestrune
