#include "app/ResultTableModel.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QStyle>

#include "platform/CodePage.h"

namespace kestrune {
namespace {

enum Column { kName = 0, kType = 1, kLength = 2, kColumns = 3 };

QString FromAnsi(const std::string& ansi) {
  return QString::fromStdString(AnsiToUtf8(ansi));
}

// A row the service did not answer with a code: failed or unrecognised.
bool CheckFailed(int result) {
  return result != 1 && result != 2;
}

// Failed rows stand out from answered ones at a glance, and from disabled
// text: a warning icon before the name, dark red text on a pale red ground.
const QColor kFailedText(0xB0, 0x1E, 0x1E);
const QColor kFailedGround(0xFD, 0xEC, 0xEA);

QIcon FailedIcon() {
  return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
}

}  // namespace

QString FailureText(int result) {
  switch (result) {
    case 0:
      return QStringLiteral("检查失败: 无法识别的回答 (0)");
    case -3:
      return QStringLiteral("检查失败: 无法连接 (-3)");
    case -4:
      return QStringLiteral("检查失败: 发送失败 (-4)");
    case -6:
      return QStringLiteral("检查失败: 接收失败 (-6)");
    case -7:
      return QStringLiteral("检查失败: 回答没有长度 (-7)");
    case -8:
      return QStringLiteral("检查失败: 无法解析主机 (-8)");
    case -9:
      return QStringLiteral("检查失败: 域名太长 (-9)");
    case -10:
      return QStringLiteral("检查失败: 检查服务一直繁忙,等待已结束 (-10)");
    case -11:
      return QStringLiteral("检查失败: 检查服务认为这不是有效的域名 (-11)");
    case -12:
      return QStringLiteral("检查失败: 没有任何来源能确定这个域名 (-12)");
    case -13:
      return QStringLiteral("检查失败: 程序内部错误 (-13)");
    default:
      return QStringLiteral("检查失败 (%1)").arg(result);
  }
}

ResultTableModel::ResultTableModel(const ResultLists& lists, ListId list, QObject* parent)
    : QAbstractTableModel(parent), m_lists(lists), m_list(list) {}

void ResultTableModel::Refresh() {
  // A large batch is taken in slices so that one tick never copies millions
  // of rows at once; the next tick takes the rest.
  constexpr std::size_t kMaxBatch = 50000;
  const std::uint64_t generation = m_lists.Read(m_list, m_rows.size(), kMaxBatch, m_batch);
  if (generation != m_generation) {
    // The lists were cleared (a new Start): drop what is shown and read again.
    m_generation = generation;
    if (!m_rows.empty()) {
      beginResetModel();
      m_rows.clear();
      m_rows.shrink_to_fit();
      m_types.clear();
      m_typeIndexes.clear();
      endResetModel();
    }
    if (m_lists.Read(m_list, 0, kMaxBatch, m_batch) != generation) return;  // cleared again
  }
  if (m_batch.empty()) return;
  const int first = static_cast<int>(m_rows.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(m_batch.size()) - 1);
  m_rows.reserve(m_rows.size() + m_batch.size());
  for (const ResultRow& row : m_batch) {
    m_rows.push_back({row.name, TypeIndex(row.domainType), row.result});
  }
  endInsertRows();
  m_batch.clear();
}

int ResultTableModel::TypeIndex(const std::string& domainType) {
  const auto [it, added] = m_typeIndexes.try_emplace(domainType, static_cast<int>(m_types.size()));
  if (added) m_types.push_back(FromAnsi(domainType));
  return it->second;
}

int ResultTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ResultTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return {};
  const ShownRow& row = m_rows[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case kName:
          return FromAnsi(row.name);
        case kType:
          return m_types[static_cast<std::size_t>(row.typeIndex)];
        case kLength:
          return QString::number(row.name.size());
        default:
          return {};
      }
    case Qt::TextAlignmentRole:
      return index.column() == kLength ? int(Qt::AlignCenter)
                                       : int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
      if (CheckFailed(row.result)) return QBrush(kFailedText);
      return {};
    case Qt::BackgroundRole:
      if (CheckFailed(row.result)) return QBrush(kFailedGround);
      return {};
    case Qt::DecorationRole:
      if (index.column() == kName && CheckFailed(row.result)) return FailedIcon();
      return {};
    case Qt::ToolTipRole:
      if (CheckFailed(row.result)) return FailureText(row.result);
      return {};
    default:
      return {};
  }
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::TextAlignmentRole) {
    return section == kLength ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
  }
  if (role != Qt::DisplayRole) return {};
  switch (section) {
    case kName:
      return QStringLiteral("域名名称");
    case kType:
      return QStringLiteral("域名后缀");
    case kLength:
      return QStringLiteral("长度");
    default:
      return {};
  }
}

}  // namespace kestrune
