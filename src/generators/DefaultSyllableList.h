// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace kestrune {

// The syllable list the pinyin editor holds at start-up: 410 distinct pinyin
// syllables, lower case, joined by "," with no blanks or line breaks ("v"
// stands for u-umlaut). The order is the order of candidates; it is
// alphabetical except that den precedes dei, lv precedes luan, lve precedes
// lun, nv precedes nuan, and nve and nuo precede nun.
extern const char* const DefaultSyllableList;

}  // namespace kestrune
