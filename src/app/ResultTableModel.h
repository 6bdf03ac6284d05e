#pragma once

// One result list as a table for a list view. The core keeps the rows; this
// model copies the rows recorded since its last Refresh in one batch (one
// beginInsertRows per tick, never one message per row) and starts over when
// the core's lists were cleared. Window's thread only.

#include <QAbstractTableModel>
#include <string>
#include <unordered_map>
#include <vector>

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
  // Kept small: the name stays in its 8-bit form (converted when a visible
  // cell is drawn) and the few distinct domain types are stored once.
  struct ShownRow {
    std::string name;
    int typeIndex = 0;
    int result = 0;
  };
  int TypeIndex(const std::string& domainType);

  const ResultLists& m_lists;
  const ListId m_list;
  std::uint64_t m_generation = 0;
  std::vector<ShownRow> m_rows;
  std::vector<QString> m_types;
  std::unordered_map<std::string, int> m_typeIndexes;
  std::vector<ResultRow> m_batch;  // reused between refreshes
};

// The text shown for a check that did not get an answer code.
QString FailureText(int result);

}  // namespace kestrune
