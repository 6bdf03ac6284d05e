// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one way a search reaches "the window": the Qt window, the command line
// and the tests' recording fake each implement it.
//
// Jobs call every member from their own threads; Start and Stop call them on
// the window's thread. An implementation carries the calls out wherever its
// widgets live. FieldText and Selection return the live value at the moment of
// the call; ShowMessage called by a job returns once the user has dismissed
// the message (on the window's thread it may only queue it). An
// implementation may outlive its window: then every call returns at once.

#include <cstdint>
#include <string>
#include <vector>

#include "check/HttpExchange.h"

namespace kestrune {

enum class Field {
  Prefix,         // "名称前缀"
  Suffix,         // "名称后缀"
  DomainTypes,    // "域名类型"
  ThreadCount,    // "线程数:"
  NameLength,     // "位数"
  RepeatCount,    // "重复"
  ResumeCount,    // "继续上次执行,上次的执行数:"
  SingleName,     // the name of a single-name search
  CustomCharset,  // the custom character definition (live editor text)
  WordList,       // the word-list editor's text
  SyllableText,   // the pinyin editor's text
};

enum class Choice {
  // 0 sequential, 1 word list, 2 single name, 3 pinyin; the command line's
  // own: 4 pattern, 5 a list of full names
  SearchMode,
  CharacterType,  // 0 letters, 1 digits, 2 letters and digits, 3 custom
  SyllableCount,  // 0..4 for one to five syllables
};

enum class MessageStyle {
  // Over the main window, the application's name as caption, warning icon.
  WindowWarning,
  // No owner window, empty caption, plain OK box.
  Plain,
};

struct Message {
  std::string text;  // UTF-8, in the process's language (platform/Messages.h)
  MessageStyle style = MessageStyle::WindowWarning;
};

// The check service as a search finds it: unreachable, so its checks wait for
// it, or answering again after that.
struct ServiceState {
  std::string host;  // the service's address as set, e.g. "127.0.0.1:8210"
  bool reachable = true;
  ConnectCause cause = ConnectCause::Other;  // why not, while unreachable
};

class MainWindow {
 public:
  virtual ~MainWindow() = default;

  virtual std::string FieldText(Field field) = 0;  // UTF-8
  // Every text of the prefix or suffix field, UTF-8, in order: the command
  // line takes several of each and checks every combination. A window with
  // one of each gives its field's text alone.
  virtual std::vector<std::string> FieldTexts(Field field) { return {FieldText(field)}; }
  virtual int Selection(Choice choice) = 0;

  // Progress counters, in fully qualified names (candidates x domain types).
  // The total is the whole search's, whatever its start.
  virtual void SetTotal(std::int64_t total) = 0;
  // The figure to resume from: the checks of the candidates from the first
  // on whose rows are all recorded. Copied into the resume field, it skips
  // no name.
  virtual void SetDone(std::int64_t done) = 0;
  // How many checks of the search have been answered so far (their rows may
  // still wait for the candidate's other types). Optional.
  virtual void SetAnswered(std::int64_t /*answered*/) {}

  virtual void SetStartEnabled(bool enabled) = 0;
  virtual void SetStopEnabled(bool enabled) = 0;

  virtual void ShowMessage(const Message& message) = 0;

  // Tells the user, once a search, that its checks wait because the service
  // answered "busy" (212), in the service's words (8-bit). Optional.
  virtual void ShowServiceBusy(const std::string& /*said*/) {}

  // Tells the user, without waiting for them, that the search's checks wait
  // for a check service they cannot reach, or that it answers again. Called
  // by a worker once per change, never for a stopped run.
  virtual void ShowServiceState(const ServiceState& state) = 0;
};

}  // namespace kestrune
