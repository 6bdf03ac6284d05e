// SPDX-License-Identifier: GPL-3.0-or-later
#include "checkd/server/CheckServer.h"
#include "platform/Language.h"

int main(int argc, char** argv) {
  // --help, usage errors, the start-up lines and the log speak the locale's
  // language, as kestrune-cli does; the replies and /status.json do not
  // depend on it.
  kestrune::SetMessageLanguage(kestrune::LanguageFromEnvironment());
  return kestrune::CheckdMain(argc, argv);
}
