// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CKestruneDlg.h"

#include <QAbstractSlider>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStringList>
#include <QTabBar>
#include <QTimer>
#include <limits>

#include "app/CExplorer1.h"
#include "app/DialogUnits.h"
#include "app/Editors.h"
#include "app/QtWindowAdapter.h"
#include "app/ResultListView.h"
#include "app/ResultTableModel.h"
#include "generators/DefaultSyllableList.h"
#include "generators/Jobs.h"
#include "platform/CodePage.h"
#include "platform/Language.h"
#include "search/SearchSession.h"

// The icon lives in the resources of a static library, which the linker
// only keeps when something refers to them; Q_INIT_RESOURCE must be called
// outside any namespace.
static void LoadAppResources() {
  Q_INIT_RESOURCE(kestrune);
}

namespace kestrune {

namespace {

// Template positions and sizes, in dialog units.
struct Box {
  int x, y, width, height;
};

QString ControlName(int number) {
  return QStringLiteral("c%1").arg(number);
}

// Windows draws the first control of a template on top of later ones; Qt the
// other way round. Lowering each new control keeps the template's stacking.
template <typename T>
T* Put(T* widget, const DialogUnits& units, Box box, int number = 0) {
  units.Place(widget, box.x, box.y, box.width, box.height);
  if (number != 0) widget->setObjectName(ControlName(number));
  widget->lower();
  return widget;
}

// A label's line is centred on its box: the boxes are drawn for the height of
// the glyphs (see DialogUnits), a little less than the font's line height.
QLabel* Static(QWidget* parent, const DialogUnits& units, const QString& text, Box box,
               int number = 0, Qt::Alignment align = Qt::AlignLeft) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(align | Qt::AlignVCenter);
  return Put(label, units, box, number);
}

QString WithoutColon(QString text) {
  while (text.endsWith(QLatin1Char(':')) || text.endsWith(QChar(0xFF1A))) text.chop(1);
  return text;
}

QPushButton* Button(QWidget* parent, const DialogUnits& units, const QString& text, Box box,
                    int number) {
  auto* button = new QPushButton(text, parent);
  button->setAutoDefault(false);
  return Put(button, units, box, number);
}

QLineEdit* Edit(QWidget* parent, const DialogUnits& units, Box box, int number) {
  return Put(new QLineEdit(parent), units, box, number);
}

QComboBox* DropDown(QWidget* parent, const DialogUnits& units, Box box, int number) {
  auto* combo = new QComboBox(parent);
  combo->setEditable(false);
  return Put(combo, units, box, number);
}

// Two arrows beside a number field. The bar has a range only so that Qt lets
// its arrows be clicked; its position never changes (see OnSpinArrow).
QScrollBar* SpinArrows(QWidget* parent, const DialogUnits& units, Box box, int number) {
  auto* bar = new QScrollBar(Qt::Vertical, parent);
  bar->setRange(-1, 1);
  bar->setValue(0);
  bar->setPageStep(1);
  return Put(bar, units, box, number);
}

ResultListView* ResultView(QWidget* parent, const DialogUnits& units, Box box, int number) {
  auto* view = new ResultListView(parent);
  // Tab moves on to the next control instead of from cell to cell.
  view->setTabKeyNavigation(false);
  return Put(view, units, box, number);
}

}  // namespace

CKestruneDlg::CKestruneDlg(SavedEditorTexts& texts, const ServiceSettings& services,
                           QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_texts(texts) {
  CreateControls();
  Initialise(services);
  Connect();
}

CKestruneDlg::~CKestruneDlg() {
  // Jobs waiting for a field or a message are released with empty answers,
  // and nothing reaches the controls from here on.
  m_adapter->Detach();
  m_session.reset();
}

void CKestruneDlg::CreateControls() {
  setFont(DialogFont(font(), 9));
  const DialogUnits units(font());
  setFixedSize(units.X(542), units.Y(372));
  setWindowTitle(QString::fromUtf8(kWindowCaption));
  LoadAppResources();
  setWindowIcon(QIcon(QStringLiteral(":/kestrune/kestrune.png")));

  // In template order, which is also the tab order.
  m_ok = Button(this, units, tr("确定"), {288, 352, 50, 14}, 1);
  Static(this, units, tr("域名："), {18, 100, 22, 14}, 0, Qt::AlignRight);
  m_prefix = Edit(this, units, {42, 99, 69, 14}, 1000);
  m_webPanel = Put(new CExplorer1(this), units, {6, 7, 529, 73}, 1003);
  QLabel* prefixLabel = Static(this, units, tr("名称前缀"), {45, 87, 28, 8});
  QLabel* modeLabel = Static(this, units, tr("搜索方式"), {124, 87, 28, 8});
  QLabel* suffixLabel = Static(this, units, tr("名称后缀"), {379, 86, 28, 8});
  m_suffix = Edit(this, units, {378, 99, 69, 14}, 1002);
  QLabel* typesLabel = Static(this, units, tr("域名类型"), {462, 87, 28, 8});
  m_domainTypes = Edit(this, units, {461, 99, 69, 14}, 1004);
  // The character-type list and its label start 13 units further left than
  // drawn (the search-mode list gives up that room): at 46 units "英文数字混合"
  // and the style's arrow do not fit side by side.
  m_searchMode = DropDown(this, units, {122, 99, 82, 16}, 1008);
  m_charType = DropDown(this, units, {214, 99, 59, 15}, 1009);
  m_charTypeLabel = Static(this, units, tr("包含字符类型"), {213, 87, 42, 8}, 1028);
  m_length = Edit(this, units, {280, 99, 30, 14}, 1011);
  m_lengthLabel = Static(this, units, tr("位数"), {281, 87, 15, 8}, 1029);
  m_lengthArrows = SpinArrows(this, units, {313, 99, 9, 14}, 1012);
  m_repeat = Edit(this, units, {325, 99, 30, 14}, 1013);
  m_repeatArrows = SpinArrows(this, units, {355, 99, 9, 14}, 1014);
  m_repeatLabel = Static(this, units, tr("重复"), {326, 87, 15, 8}, 1030);
  m_start = Button(this, units, tr("开始搜索"), {32, 145, 52, 16}, 1015);
  m_threads = Edit(this, units, {489, 120, 41, 12}, 1018);
  m_freeView = ResultView(this, units, {18, 188, 245, 154}, 1007);
  m_takenView = ResultView(this, units, {290, 188, 245, 154}, 1016);
  m_stop = Button(this, units, tr("停止搜索"), {103, 145, 52, 16}, 1020);
  Static(this, units, tr("总共:"), {37, 122, 17, 8});
  Static(this, units, tr("已经执行:"), {120, 124, 31, 8});
  QLabel* threadsLabel = Static(this, units, tr("线程数:"), {461, 122, 24, 8});
  m_total = Static(this, units, QString(), {59, 122, 49, 8}, 1022);
  m_done = Static(this, units, QString(), {157, 124, 49, 8}, 1023);
  m_charsetButton = Button(this, units, tr("字符列表"), {231, 114, 32, 14}, 1025);
  m_singleName = Edit(this, units, {226, 97, 139, 14}, 1032);
  m_wordListButton = Button(this, units, tr("编辑查询单词列表"), {227, 97, 94, 14}, 1026);
  m_cancel = Button(this, units, tr("取消"), {355, 352, 50, 14}, 2);
  m_saveFree = Button(this, units, tr("保存未注册域名列表"), {169, 346, 86, 16}, 1027);
  m_saveTaken = Button(this, units, tr("保存已注册域名列表"), {442, 346, 86, 16}, 1035);
  QLabel* freeLabel = Static(this, units, tr("未被注册域名列表："), {20, 174, 63, 8});
  QLabel* takenLabel = Static(this, units, tr("已被注册域名列表："), {290, 176, 63, 8});
  m_tabs = Put(new QTabBar(this), units, {203, 135, 219, 29}, 1019);
  m_resume = Edit(this, units, {407, 120, 41, 12}, 1037);
  QLabel* resumeLabel = Static(this, units, tr("继续上次执行,上次的执行数:"), {314, 122, 88, 8});
  m_syllableCount = DropDown(this, units, {294, 98, 72, 12}, 1038);
  m_pinyinButton = Button(this, units, tr("编辑拼音列表"), {227, 97, 58, 14}, 1039);
  CreateStatusLines(units);
  SetTabOrder();

  // Fields, lists and arrows carry their label's text as their accessible name.
  const std::pair<QWidget*, QLabel*> labelled[] = {
      {m_prefix, prefixLabel},         {m_searchMode, modeLabel},
      {m_suffix, suffixLabel},         {m_domainTypes, typesLabel},
      {m_charType, m_charTypeLabel},   {m_length, m_lengthLabel},
      {m_lengthArrows, m_lengthLabel}, {m_repeat, m_repeatLabel},
      {m_repeatArrows, m_repeatLabel}, {m_threads, threadsLabel},
      {m_freeView, freeLabel},         {m_takenView, takenLabel},
      {m_resume, resumeLabel}};
  for (const auto& [control, label] : labelled) {
    control->setAccessibleName(WithoutColon(label->text()));
    if (qobject_cast<QScrollBar*>(control) == nullptr) label->setBuddy(control);
  }

  SetInitialStates();
}

void CKestruneDlg::CreateStatusLines(const DialogUnits& units) {
  // Not in the template: the count of failed checks, in the free row under
  // the done counter (the tab bar there is never shown).
  m_failed = Static(this, units, QString(), {120, 134, 100, 8});
  m_failed->setObjectName(QStringLiteral("failedChecks"));
  m_failed->setStyleSheet(QStringLiteral("color: #b01e1e;"));
  m_failed->setToolTip(tr("这些域名没有检查成功,列在已被注册域名列表中并以红色标出"));
  // Not in the template either: what the checks wait for while the check
  // service cannot be reached, and that it answers again, right of Stop (the
  // never shown tab bar's place). Two lines, for a long address.
  m_serviceState = Static(this, units, QString(), {165, 145, 370, 17});
  m_serviceState->setObjectName(QStringLiteral("serviceState"));
  m_serviceState->setWordWrap(true);
}

void CKestruneDlg::SetTabOrder() {
  QWidget* const tabOrder[] = {
      m_ok,           m_prefix,        m_webPanel,   m_suffix,         m_domainTypes,
      m_searchMode,   m_charType,      m_length,     m_lengthArrows,   m_repeat,
      m_repeatArrows, m_start,         m_threads,    m_freeView,       m_takenView,
      m_stop,         m_charsetButton, m_singleName, m_wordListButton, m_cancel,
      m_saveFree,     m_saveTaken,     m_tabs,       m_resume,         m_syllableCount,
      m_pinyinButton};
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void CKestruneDlg::SetInitialStates() {
  m_ok->setDefault(true);
  for (QWidget* hidden : std::initializer_list<QWidget*>{
           m_ok, m_cancel, m_charsetButton, m_wordListButton, m_singleName, m_tabs, m_syllableCount,
           m_pinyinButton, m_failed, m_serviceState}) {
    hidden->hide();
  }
  m_stop->setEnabled(false);
  m_threads->setAlignment(Qt::AlignCenter);
  // Digits only when typed; text set by the arrows (a negative number) may
  // still hold a sign.
  for (QLineEdit* field : {m_length, m_repeat}) {
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
  }
}

void CKestruneDlg::Initialise(const ServiceSettings& services) {
  // The editors are made hidden and only ever shown; their windows end with
  // this one, their confirmed texts live on in m_texts.
  m_page1 = new Cpage1(m_texts.charset, this);
  m_page2 = new CPage2(m_texts.wordList, this);
  m_page3 = new CPage3(m_texts.syllables, this);

  m_tabs->insertTab(0, tr("还没有被注册的域名列表"));
  m_tabs->insertTab(0, tr("已经被注册的域名列表"));

  m_freeModel = new ResultTableModel(m_lists, ListId::Unregistered, this);
  m_takenModel = new ResultTableModel(m_lists, ListId::Registered, this);
  for (ResultListView* view : {m_freeView, m_takenView}) {
    view->setModel(view == m_freeView ? m_freeModel : m_takenModel);
    QHeaderView* header = view->horizontalHeader();
    header->resizeSection(0, 200);
    header->resizeSection(1, 100);
    header->resizeSection(2, 70);
  }

  WindowControls controls;
  controls.fieldText = [this](Field field) { return FieldText(field); };
  controls.selection = [this](Choice choice) { return Selection(choice); };
  controls.total = m_total;
  controls.done = m_done;
  controls.start = m_start;
  controls.stop = m_stop;
  controls.window = this;
  controls.searchEnded = [this] {
    RefreshLists();
    // The search is over: nothing waits for the service any more.
    if (m_serviceWaiting) m_serviceState->hide();
  };
  controls.serviceState = [this](const ServiceState& state) { ShowServiceState(state); };
  m_adapter = std::make_shared<QtWindowAdapter>(std::move(controls), this);
  m_session = std::make_unique<SearchSession>(m_adapter, m_sharedLists,
                                              CheckConfigFromSettings(services), DefaultJobTable());

  m_searchMode->addItems(
      {tr("顺序方式生成"), tr("单词列表方式"), tr("单个域名查询"), tr("拼音遍历查询")});
  m_searchMode->setCurrentIndex(0);
  m_charType->addItems({tr("纯英文字符"), tr("纯数字字符"), tr("英文数字混合"), tr("自定义字符")});
  m_charType->setCurrentIndex(0);
  m_syllableCount->addItems(
      {tr("所有单拼"), tr("所有双拼"), tr("所有三拼"), tr("所有四拼"), tr("所有五拼")});
  m_syllableCount->setCurrentIndex(0);
  // Without a label of their own, named after the search mode that shows them.
  m_singleName->setAccessibleName(m_searchMode->itemText(2));
  m_syllableCount->setAccessibleName(m_searchMode->itemText(3));

  m_page3->SetText(QString::fromUtf8(DefaultSyllableList));

  m_resume->setText(QStringLiteral("0"));
  m_repeat->setText(QStringLiteral("0"));
  m_length->setText(QStringLiteral("5"));
  m_threads->setText(QStringLiteral("5"));
  m_domainTypes->setText(QStringLiteral("com,cn"));

  m_tabs->setCurrentIndex(0);

  // An address that is not a valid host[:port] is never used: its port would
  // be read modulo 65536 and reach another service. Nor is a time limit that
  // is not a number of milliseconds: the window searches with no setting it
  // cannot use, where the default would silently stand in for what the user
  // wrote. A bad web panel address only leaves the panel empty.
  m_searchSettingsValid = true;
  QStringList faults;
  for (const SettingFault& fault : services.faults) {
    if (fault.key != SettingKey::WebPanelHost) m_searchSettingsValid = false;
    faults.append(QString::fromStdString(SettingFaultText(fault, MessageLanguage())));
  }
  if (ServiceHostProblem(services.webPanelHost).empty()) {
    m_webPanel->Navigate(QStringLiteral("http://") + QString::fromStdString(services.webPanelHost) +
                         QStringLiteral("/ad/reg.php"));
  }
  if (!faults.isEmpty()) {
    m_settingsProblem =
        tr("设置无效,请改正后重新打开窗口:\n%1\n\n设置文件: %2")
            .arg(faults.join(QLatin1Char('\n')), QString::fromStdString(services.file));
    // Over the window, once it is shown.
    QTimer::singleShot(0, this, &CKestruneDlg::ShowSettingsProblem);
  }
  m_prefix->setFocus();
}

void CKestruneDlg::ShowSettingsProblem() {
  // Not waited for: Start returns at once, and the window stays usable.
  auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(),
                              m_settingsProblem, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->show();
}

// Connected after initialisation, so filling the lists runs no handler and
// the window opens with the layout the template defines.
void CKestruneDlg::Connect() {
  // activated: the user chose an entry, even the one already chosen;
  // currentIndexChanged: any other change. The handlers are idempotent.
  connect(m_searchMode, &QComboBox::activated, this, &CKestruneDlg::OnSearchModeChanged);
  connect(m_searchMode, &QComboBox::currentIndexChanged, this, &CKestruneDlg::OnSearchModeChanged);
  connect(m_charType, &QComboBox::activated, this, &CKestruneDlg::OnCharacterTypeChanged);
  connect(m_charType, &QComboBox::currentIndexChanged, this, &CKestruneDlg::OnCharacterTypeChanged);
  connect(m_tabs, &QTabBar::currentChanged, this, &CKestruneDlg::OnTabChanged);
  connect(m_lengthArrows, &QAbstractSlider::actionTriggered, this,
          [this](int action) { OnSpinArrow(m_lengthArrows, m_length, action); });
  connect(m_repeatArrows, &QAbstractSlider::actionTriggered, this,
          [this](int action) { OnSpinArrow(m_repeatArrows, m_repeat, action); });
  connect(m_start, &QPushButton::clicked, this, &CKestruneDlg::OnStart);
  connect(m_stop, &QPushButton::clicked, this, &CKestruneDlg::OnStop);
  for (QDialog* editor : std::initializer_list<QDialog*>{m_page1, m_page2, m_page3}) {
    QPushButton* button = editor == m_page1   ? m_charsetButton
                          : editor == m_page2 ? m_wordListButton
                                              : m_pinyinButton;
    connect(button, &QPushButton::clicked, editor, [editor] {
      editor->show();
      editor->raise();
    });
  }
  connect(m_saveFree, &QPushButton::clicked, this,
          [this] { SaveResultList(m_lists, ListId::Unregistered, m_clock, this); });
  connect(m_saveTaken, &QPushButton::clicked, this,
          [this] { SaveResultList(m_lists, ListId::Registered, m_clock, this); });

  // The lists take the rows recorded since the last tick in one batch.
  m_refreshTimer = new QTimer(this);
  m_refreshTimer->setInterval(100);
  connect(m_refreshTimer, &QTimer::timeout, this, &CKestruneDlg::RefreshLists);
  m_refreshTimer->start();
}

ResultTableModel* CKestruneDlg::Model(ListId list) const {
  return list == ListId::Unregistered ? m_freeModel : m_takenModel;
}

void CKestruneDlg::OnSearchModeChanged(int mode) {
  if (mode < 0 || mode > 3) return;
  const bool sequential = mode == 0;
  if (!sequential) m_charsetButton->hide();
  for (QWidget* widget : std::initializer_list<QWidget*>{m_charTypeLabel, m_charType, m_length,
                                                         m_lengthLabel, m_lengthArrows}) {
    widget->setVisible(sequential);
  }
  for (QWidget* widget : std::initializer_list<QWidget*>{m_repeat, m_repeatLabel, m_repeatArrows}) {
    widget->setVisible(mode == 0 || mode == 1);
  }
  m_singleName->setVisible(mode == 2);
  m_wordListButton->setVisible(mode == 1);
  m_syllableCount->setVisible(mode == 3);
  m_pinyinButton->setVisible(mode == 3);
}

void CKestruneDlg::OnCharacterTypeChanged(int type) {
  if (type < 0) return;
  m_charsetButton->setVisible(type == 3);
}

void CKestruneDlg::OnTabChanged(int tab) {
  if (tab == 0) {
    m_freeView->hide();
    m_takenView->show();
  } else if (tab == 1) {
    m_freeView->show();
    m_takenView->hide();
  }
}

// Line up (SliderSingleStepSub on a vertical bar) adds one, line down takes
// one away except from 0. Every action puts the bar back where it was.
void CKestruneDlg::OnSpinArrow(QScrollBar* arrows, QLineEdit* field, int action) {
  arrows->setSliderPosition(0);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t value = ReadFieldInteger(field->text().toStdString());
  if (action == QAbstractSlider::SliderSingleStepSub) {
    field->setText(QString::number(value < kMax ? value + 1 : value));
  } else if (action == QAbstractSlider::SliderSingleStepAdd) {
    if (value != 0) field->setText(QString::number(value > kMin ? value - 1 : value));
  }
}

void CKestruneDlg::OnStart() {
  // Start turns itself off. Left to Qt, the focus would move on to the
  // thread-count field with its text selected, and the next key typed would
  // replace it; the list of free names takes it instead, where typing only
  // looks for a row.
  if (!m_searchSettingsValid) {
    ShowSettingsProblem();
    return;
  }
  if (focusWidget() == m_start) m_freeView->setFocus(Qt::OtherFocusReason);
  m_serviceState->hide();
  m_session->Start();
  RefreshLists();
}

void CKestruneDlg::OnStop() {
  m_session->Stop();
}

void CKestruneDlg::RefreshLists() {
  m_freeModel->Refresh();
  m_takenModel->Refresh();
  ShowFailedCount();
}

// Shown only while some check of the current search failed; a Start clears
// the lists and so hides it.
void CKestruneDlg::ShowFailedCount() {
  const std::int64_t failed = m_lists.FailedCount();
  if (failed > 0) m_failed->setText(tr("检查失败: %1").arg(failed));
  m_failed->setVisible(failed > 0);
}

// A worker's word, posted: the checks wait for a service they cannot reach,
// or it answers again. Only a running search waits (Start is off while one
// runs); a notice that arrives after its search was stopped is dropped.
void CKestruneDlg::ShowServiceState(const ServiceState& state) {
  const QString host = QString::fromStdString(state.host);
  if (state.reachable) {
    m_serviceState->setText(tr("检查服务 %1 又有回应了").arg(host));
    m_serviceState->setStyleSheet(QString());
  } else {
    if (m_start->isEnabled()) return;
    QString cause;
    switch (state.cause) {
      case ConnectCause::Refused:
        cause = tr("连接被拒绝 — kestrune-checkd 在运行吗？");
        break;
      case ConnectCause::NetworkUnreachable:
        cause = tr("网络不可达");
        break;
      case ConnectCause::HostUnreachable:
        cause = tr("主机不可达");
        break;
      case ConnectCause::TimedOut:
        cause = tr("在连接时限内没有连上");
        break;
      case ConnectCause::NotResolved:
        cause = tr("主机名无法解析");
        break;
      case ConnectCause::Other:
        cause = tr("无法连接");
        break;
    }
    m_serviceState->setText(tr("正在等待检查服务 %1: %2").arg(host, cause));
    m_serviceState->setStyleSheet(QStringLiteral("color: #b01e1e;"));
  }
  m_serviceWaiting = !state.reachable;
  m_serviceState->show();
}

QString CKestruneDlg::FieldText(Field field) const {
  switch (field) {
    case Field::Prefix:
      return m_prefix->text();
    case Field::Suffix:
      return m_suffix->text();
    case Field::DomainTypes:
      return m_domainTypes->text();
    case Field::ThreadCount:
      return m_threads->text();
    case Field::NameLength:
      return m_length->text();
    case Field::RepeatCount:
      return m_repeat->text();
    case Field::ResumeCount:
      return m_resume->text();
    case Field::SingleName:
      return m_singleName->text();
    case Field::CustomCharset:
      return m_page1->DefinitionText();
    case Field::WordList:
      return m_page2->Text();
    case Field::SyllableText:
      return m_page3->Text();
  }
  return QString();
}

int CKestruneDlg::Selection(Choice choice) const {
  switch (choice) {
    case Choice::SearchMode:
      return m_searchMode->currentIndex();
    case Choice::CharacterType:
      return m_charType->currentIndex();
    case Choice::SyllableCount:
      return m_syllableCount->currentIndex();
  }
  return -1;
}

void CKestruneDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

// The close request ends the window at once, whatever runs: no question, no
// stop request, no waiting.
void CKestruneDlg::closeEvent(QCloseEvent* event) {
  event->accept();
  done(QDialog::Rejected);
}

}  // namespace kestrune
