// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ResultListAccessible.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdint>

#include "app/ResultListView.h"

namespace kestrune {
namespace {

// The most selected cells listed in one answer. After Ctrl+A on millions of
// rows, listing them all would make millions of interfaces while the window
// waits; the count of selected cells stays exact.
constexpr int kMostListedCells = 4096;

// One cell of a result list, or one column header (row -1). It holds only
// where it stands and reads everything else from the view when asked.
class ResultCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
 public:
  ResultCellAccessible(ResultListView* view, int row, int column)
      : m_view(view), m_row(row), m_column(column) {}

  ResultListView* View() const { return m_view; }
  bool IsHeader() const { return m_row < 0; }
  int Row() const { return m_row; }
  int Column() const { return m_column; }

  bool isValid() const override {
    const QAbstractItemModel* model = m_view ? m_view->model() : nullptr;
    return model != nullptr && m_column < model->columnCount(m_view->rootIndex()) &&
           m_row < model->rowCount(m_view->rootIndex());
  }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    const QAbstractItemModel* model = m_view->model();
    if (IsHeader()) {
      if (t != QAccessible::Name) return {};
      return model->headerData(m_column, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    const QModelIndex index = Index();
    switch (t) {
      case QAccessible::Name:
        return model->data(index, Qt::DisplayRole).toString();
      case QAccessible::Description: {
        // The tooltip's words: why a check failed, or what the service said
        // of a registered name (rich text, read out as plain text).
        const QString tip = model->data(index, Qt::ToolTipRole).toString();
        return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
      }
      default:
        return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}

  QRect rect() const override {
    if (!isValid()) return {};
    return LocalRect().translated(Surface()->mapToGlobal(QPoint(0, 0)));
  }

  QAccessible::Role role() const override {
    return IsHeader() ? QAccessible::ColumnHeader : QAccessible::Cell;
  }

  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    if (!m_view->isVisible() || !Surface()->rect().intersects(LocalRect())) state.offscreen = true;
    if (IsHeader()) return state;
    state.selectable = true;
    state.multiSelectable = m_view->selectionMode() == QAbstractItemView::ExtendedSelection ||
                            m_view->selectionMode() == QAbstractItemView::MultiSelection;
    state.extSelectable = m_view->selectionMode() == QAbstractItemView::ExtendedSelection;
    state.focusable = true;
    state.selected = isSelected();
    state.focused = m_view->hasFocus() && m_view->currentIndex().row() == m_row;
    return state;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableCellInterface && !IsHeader()) {
      return static_cast<QAccessibleTableCellInterface*>(this);
    }
    return nullptr;
  }

  bool isSelected() const override {
    return isValid() && !IsHeader() && m_view->selectionModel() != nullptr &&
           m_view->selectionModel()->isSelected(Index());
  }
  QList<QAccessibleInterface*> columnHeaderCells() const override {
    QAccessibleInterface* table = parent();
    QAccessibleInterface* header = table ? table->child(m_column) : nullptr;
    return header ? QList<QAccessibleInterface*>{header} : QList<QAccessibleInterface*>{};
  }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return m_column; }
  int rowIndex() const override { return m_row; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

 private:
  QModelIndex Index() const { return m_view->model()->index(m_row, m_column, m_view->rootIndex()); }
  // What the cell is drawn on: the header's viewport or the list's.
  QWidget* Surface() const {
    return IsHeader() ? m_view->horizontalHeader()->viewport() : m_view->viewport();
  }
  // The cell's rectangle on its surface.
  QRect LocalRect() const {
    if (!IsHeader()) return m_view->visualRect(Index());
    const QHeaderView* header = m_view->horizontalHeader();
    return {header->sectionViewportPosition(m_column), 0, header->sectionSize(m_column),
            header->height()};
  }

  QPointer<ResultListView> m_view;
  int m_row;
  int m_column;
};

QAccessibleInterface* MakeInterface(const QString& className, QObject* object) {
  if (className != QLatin1String(ResultListView::staticMetaObject.className())) return nullptr;
  auto* view = qobject_cast<ResultListView*>(object);
  return view ? new ResultListAccessible(view) : nullptr;
}

}  // namespace

void InstallResultListAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(MakeInterface);
    return true;
  }();
  (void)installed;
}

ResultListAccessible::ResultListAccessible(ResultListView* view)
    : QAccessibleWidget(view, QAccessible::Table) {}

ResultListAccessible::~ResultListAccessible() {
  for (const QAccessible::Id id : std::as_const(m_cells))
    QAccessible::deleteAccessibleInterface(id);
}

ResultListView* ResultListAccessible::View() const {
  return static_cast<ResultListView*>(widget());
}

int ResultListAccessible::columnCount() const {
  const QAbstractItemModel* model = View()->model();
  return model ? model->columnCount(View()->rootIndex()) : 0;
}

int ResultListAccessible::rowCount() const {
  const QAbstractItemModel* model = View()->model();
  return model ? model->rowCount(View()->rootIndex()) : 0;
}

int ResultListAccessible::ChildIndex(int row, int column) const {
  const std::int64_t index =
      (static_cast<std::int64_t>(row) + 1) * columnCount() + static_cast<std::int64_t>(column);
  return index <= INT32_MAX ? static_cast<int>(index) : -1;
}

int ResultListAccessible::childCount() const {
  const std::int64_t count = (static_cast<std::int64_t>(rowCount()) + 1) * columnCount();
  return static_cast<int>(std::min<std::int64_t>(count, INT32_MAX));
}

QAccessibleInterface* ResultListAccessible::Cell(int row, int column) const {
  const int index = ChildIndex(row, column);
  if (index < 0) return nullptr;
  if (const auto found = m_cells.constFind(index); found != m_cells.cend()) {
    // Without a screen reader, no change of the model reaches modelChange;
    // a cell kept from before the columns changed stands elsewhere now.
    QAccessibleInterface* kept = QAccessible::accessibleInterface(*found);
    const auto* cell = dynamic_cast<const ResultCellAccessible*>(kept);
    if (cell != nullptr && cell->Row() == row && cell->Column() == column) return kept;
    if (kept != nullptr) QAccessible::deleteAccessibleInterface(*found);
  }
  auto* cell = new ResultCellAccessible(View(), row, column);
  m_cells.insert(index, QAccessible::registerAccessibleInterface(cell));
  return cell;
}

QAccessibleInterface* ResultListAccessible::child(int index) const {
  const int columns = columnCount();
  if (index < 0 || columns == 0 || index >= childCount()) return nullptr;
  return Cell(index / columns - 1, index % columns);
}

QAccessibleInterface* ResultListAccessible::cellAt(int row, int column) const {
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
  return Cell(row, column);
}

int ResultListAccessible::indexOfChild(const QAccessibleInterface* child) const {
  const auto* cell = dynamic_cast<const ResultCellAccessible*>(child);
  if (cell == nullptr || cell->View() != View() || !cell->isValid()) return -1;
  return ChildIndex(cell->Row(), cell->Column());
}

QAccessibleInterface* ResultListAccessible::childAt(int x, int y) const {
  const ResultListView* view = View();
  const QPoint global(x, y);
  const QPoint inList = view->viewport()->mapFromGlobal(global);
  if (view->viewport()->rect().contains(inList)) {
    const QModelIndex index = view->indexAt(inList);
    return index.isValid() ? Cell(index.row(), index.column()) : nullptr;
  }
  const QHeaderView* header = view->horizontalHeader();
  const QPoint inHeader = header->viewport()->mapFromGlobal(global);
  if (header->isVisible() && header->viewport()->rect().contains(inHeader)) {
    const int column = header->logicalIndexAt(inHeader.x());
    return column >= 0 ? Cell(-1, column) : nullptr;
  }
  return nullptr;
}

QAccessibleInterface* ResultListAccessible::focusChild() const {
  const QModelIndex current = View()->currentIndex();
  return current.isValid() ? Cell(current.row(), current.column()) : nullptr;
}

void* ResultListAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QList<QPair<int, int>> ResultListAccessible::SelectedRuns() const {
  const QItemSelectionModel* selection = View()->selectionModel();
  QList<QPair<int, int>> runs;
  if (selection == nullptr) return runs;
  for (const QItemSelectionRange& range : selection->selection()) {
    if (range.parent() == View()->rootIndex()) runs.append({range.top(), range.bottom()});
  }
  std::sort(runs.begin(), runs.end());
  QList<QPair<int, int>> merged;
  for (const auto& run : runs) {
    if (!merged.isEmpty() && run.first <= merged.last().second + 1) {
      merged.last().second = std::max(merged.last().second, run.second);
    } else {
      merged.append(run);
    }
  }
  return merged;
}

int ResultListAccessible::selectedRowCount() const {
  std::int64_t count = 0;
  for (const auto& run : SelectedRuns()) count += run.second - run.first + 1;
  return static_cast<int>(std::min<std::int64_t>(count, INT32_MAX));
}

QList<int> ResultListAccessible::selectedRows() const {
  QList<int> rows;
  for (const auto& run : SelectedRuns()) {
    for (int row = run.first; row <= run.second; ++row) rows.append(row);
  }
  return rows;
}

bool ResultListAccessible::isRowSelected(int row) const {
  const auto runs = SelectedRuns();
  return std::any_of(runs.begin(), runs.end(),
                     [row](const auto& run) { return row >= run.first && row <= run.second; });
}

int ResultListAccessible::selectedCellCount() const {
  const std::int64_t count = static_cast<std::int64_t>(selectedRowCount()) * columnCount();
  return static_cast<int>(std::min<std::int64_t>(count, INT32_MAX));
}

QList<QAccessibleInterface*> ResultListAccessible::selectedCells() const {
  QList<QAccessibleInterface*> cells;
  const int columns = columnCount();
  for (const auto& run : SelectedRuns()) {
    for (int row = run.first; row <= run.second; ++row) {
      for (int column = 0; column < columns; ++column) {
        if (cells.size() >= kMostListedCells) return cells;
        if (QAccessibleInterface* cell = Cell(row, column)) cells.append(cell);
      }
    }
  }
  return cells;
}

bool ResultListAccessible::isColumnSelected(int column) const {
  const int rows = rowCount();
  return column >= 0 && column < columnCount() && rows > 0 && selectedRowCount() == rows;
}

int ResultListAccessible::selectedColumnCount() const {
  return isColumnSelected(0) ? columnCount() : 0;
}

QList<int> ResultListAccessible::selectedColumns() const {
  QList<int> columns;
  for (int column = 0, count = selectedColumnCount(); column < count; ++column)
    columns.append(column);
  return columns;
}

QString ResultListAccessible::columnDescription(int column) const {
  const QAbstractItemModel* model = View()->model();
  if (model == nullptr || column < 0 || column >= columnCount()) return {};
  return model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

bool ResultListAccessible::selectRow(int row) {
  QItemSelectionModel* selection = View()->selectionModel();
  if (selection == nullptr || row < 0 || row >= rowCount() ||
      View()->selectionMode() == QAbstractItemView::NoSelection) {
    return false;
  }
  const QModelIndex index = View()->model()->index(row, 0, View()->rootIndex());
  const auto how = View()->selectionMode() == QAbstractItemView::SingleSelection
                       ? QItemSelectionModel::ClearAndSelect
                       : QItemSelectionModel::Select;
  selection->select(index, how | QItemSelectionModel::Rows);
  return true;
}

bool ResultListAccessible::unselectRow(int row) {
  QItemSelectionModel* selection = View()->selectionModel();
  if (selection == nullptr || row < 0 || row >= rowCount()) return false;
  const QModelIndex index = View()->model()->index(row, 0, View()->rootIndex());
  selection->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  return true;
}

void ResultListAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
  // Cells stand on a row and a column. Rows added or taken away move the
  // cells from the first of them on; any other change may move them all.
  switch (event->modelChangeType()) {
    case QAccessibleTableModelChangeEvent::RowsInserted:
    case QAccessibleTableModelChangeEvent::RowsRemoved:
      ForgetCells(std::max(0, event->firstRow()));
      break;
    case QAccessibleTableModelChangeEvent::DataChanged:
      break;
    default:
      ForgetCells(-1);
      break;
  }
}

void ResultListAccessible::ForgetCells(int firstRow) {
  for (auto it = m_cells.begin(); it != m_cells.end();) {
    QAccessibleInterface* cell = QAccessible::accessibleInterface(it.value());
    const auto* ours = dynamic_cast<const ResultCellAccessible*>(cell);
    if (ours == nullptr || ours->Row() >= firstRow) {
      if (cell != nullptr) QAccessible::deleteAccessibleInterface(it.value());
      it = m_cells.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace kestrune
