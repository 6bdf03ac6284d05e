// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Writing a result list to a text file: the file's content, the proposed file
// name and the create-new write. Called on the window's thread (or the
// command line's); nothing here touches shared state.

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "search/ResultLists.h"

namespace kestrune {

// The file content in code page 936: one line per row, name + "." + domain
// type + ten blanks + the name's length in bytes + "\r\n". No rows give "".
std::string FormatSavedList(const std::vector<ResultRow>& rows);
// The saved-list bytes of one list as it stands now: the row count is taken
// once, so rows recorded meanwhile are left out.
std::string FormatSavedList(const ResultLists& lists, ListId list);

// UTF-8 "<year>年<month>月<day>日 周<weekday>" without leading zeros; weekday
// 0 is Sunday.
std::string FormatSaveDate(const std::tm& localTime);

// "未注册域名列表 (" or "已注册域名列表 (".
std::string SaveNameStem(ListId list);

// The proposed file name (UTF-8, no folder): stem + date + ") 查询结果.txt".
std::string DefaultSaveFileName(ListId list, const std::tm& localTime);

struct SaveOutcome {
  bool ok = false;
  std::string message;  // UTF-8, in the process's language; empty on success
};

// Creates a new file at path and writes bytes to it. An existing file is never
// opened, changed or replaced. When a write fails the partial file is removed.
SaveOutcome WriteNewFile(const std::string& path, std::string_view bytes);

}  // namespace kestrune
