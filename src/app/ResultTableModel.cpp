// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ResultTableModel.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QIcon>
#include <QStringList>
#include <QStyle>
#include <algorithm>
#include <climits>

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

// What the service said about a name, as a tooltip. Its words end
// in a group of evidence, "abc.com is registered (rdap rdap.verisign.com;
// registrar Example Inc.; created 1996-05-12; ...)", shown one item a line,
// word for word. Rich text, so that words without such a group wrap; every
// piece is escaped, so that markup in them is shown as typed, never rendered.
QString EvidenceTip(const QString& evidence) {
  const qsizetype open = evidence.lastIndexOf(QLatin1Char('('));
  if (open <= 0 || !evidence.endsWith(QLatin1Char(')'))) {
    return QStringLiteral("<p>%1</p>").arg(evidence.toHtmlEscaped());
  }
  const QStringList items =
      evidence.mid(open + 1, evidence.size() - open - 2).split(QStringLiteral("; "));
  QStringList lines{evidence.left(open).trimmed().toHtmlEscaped()};
  for (qsizetype i = 0; i < items.size(); ++i) {
    lines << (i == 0 ? QStringLiteral("(") : QString()) + items[i].toHtmlEscaped() +
                 (i + 1 < items.size() ? QStringLiteral(";") : QStringLiteral(")"));
  }
  return QStringLiteral("<p style=\"white-space:nowrap\">%1</p>").arg(lines.join("<br>"));
}

}  // namespace

QString FailureText(int result) {
  switch (result) {
    case 0:
      return QCoreApplication::translate("kestrune::ResultTableModel",
                                         "检查失败: 无法识别的回答 (0)");
    case -3:
      return QCoreApplication::translate("kestrune::ResultTableModel", "检查失败: 无法连接 (-3)");
    case -4:
      return QCoreApplication::translate("kestrune::ResultTableModel", "检查失败: 发送失败 (-4)");
    case -6:
      return QCoreApplication::translate("kestrune::ResultTableModel", "检查失败: 接收失败 (-6)");
    case -7:
      return QCoreApplication::translate("kestrune::ResultTableModel",
                                         "检查失败: 回答没有长度 (-7)");
    case -8:
      return QCoreApplication::translate("kestrune::ResultTableModel",
                                         "检查失败: 无法解析主机 (-8)");
    case -9:
      return QCoreApplication::translate("kestrune::ResultTableModel", "检查失败: 域名太长 (-9)");
    case -10:
      return QCoreApplication::translate("kestrune::ResultTableModel",
                                         "检查失败: 检查服务一直繁忙,等待已结束 (-10)");
    case -11:
      return QCoreApplication::translate("kestrune::ResultTableModel",
                                         "检查失败: 检查服务认为这不是有效的域名 (-11)");
    case -12:
      return QCoreApplication::translate("kestrune::ResultTableModel",
                                         "检查失败: 没有任何来源能确定这个域名 (-12)");
    case -13:
      return QCoreApplication::translate("kestrune::ResultTableModel",
                                         "检查失败: 程序内部错误 (-13)");
    case -14:
      return QCoreApplication::translate("kestrune::ResultTableModel",
                                         "检查失败: 停止时仍在等待空闲的文件描述符,没有查询 (-14)");
    default:
      return QCoreApplication::translate("kestrune::ResultTableModel", "检查失败 (%1)").arg(result);
  }
}

ResultTableModel::ResultTableModel(const ResultLists& lists, ListId list, QObject* parent)
    : QAbstractTableModel(parent), m_lists(lists), m_list(list) {}

void ResultTableModel::Refresh() {
  std::uint64_t generation = 0;
  const std::size_t count = m_lists.CountIn(m_list, generation);
  if (generation != m_generation) {
    // The lists were cleared (a new Start): drop what is shown.
    m_generation = generation;
    m_cachedRow = -1;
    if (m_rowCount > 0) {
      beginResetModel();
      m_rowCount = 0;
      endResetModel();
    }
  }
  // A view counts rows in an int; rows past that stay in the core (and in
  // saved lists) but are not shown.
  const int shown = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
  if (shown <= m_rowCount) return;
  beginInsertRows(QModelIndex(), m_rowCount, shown - 1);
  m_rowCount = shown;
  endInsertRows();
}

const ResultTableModel::ShownRow* ResultTableModel::Row(int row) const {
  if (row < 0 || row >= m_rowCount) return nullptr;
  if (row == m_cachedRow) return &m_cached;
  // Rows are only appended within a generation, so a row once read stays
  // what it was until the next Refresh after a Clear.
  if (!m_lists.ReadRow(m_list, static_cast<std::size_t>(row), m_generation, m_read)) {
    return nullptr;
  }
  m_cached.name = FromAnsi(m_read.name);
  m_cached.type = FromAnsi(m_read.domainType);
  m_cached.length = m_read.Length();
  m_cached.result = m_read.result;
  m_cached.evidence = FromAnsi(m_read.evidence);
  m_cachedRow = row;
  return &m_cached;
}

int ResultTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_rowCount;
}

int ResultTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
  const ShownRow* found = index.isValid() ? Row(index.row()) : nullptr;
  if (found == nullptr) return {};
  const ShownRow& row = *found;
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case kName:
          return row.name;
        case kType:
          return row.type;
        case kLength:
          return QString::number(row.length);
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
      // A failed check: what failed, then the words that say why (the
      // service's, or the check's own), as they came.
      if (CheckFailed(row.result)) {
        if (row.evidence.isEmpty()) return FailureText(row.result);
        return QStringLiteral("<p>%1</p><p>%2</p>")
            .arg(FailureText(row.result).toHtmlEscaped(), row.evidence.toHtmlEscaped());
      }
      // Registered or free: what the service said, and so why.
      if (!row.evidence.isEmpty()) return EvidenceTip(row.evidence);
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
      return QCoreApplication::translate("kestrune::ResultTableModel", "域名名称");
    case kType:
      return QCoreApplication::translate("kestrune::ResultTableModel", "域名后缀");
    case kLength:
      return QCoreApplication::translate("kestrune::ResultTableModel", "长度");
    default:
      return {};
  }
}

}  // namespace kestrune
