// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAbstractTableModel>
#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QToolTip>
#include <QtTest>

#include "app/ResultListView.h"

using namespace kestrune;

namespace {

// A table of any number of rows that makes up its cells and remembers which
// rows a view asked to show.
class CountingModel : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : m_rows;
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : 3;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::ToolTipRole) return QStringLiteral("tip %1").arg(index.row());
    if (role != Qt::DisplayRole) return {};
    asked.insert(index.row());
    return QStringLiteral("r%1c%2").arg(index.row()).arg(index.column());
  }
  void Grow(int rows) {
    beginInsertRows(QModelIndex(), m_rows, m_rows + rows - 1);
    m_rows += rows;
    endInsertRows();
  }
  void Clear() {
    beginResetModel();
    m_rows = 0;
    endResetModel();
  }
  mutable QSet<int> asked;

 private:
  int m_rows = 0;
};

}  // namespace

class ResultListViewTest : public QObject {
  Q_OBJECT

 private:
  static void Paint(ResultListView& view) { view.viewport()->repaint(); }
  // Shows the model's rows in the view, on screen.
  static bool Show(ResultListView& view, CountingModel& model, QSize size = {400, 300}) {
    view.setModel(&model);
    view.resize(size);
    view.show();
    return QTest::qWaitForWindowExposed(&view);
  }

 private slots:
  void findsAndDrawsRowsByNumberAtMillionsOfRows() {
    CountingModel model;
    model.Grow(3'000'000);
    ResultListView view;
    QVERIFY(Show(view, model));
    const int page = view.viewport()->height() / view.rowHeight();
    QVERIFY(page > 3);

    // Wherever the list stands, a cell's rectangle and the cell found at its
    // middle agree, for the first and last rows on screen and one between.
    for (int top : {0, 1'234'567, 3'000'000 - page}) {
      view.verticalScrollBar()->setValue(top);
      QCOMPARE(view.firstVisibleRow(), top);
      for (int row : {top, top + page / 2, top + page - 1}) {
        for (int column = 0; column < 3; ++column) {
          const QModelIndex index = model.index(row, column);
          const QRect rect = view.visualRect(index);
          QVERIFY(view.viewport()->rect().contains(rect.center()));
          QCOMPARE(view.indexAt(rect.center()), index);
        }
      }
      // A repaint reads only the rows on screen (and the one partly shown).
      model.asked.clear();
      Paint(view);
      QVERIFY(model.asked.contains(top));
      QVERIFY(model.asked.contains(top + page - 1));
      for (int row : model.asked)
        QVERIFY2(row >= top && row <= top + page, qPrintable(QString::number(row)));
    }
    // The bottom of the scroll range shows the last row whole.
    view.scrollToBottom();
    QCOMPARE(view.firstVisibleRow(), 3'000'000 - page);
    const QRect last = view.visualRect(model.index(2'999'999, 0));
    QVERIFY(view.viewport()->rect().contains(last));
    // A row far off screen lies outside the viewport, not at a wrapped place.
    QVERIFY(view.visualRect(model.index(0, 0)).bottom() < 0);
  }

  void scrollingShowsWhatAFullRepaintShows() {
    // A scroll by a few rows moves what was drawn and paints only the rows
    // that come into sight; the screen must end up as a full repaint draws it.
    CountingModel model;
    model.Grow(10'000);
    ResultListView view;
    QVERIFY(Show(view, model, {300, 200}));
    view.setFocus();
    view.setCurrentIndex(model.index(0, 0));
    const int page = view.viewport()->height() / view.rowHeight();
    for (int i = 0; i < page + 3; ++i) {
      QTest::keyClick(&view, Qt::Key_Down);
      QCoreApplication::processEvents();  // drawn before the next key, as on screen
    }
    view.verticalScrollBar()->setValue(view.firstVisibleRow() - 2);
    QCoreApplication::processEvents();
    QScreen* screen = view.screen();
    const QRect area(view.viewport()->mapToGlobal(QPoint(0, 0)), view.viewport()->size());
    const auto onScreen = [&] {
      return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    };
    const QImage scrolled = onScreen();
    view.viewport()->repaint();
    QCOMPARE(scrolled, onScreen());
  }

  void keysMoveByRowAndPageAndKeepTheCurrentRowInSight() {
    CountingModel model;
    model.Grow(2'000'000);
    ResultListView view;
    QVERIFY(Show(view, model));
    view.setFocus();
    const int page = view.viewport()->height() / view.rowHeight();
    view.setCurrentIndex(model.index(0, 0));

    struct Step {
      Qt::Key key;
      int row;
    };
    const Step steps[] = {
        {Qt::Key_Down, 1},       {Qt::Key_PageDown, 1 + page},       {Qt::Key_End, 1'999'999},
        {Qt::Key_Up, 1'999'998}, {Qt::Key_PageUp, 1'999'998 - page}, {Qt::Key_Home, 0},
        {Qt::Key_Up, 0}};
    for (const Step& step : steps) {
      QTest::keyClick(&view, step.key);
      QCOMPARE(view.currentIndex().row(), step.row);
      const int first = view.firstVisibleRow();
      QVERIFY(step.row >= first && step.row < first + page);
      // Whole rows are selected, never single cells.
      QCOMPARE(view.selectionModel()->selectedRows().size(), 1);
      QCOMPARE(view.selectionModel()->selectedIndexes().size(), 3);
    }
  }

  void typeAheadFindsRowsAnywhereWithoutHoldingUpTheWindow() {
    CountingModel model;
    model.Grow(1'000'000);
    ResultListView view;
    QVERIFY(Show(view, model));
    QApplication::setKeyboardInputInterval(60'000);  // the letters below are one word
    view.setCurrentIndex(model.index(0, 0));

    // Letters of one word narrow the search from the current row.
    view.keyboardSearch(QStringLiteral("r5"));
    QTRY_VERIFY(!view.typeAheadRunning());
    QCOMPARE(view.currentIndex().row(), 5);
    view.keyboardSearch(QStringLiteral("0"));
    QTRY_VERIFY(!view.typeAheadRunning());
    QCOMPARE(view.currentIndex().row(), 50);
    QVERIFY(view.selectionModel()->isRowSelected(50, QModelIndex()));

    // A name near the end: the first call reads one slice and returns; the
    // rest is read from the event loop until the row is found.
    QApplication::setKeyboardInputInterval(0);  // a new word
    QTest::qWait(5);
    model.asked.clear();
    view.keyboardSearch(QStringLiteral("r999998c"));
    QVERIFY(model.asked.size() < 10'000);
    QVERIFY(view.typeAheadRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!view.typeAheadRunning(), 60'000);
    QCOMPARE(view.currentIndex().row(), 999'998);
    QVERIFY(view.visualRect(view.currentIndex()).intersects(view.viewport()->rect()));

    // Moving on by key ends a type-ahead still looking.
    QTest::qWait(5);
    view.keyboardSearch(QStringLiteral("r999997c"));
    QVERIFY(view.typeAheadRunning());
    QTest::keyClick(&view, Qt::Key_Up);
    QVERIFY(!view.typeAheadRunning());
    QCOMPARE(view.currentIndex().row(), 999'997);
    QTest::qWait(20);
    QCOMPARE(view.currentIndex().row(), 999'997);

    // Nothing matches: every row read once, the current row stays.
    QTest::qWait(5);
    view.keyboardSearch(QStringLiteral("x"));
    QTRY_VERIFY_WITH_TIMEOUT(!view.typeAheadRunning(), 60'000);
    QCOMPARE(view.currentIndex().row(), 999'997);
    QApplication::setKeyboardInputInterval(400);
  }

  void clicksSelectWholeRowsAndShiftClickARange() {
    CountingModel model;
    model.Grow(100);
    ResultListView view;
    QVERIFY(Show(view, model));
    view.verticalScrollBar()->setValue(40);

    const auto centre = [&](int row, int column) {
      return view.visualRect(model.index(row, column)).center();
    };
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centre(42, 2));
    QCOMPARE(view.currentIndex().row(), 42);
    QCOMPARE(view.selectionModel()->selectedRows().size(), 1);
    QVERIFY(view.selectionModel()->isRowSelected(42, QModelIndex()));

    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(45, 0));
    const QModelIndexList rows = view.selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 4);
    for (int row = 42; row <= 45; ++row) {
      QVERIFY(view.selectionModel()->isRowSelected(row, QModelIndex()));
    }

    // The tooltip is the one of the row under the pointer.
    const QPoint at = centre(47, 1);
    QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view.viewport(), &help);
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("tip 47"));
    QToolTip::hideText();
  }

  void newRowsGrowTheScrollRangeAndLeaveTheShownRowsAlone() {
    CountingModel model;
    ResultListView view;
    QVERIFY(Show(view, model));
    const int page = view.viewport()->height() / view.rowHeight();

    model.Grow(5);
    QCOMPARE(view.verticalScrollBar()->maximum(), 0);
    // Below the last row there is no cell.
    QVERIFY(!view.indexAt(QPoint(10, view.visualRect(model.index(4, 0)).bottom() + 3)).isValid());
    view.setCurrentIndex(model.index(3, 0));
    for (int batch = 1; batch <= 10; ++batch) {
      model.Grow(200'000);
      QCOMPARE(view.verticalScrollBar()->maximum(), 5 + batch * 200'000 - page);
    }
    QCOMPARE(view.firstVisibleRow(), 0);
    QCOMPARE(view.currentIndex().row(), 3);
  }

  void screenReadersSeeATableOfHeadersAndCells() {
    CountingModel model;
    model.Grow(2'000'000);
    ResultListView view;
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    QVERIFY(Show(view, model));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(list != nullptr);
    QCOMPARE(list->role(), QAccessible::Table);
    QAccessibleTableInterface* table = list->tableInterface();
    QVERIFY(table != nullptr);
    QCOMPARE(table->rowCount(), 2'000'000);
    QCOMPARE(table->columnCount(), 3);
    QCOMPARE(list->childCount(), (2'000'000 + 1) * 3);
    const auto at = [&](const QRect& rect) {
      return list->childAt(rect.center().x(), rect.center().y());
    };

    // The headers come first, then the rows.
    for (int column = 0; column < 3; ++column) {
      QAccessibleInterface* header = list->child(column);
      QCOMPARE(header->role(), QAccessible::ColumnHeader);
      QCOMPARE(header->text(QAccessible::Name),
               model.headerData(column, Qt::Horizontal).toString());
      QCOMPARE(at(header->rect()), header);
    }

    // A cell far down the list reads its row, stands where the view draws it
    // and is found at its place, by its index and by its row and column.
    view.scrollTo(model.index(1'500'000, 0));
    QAccessibleInterface* cell = table->cellAt(1'500'000, 2);
    QVERIFY(cell != nullptr);
    QCOMPARE(cell->role(), QAccessible::Cell);
    QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("r1500000c2"));
    QCOMPARE(cell->text(QAccessible::Description), QStringLiteral("tip 1500000"));
    QCOMPARE(cell->rect(), view.visualRect(model.index(1'500'000, 2))
                               .translated(view.viewport()->mapToGlobal(QPoint(0, 0))));
    QCOMPARE(at(cell->rect()), cell);
    const int index = list->indexOfChild(cell);
    QCOMPARE(index, (1'500'000 + 1) * 3 + 2);
    QCOMPARE(list->child(index), cell);
    QCOMPARE(cell->parent(), list);
    QCOMPARE(cell->tableCellInterface()->rowIndex(), 1'500'000);
    QCOMPARE(cell->tableCellInterface()->columnIndex(), 2);
    QCOMPARE(cell->tableCellInterface()->columnHeaderCells().value(0), list->child(2));
    QVERIFY(!cell->state().offscreen);
    QVERIFY(table->cellAt(0, 0)->state().offscreen);
    QCOMPARE(table->cellAt(2'000'000, 0), nullptr);
    QCOMPARE(list->child(list->childCount()), nullptr);

    // The current row is the focus; selections made either way agree.
    view.setCurrentIndex(model.index(1'500'000, 0));
    QCOMPARE(list->focusChild(), table->cellAt(1'500'000, 0));
    QVERIFY(table->selectRow(10));
    QVERIFY(table->selectRow(11));
    QCOMPARE(table->selectedRows(), (QList<int>{10, 11, 1'500'000}));
    QCOMPARE(table->selectedCellCount(), 9);
    QVERIFY(table->cellAt(11, 1)->state().selected);
    QVERIFY(view.selectionModel()->isRowSelected(11, QModelIndex()));
    QVERIFY(table->unselectRow(10));
    QVERIFY(!table->isRowSelected(10));
    QVERIFY(!view.selectionModel()->isRowSelected(10, QModelIndex()));
    QCOMPARE(table->selectedColumnCount(), 0);

    // Every row selected: the counts are exact, the list of cells is cut
    // short rather than made millions long.
    view.selectAll();
    QCOMPARE(table->selectedRowCount(), 2'000'000);
    QCOMPARE(table->selectedCellCount(), 6'000'000);
    QVERIFY(table->isColumnSelected(1));
    const QList<QAccessibleInterface*> some = table->selectedCells();
    QVERIFY(!some.isEmpty() && some.size() < 100'000);
    QCOMPARE(some.first(), table->cellAt(0, 0));
  }

  void cellsFollowTheRowsTheyStandOn() {
    CountingModel model;
    model.Grow(10);
    ResultListView view;
    QVERIFY(Show(view, model));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    QAccessibleTableInterface* table = list->tableInterface();
    QAccessibleInterface* cell = table->cellAt(5, 1);
    QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("r5c1"));

    // Cleared, the list has no such cell; filled again, the cell reads the
    // new row.
    model.Clear();
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(!cell->isValid());
    QVERIFY(cell->state().invalid);
    QCOMPARE(table->cellAt(5, 1), nullptr);
    model.Grow(20);
    QVERIFY(cell->isValid());
    QCOMPARE(table->cellAt(5, 1)->text(QAccessible::Name), QStringLiteral("r5c1"));

    // A screen reader's notice of a reset drops the cells made so far.
    const QAccessible::Id id = QAccessible::uniqueId(table->cellAt(5, 1));
    QAccessibleTableModelChangeEvent reset(&view, QAccessibleTableModelChangeEvent::ModelReset);
    table->modelChange(&reset);
    QCOMPARE(QAccessible::accessibleInterface(id), nullptr);
    QCOMPARE(table->cellAt(5, 1)->text(QAccessible::Name), QStringLiteral("r5c1"));
  }
};

QTEST_MAIN(ResultListViewTest)
#include "resultlistview_test.moc"
