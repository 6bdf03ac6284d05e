// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One result list as a table for a list view. The core keeps the rows; this
// model shows the rows recorded up to its last Refresh (one beginInsertRows
// per tick, never one message per row) and starts over when the core's lists
// were cleared. It keeps no copy of the rows: a cell is read from the core
// when a view asks for it, which is only ever for the rows on screen, so the
// model's memory and its work per tick do not grow with the rows shown.
// Window's thread only.

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>

#include "search/ResultLists.h"

namespace kestrune {

class ResultTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  ResultTableModel(const ResultLists& lists, ListId list, QObject* parent = nullptr);

  // Takes the rows added since the last call; resets after a Clear.
  void Refresh();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  // The last row a view asked for, converted for display: a view asks for
  // every column and several roles of a row in a row.
  struct ShownRow {
    QString name;
    QString type;
    std::int64_t length = 0;
    int result = 0;
    QString evidence;  // the service's words about the name; empty when none
  };
  const ShownRow* Row(int row) const;

  const ResultLists& m_lists;
  const ListId m_list;
  std::uint64_t m_generation = 0;
  int m_rowCount = 0;
  mutable int m_cachedRow = -1;
  mutable ShownRow m_cached;
  mutable ResultRow m_read;  // reused between reads
};

// The text shown for a check that did not get an answer code.
QString FailureText(int result);

}  // namespace kestrune
