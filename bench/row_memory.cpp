// SPDX-License-Identifier: GPL-3.0-or-later
// Memory per recorded row: records a number of rows of a typical search
// (five-letter names with the types com and cn, each with the service's
// words about it) into the result lists and reports the heap growth per row.
// The words are those of a demo, zone or DNS answer, the same for every row
// but the name; with "unique", each row's are its own, as a registry's
// answer with dates is.
//
//   row_memory [rows [unique]]      (default 1000000)

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "search/ResultLists.h"

namespace {

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const bool unique = argc > 2 && std::string(argv[2]) == "unique";
  const std::size_t before = HeapInUse();
  {
    kestrune::ResultLists lists;
    std::string name = "aaaaa";
    for (long i = 0; i < rows; ++i) {
      long n = i / 2;
      for (int p = 4; p >= 0; --p, n /= 26) name[p] = static_cast<char>('a' + n % 26);
      const char* type = i % 2 ? "cn" : "com";
      const int result = i % 3 ? 1 : 2;
      std::string evidence =
          name + "." + type +
          (result == 1 ? " is available (demo data)" : " is registered (demo data)");
      if (unique) {
        evidence = name + "." + type + " is registered (rdap rdap.example; registrar Example " +
                   std::to_string(i) + "; created 1996-05-12; expires 2027-05-11)";
      }
      lists.Record(name, type, result, evidence);
    }
    const std::size_t after = HeapInUse();
    std::printf("| rows | heap growth (bytes) | bytes per row |\n|---|---|---|\n");
    std::printf("| %ld | %zu | %.1f |\n", rows, after - before,
                static_cast<double>(after - before) / static_cast<double>(rows));
  }
  return 0;
}
