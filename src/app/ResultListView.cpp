// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ResultListView.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "app/ResultListAccessible.h"

namespace kestrune {
namespace {

// Rows a type-ahead reads before it lets the event loop run: a few
// milliseconds of work.
constexpr int kTypeAheadSlice = 4096;

// Far enough outside any viewport to be off screen, near enough that adding
// a row height or a viewport height cannot overflow an int.
constexpr std::int64_t kFarAway = std::int64_t{1} << 28;

}  // namespace

// The header is a child of the view, not of the viewport, so it doesn't scroll with the rows.
// updateGeometries places it in a margin above the viewport, and setOffset keeps it level with the
// horizontal scroll bar.
ResultListView::ResultListView(QWidget* parent) : QAbstractItemView(parent) {
  m_header = new QHeaderView(Qt::Horizontal, this);
  m_header->setSectionsClickable(false);
  m_header->setHighlightSections(false);
  m_header->setStretchLastSection(false);
  // A new section width changes the total header length, and with it the horizontal scroll range,
  // and moves the columns after it, so both the geometry and the drawn cells are refreshed.
  connect(m_header, &QHeaderView::sectionResized, this, [this] {
    updateGeometries();
    viewport()->update();
  });
  connect(m_header, &QHeaderView::sectionCountChanged, this, [this] { updateGeometries(); });

  setSelectionBehavior(SelectRows);
  setEditTriggers(NoEditTriggers);
  setVerticalScrollMode(ScrollPerItem);
  setHorizontalScrollMode(ScrollPerPixel);
  SetRowHeightFromFont();

  // With an interval of zero the timer fires once the pending events have been handled, so key
  // presses and repaints get their turn between two slices of a type-ahead.
  m_typeAheadStep.setInterval(0);
  connect(&m_typeAheadStep, &QTimer::timeout, this, &ResultListView::ContinueTypeAhead);
  InstallResultListAccessibility();
}

// The type-ahead stops before the model is swapped, since m_nextRow and m_rowsLeft count rows of
// the old one. updateGeometries comes last because it needs the row count of the new model and the
// length of the header.
void ResultListView::setModel(QAbstractItemModel* model) {
  m_typeAheadStep.stop();
  QAbstractItemView::setModel(model);
  if (model != nullptr) {
    // Rows read by a type-ahead are gone after a reset.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { m_typeAheadStep.stop(); });
  }
  m_header->setModel(model);
  updateGeometries();
}

// Only a repaint is needed: the grid pixel is part of the row height and the section width, so no
// row or column moves.
void ResultListView::setShowGrid(bool show) {
  if (show == m_showGrid) return;
  m_showGrid = show;
  viewport()->update();
}

int ResultListView::RowCount() const {
  return model() ? model()->rowCount(rootIndex()) : 0;
}

int ResultListView::ColumnCount() const {
  return model() ? model()->columnCount(rootIndex()) : 0;
}

// A row that fits only in part isn't counted: a viewport 95 pixels high with rows of 20 gives 4.
// The minimum of one keeps Page Up and Page Down moving in a very low window.
int ResultListView::RowsPerPage() const {
  return std::max(1, viewport()->height() / m_rowHeight);
}

// The vertical scroll bar counts rows, not pixels, so its value is the row number itself. RowTop,
// RowAtY and verticalOffset all build on this.
int ResultListView::firstVisibleRow() const {
  return verticalScrollBar()->value();
}

// With row 10 at the top and rows of 20 pixels, row 12 starts at y = 40 and row 9 at y = -20. The
// product is taken in 64 bits and clamped before it is narrowed to an int.
int ResultListView::RowTop(int row) const {
  const std::int64_t top =
      (static_cast<std::int64_t>(row) - firstVisibleRow()) * static_cast<std::int64_t>(m_rowHeight);
  return static_cast<int>(std::clamp(top, -kFarAway, kFarAway));
}

// The inverse of RowTop. With row 10 at the top and rows of 20 pixels, y = 45 gives row 12 and y =
// -1 gives row 9. The result may lie before the first row or past the last, so callers must check
// or clamp it.
int ResultListView::RowAtY(int y) const {
  // Rounds down for y above the top as well, so that y = -1 is the row above.
  const int step = y >= 0 ? y / m_rowHeight : -((-y + m_rowHeight - 1) / m_rowHeight);
  const std::int64_t row = static_cast<std::int64_t>(firstVisibleRow()) + step;
  return static_cast<int>(std::clamp<std::int64_t>(row, INT_MIN, INT_MAX));
}

// The height is at least 1 because RowsPerPage and RowAtY divide by it. Whoever calls this later
// must also call updateGeometries, as the page size and scroll range depend on it.
void ResultListView::SetRowHeightFromFont() {
  // As dense as a report-style list: one line of text and a little air.
  m_rowHeight = std::max(1, fontMetrics().height() + 4);
}

QRect ResultListView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model() || index.parent() != rootIndex()) return {};
  // With the grid shown, a cell gives up its last pixel to the right and at the bottom, where
  // paintEvent draws the lines.
  const int grid = m_showGrid ? 1 : 0;
  return QRect(m_header->sectionViewportPosition(index.column()), RowTop(index.row()),
               m_header->sectionSize(index.column()) - grid, m_rowHeight - grid);
}

void ResultListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.model() != model()) return;
  const int row = index.row();
  const int page = RowsPerPage();
  const int first = firstVisibleRow();
  int top = first;
  switch (hint) {
    case PositionAtTop:
      top = row;
      break;
    case PositionAtBottom:
      top = row - page + 1;
      break;
    case PositionAtCenter:
      top = row - page / 2;
      break;
    // Scrolls as little as possible: with rows 0 to 9 in sight, row 10 makes row 1 the top one,
    // and a row already in sight moves nothing.
    case EnsureVisible:
      if (row < first) {
        top = row;
      } else if (row >= first + page) {
        top = row - page + 1;
      }
      break;
  }
  // The target may be out of range, since the scroll bar bounds it: row 2 at the bottom of a page
  // of 10 asks for -7 and gets 0.
  verticalScrollBar()->setValue(top);

  // Whole column in sight if it fits, otherwise its start.
  const int left = m_header->sectionPosition(index.column());
  const int right = left + m_header->sectionSize(index.column());
  const int offset = horizontalScrollBar()->value();
  const int width = viewport()->width();
  if (left < offset) {
    horizontalScrollBar()->setValue(left);
  } else if (right > offset + width) {
    // For a column from 300 to 500, a viewport 400 wide scrolls to 100, which brings in the right
    // edge. One 150 wide would need 350, which cuts off the start, so 300 is taken.
    horizontalScrollBar()->setValue(std::min(left, right - width));
  }
}

QModelIndex ResultListView::indexAt(const QPoint& point) const {
  // A point above the viewport must be turned away here, because RowAtY would give it the row
  // scrolled off just above.
  if (!model() || point.y() < 0) return {};
  const int row = RowAtY(point.y());
  const int column = m_header->logicalIndexAt(point.x());
  if (row < 0 || row >= RowCount() || column < 0) return {};
  return model()->index(row, column, rootIndex());
}

void ResultListView::keyboardSearch(const QString& search) {
  const int rows = RowCount();
  if (rows == 0 || ColumnCount() == 0 || search.isEmpty()) return;
  const bool fresh =
      !m_lastTyped.isValid() || m_lastTyped.elapsed() > QApplication::keyboardInputInterval();
  m_lastTyped.start();
  m_typed = fresh ? search : m_typed + search;

  // A new word starts after the current row; more letters of the same word
  // may still match the current row. One letter typed again and again steps
  // through the rows that start with it.
  const bool sameLetter = m_typed.count(m_typed.back()) == m_typed.size();
  const QModelIndex current = currentIndex();
  int from = current.isValid() ? current.row() : 0;
  // The remainder wraps from the last row to the first. Typing "a" and then quickly "b" searches
  // for "ab" from the row that "a" found, so that row stays selected if it matches both letters.
  if (current.isValid() && (fresh || sameLetter)) from = (from + 1) % rows;
  // "aaa" is searched for as "a", each time from the row after the current one.
  m_wanted = sameLetter ? QString(m_typed.back()) : m_typed;
  m_nextRow = from;
  // One full lap: when the search starts after the current row, the current row is the last one
  // read.
  m_rowsLeft = rows;
  m_typeAheadStep.stop();
  // The first slice is read at once, so a match within it moves the current row without waiting
  // for the timer.
  ContinueTypeAhead();
}

// Called once by keyboardSearch and then by the timer, with m_nextRow and m_rowsLeft carrying the
// position between calls. Among 10,000 rows without a match it reads 4096, 4096 and 1808 rows,
// then stops.
void ResultListView::ContinueTypeAhead() {
  // The count is read anew for each slice, because rows may come or go while the event loop runs.
  // The wrap in the loop then brings a position past the end back to row 0.
  const int rows = RowCount();
  if (rows == 0) {
    m_typeAheadStep.stop();
    return;
  }
  for (int read = 0; read < kTypeAheadSlice && m_rowsLeft > 0; ++read, --m_rowsLeft) {
    if (m_nextRow >= rows) m_nextRow = 0;
    const QModelIndex index = model()->index(m_nextRow, 0, rootIndex());
    ++m_nextRow;
    if (model()
            ->data(index, Qt::DisplayRole)
            .toString()
            .startsWith(m_wanted, Qt::CaseInsensitive)) {
      m_typeAheadStep.stop();
      m_rowsLeft = 0;
      // selectionCommand supplies the flags that fit the view's selection mode and behavior, so a
      // match selects its row as a move by key would.
      selectionModel()->setCurrentIndex(index, selectionCommand(index, nullptr));
      return;
    }
  }
  if (m_rowsLeft > 0) {
    m_typeAheadStep.start();
  } else {
    m_typeAheadStep.stop();
  }
}

QModelIndex ResultListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
  const int rows = RowCount();
  const int columns = ColumnCount();
  if (rows == 0 || columns == 0) return {};
  const QModelIndex current = currentIndex();
  // Without a current cell, whichever key is pressed first goes to the first cell.
  if (!current.isValid()) return model()->index(0, 0, rootIndex());
  int row = current.row();
  int column = current.column();
  switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
      --row;
      break;
    case MoveDown:
    case MoveNext:
      ++row;
      break;
    case MovePageUp:
      row -= RowsPerPage();
      break;
    case MovePageDown:
      row += RowsPerPage();
      break;
    case MoveHome:
      row = 0;
      break;
    case MoveEnd:
      row = rows - 1;
      break;
    case MoveLeft:
      --column;
      break;
    case MoveRight:
      ++column;
      break;
  }
  // A step past an edge stays at the edge: Up on row 0 gives -1 and comes back as 0, and Page Down
  // near the end stops on the last row.
  row = std::clamp(row, 0, rows - 1);
  column = std::clamp(column, 0, columns - 1);
  return model()->index(row, column, rootIndex());
}

int ResultListView::horizontalOffset() const {
  return horizontalScrollBar()->value();
}

// In pixels, unlike the scroll bar value, which is in rows. A very long list would exceed an int,
// so the offset stops at INT_MAX.
int ResultListView::verticalOffset() const {
  const std::int64_t offset =
      static_cast<std::int64_t>(firstVisibleRow()) * static_cast<std::int64_t>(m_rowHeight);
  return static_cast<int>(std::min<std::int64_t>(offset, INT_MAX));
}

bool ResultListView::isIndexHidden(const QModelIndex&) const {
  return false;
}

void ResultListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  if (!selectionModel() || !model()) return;
  const int rows = RowCount();
  const int columns = ColumnCount();
  // A drag upwards or to the left gives a rectangle with negative size. Normalizing it puts top
  // before bottom, as the row range below needs.
  const QRect area = rect.normalized();
  const int top = std::max(0, RowAtY(area.top()));
  const int bottom = std::min(rows - 1, RowAtY(area.bottom()));
  QItemSelection selection;
  if (columns > 0 && top <= bottom) {
    // Whole rows: the lists have no use for single cells.
    selection.select(model()->index(top, 0, rootIndex()),
                     model()->index(bottom, columns - 1, rootIndex()));
  }
  // An empty selection is passed on too: with 5 rows, a drag over the space of rows 7 to 9 selects
  // nothing, but a command that clears still clears the old selection.
  selectionModel()->select(selection, command);
}

QRegion ResultListView::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const QRect shown = viewport()->rect();
  // Each range becomes one rectangle, however many rows it spans, and is cut to the viewport. The
  // corner points of a QRect are inclusive, hence the -1 on the right and bottom edges.
  for (const QItemSelectionRange& range : selection) {
    if (!range.isValid()) continue;
    const int left = m_header->sectionViewportPosition(range.left());
    const int right =
        m_header->sectionViewportPosition(range.right()) + m_header->sectionSize(range.right());
    const QRect area(QPoint(left, RowTop(range.top())),
                     QPoint(right - 1, RowTop(range.bottom()) + m_rowHeight - 1));
    region += area.intersected(shown);
  }
  return region;
}

void ResultListView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const int rows = RowCount();
  const int columns = ColumnCount();
  if (rows == 0 || columns == 0) return;

  const QRect area = event->rect();
  // Only rows that touch the area to repaint are drawn, so the cost depends on that area and not
  // on the length of the list.
  const int firstRow = std::max({0, firstVisibleRow(), RowAtY(area.top())});
  const int lastRow = std::min(rows - 1, RowAtY(area.bottom()));
  if (firstRow > lastRow) return;

  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // One option object serves all cells, so the base state is kept here and restored for each cell.
  // Otherwise the selected or focused look of one cell would carry over to the next.
  const QStyle::State state = option.state;
  const int grid = m_showGrid ? 1 : 0;
  const QModelIndex current = currentIndex();
  const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
  const QItemSelectionModel* selected = selectionModel();

  const int right = m_header->length() - horizontalOffset();  // where the last column ends
  for (int row = firstRow; row <= lastRow; ++row) {
    const int top = RowTop(row);
    // Walks the columns in the order shown and maps each to its model column, so that sections
    // that were moved or hidden are drawn as the header has them.
    for (int visual = 0; visual < m_header->count(); ++visual) {
      const int column = m_header->logicalIndex(visual);
      if (column < 0 || column >= columns || m_header->isSectionHidden(column)) continue;
      const int left = m_header->sectionViewportPosition(column);
      const int width = m_header->sectionSize(column);
      if (left + width <= area.left() || left > area.right()) continue;

      const QModelIndex index = model()->index(row, column, rootIndex());
      option.rect = QRect(left, top, width - grid, m_rowHeight - grid);
      option.state = state;
      if (selected && selected->isSelected(index)) option.state |= QStyle::State_Selected;
      if (state & QStyle::State_Enabled) {
        if (model()->flags(index) & Qt::ItemIsEnabled) {
          option.palette.setCurrentColorGroup(QPalette::Normal);
        } else {
          option.state &= ~QStyle::State_Enabled;
          option.palette.setCurrentColorGroup(QPalette::Disabled);
        }
      }
      if (focus && index == current) option.state |= QStyle::State_HasFocus;
      // The row panel goes first, as the delegate paints the cell's content over it.
      style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
      itemDelegateForIndex(index)->paint(&painter, option, index);
    }
  }

  // The lines fill the pixel each cell left free: with rows of 20, row 0 at the top has its line
  // at y = 19 and row 1 starts at 20. They end with the last column and the last row drawn.
  if (grid) {
    const int hint = style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this);
    painter.setPen(QColor::fromRgba(static_cast<QRgb>(hint)));
    const int top = RowTop(firstRow);
    const int bottom = RowTop(lastRow) + m_rowHeight - 1;
    for (int row = firstRow; row <= lastRow; ++row) {
      const int y = RowTop(row) + m_rowHeight - 1;
      painter.drawLine(area.left(), y, std::min(area.right(), right - 1), y);
    }
    for (int visual = 0; visual < m_header->count(); ++visual) {
      const int column = m_header->logicalIndex(visual);
      if (column < 0 || m_header->isSectionHidden(column)) continue;
      const int x = m_header->sectionViewportPosition(column) + m_header->sectionSize(column) - 1;
      if (x < area.left() || x > area.right()) continue;
      painter.drawLine(x, top, x, bottom);
    }
  }
}

// dx is in pixels but dy in rows, as the scroll bars count them. Moving down 3 rows of 20 pixels
// gives dy = -3, so the content shifts by -60. The product is 64 bits wide because one drag of the
// scroll bar can jump millions of rows.
void ResultListView::scrollContentsBy(int dx, int dy) {
  if (dx != 0) m_header->setOffset(horizontalOffset());
  if (dx == 0 && dy == 0) return;
  // A scroll by less than a page moves what is drawn and repaints only the
  // rows that come into sight, as a keypress at the bottom of the list does.
  const std::int64_t pixels = static_cast<std::int64_t>(dy) * m_rowHeight;
  if (std::abs(dx) < viewport()->width() && std::abs(pixels) < viewport()->height()) {
    viewport()->scroll(dx, static_cast<int>(pixels));
  } else {
    viewport()->update();
  }
}

void ResultListView::changeEvent(QEvent* event) {
  QAbstractItemView::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    // The height must come first, since updateGeometries works out the page and the scroll range
    // from it.
    SetRowHeightFromFont();
    updateGeometries();
    viewport()->update();
  }
}

void ResultListView::updateGeometries() {
  if (m_inGeometryUpdate) return;
  m_inGeometryUpdate = true;
  const int headerHeight =
      m_header->isHidden() ? 0 : std::max(m_header->minimumHeight(), m_header->sizeHint().height());
  // The margin must be set before the viewport geometry is read, because it moves and shrinks the
  // viewport. The header then takes the strip this leaves free.
  setViewportMargins(0, headerHeight, 0, 0);
  const QRect shown = viewport()->geometry();
  m_header->setGeometry(shown.left(), shown.top() - headerHeight, shown.width(), headerHeight);

  const int page = RowsPerPage();
  verticalScrollBar()->setSingleStep(1);
  verticalScrollBar()->setPageStep(page);
  // The highest value is the top row that still fills the last page: 100 rows with a page of 12
  // give 88. A list that fits whole gives 0 and can't scroll.
  verticalScrollBar()->setRange(0, std::max(0, RowCount() - page));

  const int width = shown.width();
  horizontalScrollBar()->setSingleStep(std::max(1, m_rowHeight));
  horizontalScrollBar()->setPageStep(std::max(1, width));
  horizontalScrollBar()->setRange(0, std::max(0, m_header->length() - width));
  // Set after the range, since a smaller range can pull the scroll position back and the header
  // must follow it.
  m_header->setOffset(horizontalOffset());

  QAbstractItemView::updateGeometries();
  m_inGeometryUpdate = false;
}

void ResultListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  m_typeAheadStep.stop();
  QAbstractItemView::currentChanged(current, previous);
  // A screen reader follows the focus from cell to cell.
  if (QAccessible::isActive() && current.isValid() && hasFocus()) {
    const auto* table =
        dynamic_cast<ResultListAccessible*>(QAccessible::queryAccessibleInterface(this));
    if (table != nullptr) {
      QAccessibleEvent event(this, QAccessible::Focus);
      // ChildIndex may give -1 for a cell whose index doesn't fit an int. An event with child -1
      // refers to the view itself.
      event.setChild(table->ChildIndex(current.row(), current.column()));
      QAccessible::updateAccessibility(&event);
    }
  }
}

void ResultListView::selectionChanged(const QItemSelection& selected,
                                      const QItemSelection& deselected) {
  QAbstractItemView::selectionChanged(selected, deselected);
  // One event for the whole change: Ctrl+A on millions of rows is one event,
  // not one a cell.
  if (QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&event);
  }
}

void ResultListView::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  // The view shows only the rows directly under the root index, so rows inserted deeper change
  // neither the scroll range nor the picture.
  if (parent != rootIndex()) return;
  updateGeometries();
  // New rows are drawn only when they land on screen; the grid below the
  // last row grows with them.
  const int first = firstVisibleRow();
  if (end >= first && start <= first + RowsPerPage()) viewport()->update();
}

}  // namespace kestrune
