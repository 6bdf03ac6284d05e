// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ctime>

namespace kestrune::test {

// A local date at noon, as the clock would hand it out; weekday 0 is Sunday.
inline std::tm LocalDate(int year, int month, int day, int weekday) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_wday = weekday;
  tm.tm_hour = 12;
  return tm;
}

}  // namespace kestrune::test
