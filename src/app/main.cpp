// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CKestruneApp.h"

int main(int argc, char** argv) {
  return kestrune::WindowMain(argc, argv);
}
