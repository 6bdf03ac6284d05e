// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A report-style list view for the result lists: a header of columns over
// rows of one fixed height, whole rows selected, nothing editable.
//
// Qt's table view keeps a header section for every row and walks all of them
// to find where rows lie after rows were added, so its work per batch of new
// rows grows with the rows it holds. This view works out a row's place from
// its number and the fixed row height, and scrolls by rows, so that adding a
// batch of rows, a keypress and a repaint cost the same at three million rows
// as at a hundred, and it keeps nothing per row. Screen readers see it as a
// table (ResultListAccessible).

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

class QHeaderView;

namespace kestrune {

class ResultListView : public QAbstractItemView {
  Q_OBJECT
 public:
  explicit ResultListView(QWidget* parent = nullptr);

  void setModel(QAbstractItemModel* model) override;

  QHeaderView* horizontalHeader() const { return m_header; }
  int rowHeight() const { return m_rowHeight; }
  bool showGrid() const { return m_showGrid; }
  void setShowGrid(bool show);
  // The first row at the top of the list.
  int firstVisibleRow() const;

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;
  // Type-ahead: moves to the next row whose name starts with what was typed.
  // The rows are looked through a slice at a time from the event loop, so a
  // letter typed into millions of rows never holds up the window.
  void keyboardSearch(const QString& search) override;
  // True while a type-ahead is still looking.
  bool typeAheadRunning() const { return m_typeAheadStep.isActive(); }

 protected:
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;

  void paintEvent(QPaintEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void changeEvent(QEvent* event) override;
  void updateGeometries() override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  // Another current row, by key or click, ends a type-ahead still looking.
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  int RowCount() const;
  int ColumnCount() const;
  // Rows that fit whole in the viewport (at least one).
  int RowsPerPage() const;
  // The viewport y of the top of a row, kept within a range that cannot
  // overflow however far the row lies from the top.
  int RowTop(int row) const;
  int RowAtY(int y) const;
  void SetRowHeightFromFont();
  // Looks through the next slice of rows for the type-ahead.
  void ContinueTypeAhead();

  QHeaderView* m_header = nullptr;
  int m_rowHeight = 20;
  bool m_showGrid = true;
  bool m_inGeometryUpdate = false;  // setViewportMargins comes back here

  QString m_typed;  // what was typed since the last pause
  QElapsedTimer m_lastTyped;
  QString m_wanted;       // what the running type-ahead looks for
  int m_nextRow = 0;      // the next row it reads
  qint64 m_rowsLeft = 0;  // rows it still reads before giving up
  QTimer m_typeAheadStep;
};

}  // namespace kestrune
