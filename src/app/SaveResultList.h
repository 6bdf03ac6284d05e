// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Saving one result list to a new text file from the window: the rows are
// taken when the button is pressed, the user confirms a name in a save dialog
// that does not block the window, and the file is created new (an existing
// file is never touched). Window's thread only.

#include <QString>
#include <ctime>
#include <functional>

#include "search/ResultLists.h"

class QFileDialog;
class QWidget;

namespace kestrune {

// The local date and time used in the proposed file name; replaceable in tests.
using LocalClock = std::function<std::tm()>;
std::tm CurrentLocalTime();

// The file name proposed for a list saved on that date, in the window's
// language: "未注册域名列表 (2024年5月5日 周0) 查询结果.txt" in Chinese,
// "Free names 2024-05-05.txt" in English.
QString ProposedFileName(ListId list, const std::tm& date);

// Takes the rows the list holds now, proposes current directory + "/" + the
// default name for the clock's date, and opens a non-modal save dialog owned
// by parent (deleted when it closes). On accept the bytes are written to a
// new file; a failure is shown in a plain box without owner. Returns the
// dialog, already shown.
QFileDialog* SaveResultList(const ResultLists& lists, ListId list, const LocalClock& clock,
                            QWidget* parent);

}  // namespace kestrune
