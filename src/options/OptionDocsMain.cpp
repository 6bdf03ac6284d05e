// SPDX-License-Identifier: GPL-3.0-or-later
// Writes what the build makes from the programs' option tables: a manual
// page from its template, and the bash and zsh completions.
//
//   kestrune-option-docs man PROGRAM TEMPLATE OUTPUT
//   kestrune-option-docs bash|zsh PROGRAM OUTPUT

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "checkd/CheckdOptionTable.h"
#include "cli/CliOptions.h"

namespace {

using kestrune::ProgramOptions;

const ProgramOptions& Program(std::string_view name) {
  if (name == "kestrune-cli") return kestrune::CliProgramOptions();
  if (name == "kestrune-checkd") return kestrune::CheckdProgramOptions();
  throw std::runtime_error("no option table for " + std::string(name));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + path);
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  try {
    if (kind == "man" && argc == 5) {
      WriteFile(argv[4], kestrune::FillManTemplate(Program(argv[2]), ReadFile(argv[3])));
    } else if (kind == "bash" && argc == 4) {
      WriteFile(argv[3], kestrune::BashCompletion(Program(argv[2])));
    } else if (kind == "zsh" && argc == 4) {
      WriteFile(argv[3], kestrune::ZshCompletion(Program(argv[2])));
    } else {
      std::cerr << "usage: kestrune-option-docs man PROGRAM TEMPLATE OUTPUT\n"
                   "       kestrune-option-docs bash|zsh PROGRAM OUTPUT\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "kestrune-option-docs: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
