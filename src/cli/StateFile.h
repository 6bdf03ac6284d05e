// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The command line's checkpoint (--state FILE): the lossless resume count of
// a search and a fingerprint of the options and input that define its
// candidates, so that a file is never applied to another search.
//
// The file is three lines of text:
//   kestrune-cli state
//   search <16 hex digits>
//   resume <count>
// It is replaced atomically (written beside it, then renamed), so a crash
// leaves the old or the new figure, never a torn one.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace kestrune {

class StateFile {
 public:
  StateFile(std::string path, std::uint64_t fingerprint);

  const std::string& Path() const { return m_path; }

  // The resume count kept in the file; nullopt when there is no file. False
  // with the reason in *error when the file cannot be read, is not a state
  // file, or belongs to another search.
  bool Read(std::optional<std::int64_t>& resume, std::string* error) const;

  // Replaces the file's count. Any thread; calls are serialised. False with
  // the reason in *error.
  bool Write(std::int64_t resume, std::string* error);

  // Whether Write can replace the file: makes the file it would write beside
  // it and removes it again. False with the reason in *error (a folder that
  // is missing or cannot be written).
  bool CheckWritable(std::string* error) const;

  // Removes the file (the search finished). False with the reason.
  bool Remove(std::string* error);

 private:
  // The file Write writes before it renames it over the state file.
  std::string TemporaryPath() const;

  const std::string m_path;
  const std::uint64_t m_fingerprint;
  std::mutex m_lock;
};

// FNV-1a over the pieces, each preceded by its length so that no two
// different lists give the same input.
class Fingerprint {
 public:
  Fingerprint& Add(const std::string& piece);
  std::uint64_t Value() const { return m_value; }

 private:
  void Mix(const void* data, std::size_t size);
  std::uint64_t m_value = 0xcbf29ce484222325ULL;
};

}  // namespace kestrune
