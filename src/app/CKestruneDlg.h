// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The main window: search settings, Start and Stop, the progress counters,
// the two result lists, the buttons of the three editors and of saving, and
// the web panel along the top. A fixed-size dialog laid out in dialog units.
//
// The window owns the search session; the session shares the core's result
// lists and the adapter through which job threads reach the window with
// those threads. The program never destroys the window (the process ends
// while searches may still run). When it is destroyed, it detaches the
// adapter and asks the search to stop, without waiting: threads still
// running finish with the lists and a detached adapter, which they keep
// alive themselves.

#include <QDialog>
#include <QString>
#include <memory>

#include "app/SaveResultList.h"
#include "platform/ServiceSettings.h"
#include "search/MainWindow.h"
#include "search/ResultLists.h"

class QCloseEvent;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTabBar;
class QTimer;

namespace kestrune {

class CExplorer1;
class DialogUnits;
class Cpage1;
class CPage2;
class CPage3;
class QtWindowAdapter;
class ResultListView;
class ResultTableModel;
class SearchSession;
struct SavedEditorTexts;

inline constexpr const char* kWindowCaption = "Kestrune1.0beta   https://kestrune.example/forum";

class CKestruneDlg : public QDialog {
  Q_OBJECT
 public:
  // texts must outlive the window (the editors keep their confirmed text there).
  explicit CKestruneDlg(SavedEditorTexts& texts,
                        const ServiceSettings& services = LoadServiceSettings(),
                        QWidget* parent = nullptr);
  ~CKestruneDlg() override;

  SearchSession& Session() { return *m_session; }
  QtWindowAdapter& Adapter() { return *m_adapter; }
  const ResultLists& Lists() const { return m_lists; }
  ResultTableModel* Model(ListId list) const;
  Cpage1* Page1() const { return m_page1; }
  CPage2* Page2() const { return m_page2; }
  CPage3* Page3() const { return m_page3; }
  CExplorer1* WebPanel() const { return m_webPanel; }

  // The clock whose date goes into the proposed file names of saved lists.
  void SetClock(LocalClock clock) { m_clock = std::move(clock); }

  // Enter and Escape do nothing; only the close request ends the window.
  void accept() override {}
  void reject() override {}

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void CreateStatusLines(const DialogUnits& units);
  void SetTabOrder();
  void SetInitialStates();
  void Initialise(const ServiceSettings& services);
  void Connect();

  void OnSearchModeChanged(int mode);
  void OnCharacterTypeChanged(int type);
  void OnTabChanged(int tab);
  void OnSpinArrow(QScrollBar* arrows, QLineEdit* field, int action);
  void OnStart();
  void OnStop();
  void RefreshLists();
  void ShowFailedCount();
  void ShowServiceState(const ServiceState& state);
  void ShowSettingsProblem();

  QString FieldText(Field field) const;
  int Selection(Choice choice) const;

  SavedEditorTexts& m_texts;
  std::shared_ptr<ResultLists> m_sharedLists = std::make_shared<ResultLists>();
  ResultLists& m_lists = *m_sharedLists;
  LocalClock m_clock = CurrentLocalTime;
  // The settings that cannot be used, as the message shows them; empty when
  // all are valid. With an invalid check service address or time limit
  // nothing is searched.
  QString m_settingsProblem;
  bool m_searchSettingsValid = true;

  // Controls, named by their template numbers; owned by the window.
  QPushButton* m_ok = nullptr;              // 1, hidden
  QLineEdit* m_prefix = nullptr;            // 1000
  CExplorer1* m_webPanel = nullptr;         // 1003
  QLineEdit* m_suffix = nullptr;            // 1002
  QLineEdit* m_domainTypes = nullptr;       // 1004
  QComboBox* m_searchMode = nullptr;        // 1008
  QComboBox* m_charType = nullptr;          // 1009
  QLabel* m_charTypeLabel = nullptr;        // 1028
  QLineEdit* m_length = nullptr;            // 1011
  QLabel* m_lengthLabel = nullptr;          // 1029
  QScrollBar* m_lengthArrows = nullptr;     // 1012
  QLineEdit* m_repeat = nullptr;            // 1013
  QScrollBar* m_repeatArrows = nullptr;     // 1014
  QLabel* m_repeatLabel = nullptr;          // 1030
  QPushButton* m_start = nullptr;           // 1015
  QLineEdit* m_threads = nullptr;           // 1018
  ResultListView* m_freeView = nullptr;     // 1007
  ResultListView* m_takenView = nullptr;    // 1016
  QPushButton* m_stop = nullptr;            // 1020
  QLabel* m_total = nullptr;                // 1022
  QLabel* m_done = nullptr;                 // 1023
  QLabel* m_failed = nullptr;               // ours: failed checks, under 1023
  QLabel* m_serviceState = nullptr;         // ours: the service waited for, beside 1020
  bool m_serviceWaiting = false;            // m_serviceState says the checks wait
  QPushButton* m_charsetButton = nullptr;   // 1025
  QLineEdit* m_singleName = nullptr;        // 1032
  QPushButton* m_wordListButton = nullptr;  // 1026
  QPushButton* m_cancel = nullptr;          // 2, hidden
  QPushButton* m_saveFree = nullptr;        // 1027
  QPushButton* m_saveTaken = nullptr;       // 1035
  QTabBar* m_tabs = nullptr;                // 1019, never shown
  QLineEdit* m_resume = nullptr;            // 1037
  QComboBox* m_syllableCount = nullptr;     // 1038
  QPushButton* m_pinyinButton = nullptr;    // 1039

  Cpage1* m_page1 = nullptr;
  CPage2* m_page2 = nullptr;
  CPage3* m_page3 = nullptr;
  ResultTableModel* m_freeModel = nullptr;
  ResultTableModel* m_takenModel = nullptr;
  QTimer* m_refreshTimer = nullptr;
  std::shared_ptr<QtWindowAdapter> m_adapter;
  std::unique_ptr<SearchSession> m_session;
};

}  // namespace kestrune
