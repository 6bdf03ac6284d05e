// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The process's message language for the life of a test, then the one it had
// before. Tests that assert the service's English texts set it: those texts
// follow the process's language, which starts as Chinese.

#include "platform/Language.h"

namespace kestrune::test {

class ScopedMessageLanguage {
 public:
  explicit ScopedMessageLanguage(Language language) : m_before(MessageLanguage()) {
    SetMessageLanguage(language);
  }
  ~ScopedMessageLanguage() { SetMessageLanguage(m_before); }
  ScopedMessageLanguage(const ScopedMessageLanguage&) = delete;
  ScopedMessageLanguage& operator=(const ScopedMessageLanguage&) = delete;

 private:
  Language m_before;
};

}  // namespace kestrune::test
