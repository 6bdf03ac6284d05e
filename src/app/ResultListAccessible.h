// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What assistive technology (a screen reader, a test driver) sees of a result
// list: a table whose first row of children is the column headers and whose
// later rows are the results, one cell a column. Qt brings such a table only
// for its own table, list and tree views, so the result list brings its own.
//
// A cell's interface is made the first time it is asked for and kept until
// the rows it stands on change; nothing is kept for the rows no one asked
// about, so a list of millions of rows costs nothing more while a screen
// reader runs.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QList>
#include <QPair>

namespace kestrune {

class ResultListView;

// Lets every ResultListView answer through ResultListAccessible. Safe to call
// more than once; the view's constructor calls it.
void InstallResultListAccessibility();

class ResultListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit ResultListAccessible(ResultListView* view);
  ~ResultListAccessible() override;

  // The child index of a cell: the headers first (row -1), then row by row.
  // -1 when the index would not fit an int.
  int ChildIndex(int row, int column) const;

  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override;
  int selectedCellCount() const override;
  QList<QAccessibleInterface*> selectedCells() const override;
  QString columnDescription(int column) const override;
  QString rowDescription(int) const override { return {}; }
  // Whole rows are selected, never a column on its own: a column counts as
  // selected when every row is.
  int selectedColumnCount() const override;
  int selectedRowCount() const override;
  int columnCount() const override;
  int rowCount() const override;
  QList<int> selectedColumns() const override;
  QList<int> selectedRows() const override;
  bool isColumnSelected(int column) const override;
  bool isRowSelected(int row) const override;
  bool selectRow(int row) override;
  bool selectColumn(int) override { return false; }
  bool unselectRow(int row) override;
  bool unselectColumn(int) override { return false; }
  void modelChange(QAccessibleTableModelChangeEvent* event) override;

 private:
  ResultListView* View() const;
  // The interface of a cell (row -1: a column header), made on first use.
  QAccessibleInterface* Cell(int row, int column) const;
  // Drops the cells on rows from `firstRow` on (the headers too when
  // firstRow is -1).
  void ForgetCells(int firstRow);
  // The selected rows as sorted, disjoint [first, last] runs.
  QList<QPair<int, int>> SelectedRuns() const;

  mutable QHash<int, QAccessible::Id> m_cells;  // by child index
};

}  // namespace kestrune
