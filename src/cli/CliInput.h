// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The files kestrune-cli reads its words, syllables and names from.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace kestrune {

// Input files larger than this are refused: a word list of that size is a
// mistake (or /dev/zero), and reading it would only fill the memory.
inline constexpr std::size_t kMaxInputBytes = std::size_t{256} << 20;

// Reads a whole input file ("-": the input stream). False with "cannot read
// PATH: reason" in error: a directory, a read error (/proc/self/mem), a file
// over the size limit.
bool ReadInput(const std::string& path, std::istream& in, std::string& text, std::string& error);

// Line breaks of a file, LF or CR LF, become the editor's CR LF; a final line
// break does not add an empty line.
std::string EditorText(const std::string& file);

// The lines of a list file (words, prefixes, suffixes) that hold an entry:
// blank lines (nothing but blanks and tabs) and comments (a "#" first after
// any blanks) are left out and counted in *skipped. LF or CR LF ends a line.
std::vector<std::string> ListLines(const std::string& file, std::int64_t* skipped);

}  // namespace kestrune
