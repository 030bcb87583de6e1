// The received-data list: the compact line model (text, order, batching, memory) and its item view
// (geometry, mouse and keyboard selection, click and double-click signals, scrolling, inserts at
// the top under a selection, the screen after many inserts against a full repaint, a list of a
// million lines).
#include "framelist.h"
#include "hex.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace
{

// Exercises a line-list model and its view through their public calls, synthetic mouse, key and
// wheel events, and pixel comparison. Helper functions turn hex text into bytes and either queue
// it for a later flush or insert it at once. ShownView then puts a list of known height on screen,
// so expected scroll positions can be worked out from row counts. New lines go in at row 0, so in
// a list of n lines the line that arrived as number i sits at row n-1-i, and many expected values
// rest on that. Slots ending in _data supply the table for the slot of the same name, and the
// tests share no state, since each builds its own model and view.
constexpr int kVisibleRows = 10;

// A line whose four data bytes spell n, so that every line of a long list differs.
std::string NumberedLine(unsigned n)
{
    // Four data bytes take three characters each, the closing byte three more and the terminator
    // one: 16 in all, well inside the 32.
    char text[32];
    // The highest byte comes first, so 258 gives " 00 00 01 02 FF" and 1000004 gives " 00 0F 42 44
    // FF".
    std::snprintf(text, sizeof text, " %02X %02X %02X %02X FF", (n >> 24) & 0xFF, (n >> 16) & 0xFF,
                  (n >> 8) & 0xFF, n & 0xFF);
    return text;
}

// The same text as a QString, the type that lineText() results are compared with.
QString NumberedText(unsigned n)
{
    return QString::fromStdString(NumberedLine(n));
}

// Lines are written here as the list shows them; the receiver hands the list their bytes.
std::string BytesOf(std::string_view hexLine)
{
    std::string bytes;
    // A line that does not parse is a mistake in the test's own data, so the run ends at once
    // instead of failing later in some comparison. The explicit length is needed because a
    // string_view need not end in a zero byte.
    if (!trevalo::ParseHexLine(hexLine, bytes))
        qFatal("not a hex line: %.*s", int(hexLine.size()), hexLine.data());
    return bytes;
}
// Leaves the line pending: it becomes a row at the next flush(). The byte buffer dies when this
// returns, so the model must have taken over the contents by then.
void queueText(FrameListModel &model, std::string_view hexLine)
{
    const std::string bytes = BytesOf(hexLine);
    model.queueLine(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}
// Adds the line as row 0 immediately, with its own rowsInserted signal and without a flush() from
// the caller. As with queueText, the buffer lives only for the length of the call.
void insertText(FrameListModel &model, std::string_view hexLine)
{
    const std::string bytes = BytesOf(hexLine);
    model.insertLine(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

// Lines 0 to count-1 in arrival order: line count-1 ends up at row 0.
void Fill(FrameListModel &model, unsigned count, unsigned first = 0)
{
    for (unsigned i = first; i < first + count; ++i)
        queueText(model, NumberedLine(i));
    model.flush();
}

// Counts the texts the view asks for, to see that painting touches only the visible rows.
class CountingModel : public FrameListModel
{
public:
    // Mutable because data() is const; a test sets it back to 0 just before the painting it wants
    // to measure.
    mutable int displayRequests = 0;
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Delegates also ask for fonts, colours and other roles, which would swamp the count; the
        // text is what a painted row needs.
        if (role == Qt::DisplayRole)
            ++displayRequests;
        return FrameListModel::data(index, role);
    }
};

// The view's own item options, to draw the rows as the delegate draws them.
class OptionView : public FrameListView
{
public:
    using FrameListView::initViewItemOption;
};

// A view of exactly kVisibleRows whole rows, shown on screen (offscreen platform).
struct ShownView {
    // Declared before the view so that it is destroyed after it: members go in reverse order, and
    // the view must not outlive the model it shows.
    FrameListModel model;
    FrameListView view;

    // Takes another model in place of its own when one is given. The view does not own it, so the
    // caller must declare that model before the ShownView and keep it alive as long.
    explicit ShownView(FrameListModel *other = nullptr)
    {
        // Without a frame the viewport has the full height of the widget, so the size set below
        // holds ten whole rows and no part of an eleventh.
        view.setFrameShape(QFrame::NoFrame);
        view.setModel(other ? other : &model);
        view.resize(185, kVisibleRows * kListLineHeight);
        view.show();
    }
    // show() merely asks for the window. Tests wait here before sending mouse events or checking
    // geometry, and wrap the call in QVERIFY because it returns false when the wait times out.
    bool exposed() { return QTest::qWaitForWindowExposed(&view); }
    // The vertical middle of a row in viewport coordinates, counted from the row now on top: with
    // row 12 on top, row 15 lies three and a half line heights down. The row need not exist, which
    // is how tests aim at the blank area below the last line. Ask again after scrolling, as the
    // point moves.
    QPoint rowPoint(int row) const
    {
        return QPoint(20, (row - view.topRow()) * view.lineHeight() + view.lineHeight() / 2);
    }
    void click(int row, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(view.viewport(), button, {}, rowPoint(row));
    }
    // Press, release, press, double-click, release: the whole sequence the window system sends.
    void doubleClick(int row)
    {
        // The event goes to the window and not to the viewport, so the point has to be in the
        // coordinates of the view, which is itself the top-level window. A frame or margin would
        // shift the two apart.
        const QPoint at = view.viewport()->mapTo(&view, rowPoint(row));
        QTest::mouseDClick(view.windowHandle(), Qt::LeftButton, {}, at);
    }
};

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot named like another plus _data
// is not a test: it runs first, and the test then runs once per row of its table.
class tst_FrameList : public QObject
{
    Q_OBJECT

private slots:
    // Model
    void lineText_data();
    void lineText();
    void newestLineOnTop();
    void queuedLinesAppearInOneInsertion();
    void insertLineIsOneRowAtTheTop();
    void clearReleasesMemory();
    void rolesAndFlags();
    void longLineIsShownByItsStart_data();
    void longLineIsShownByItsStart();

    // View
    void viewBasics();
    void geometry();
    void scrollTo_data();
    void scrollTo();
    void mouseClick_data();
    void mouseClick();
    void keyboardSelection_data();
    void keyboardSelection();
    void doubleClickEmitsOnceAndNoTrailingClick();
    void doubleClickThatEmptiesTheListReportsNoClick();
    void selectedLineStaysSelectedAcrossInserts();
    void insertsKeepTheScrollPosition_data();
    void insertsKeepTheScrollPosition();
    void clearRemovesTheSelection();
    void wheelAndScrollBarScroll();
    void scrollBarShowsOnlyWhileLinesOverflow_data();
    void scrollBarShowsOnlyWhileLinesOverflow();
    void paintingAsksOnlyForVisibleRows();
    void screenMatchesAFullRepaint_data();
    void screenMatchesAFullRepaint();
    void rowsAreTheDelegatesPixels_data();
    void rowsAreTheDelegatesPixels();
    void millionLines();
};

// ---------------------------------------------------------------------------------------------
// Model

void tst_FrameList::lineText_data()
{
    // The column name and type must match the QFETCH in the test, or the run aborts.
    QTest::addColumn<QString>("line");
    QTest::newRow("lone terminator") << " FF";
    QTest::newRow("play frame") << " 30 33 20 30 39 FF";
    QTest::newRow("zero and line feed") << " 00 0A FF";
    QTest::newRow("every digit and letter") << " 01 23 45 67 89 AB CD EF FF";
    QTest::newRow("ten bytes") << " 30 42 20 35 39 61 62 63 64 FF";
    // 300 bytes and the closing one: 301 bytes, 903 characters of text.
    QTest::newRow("overlong frame") << QString(" 78").repeated(300) + QStringLiteral(" FF");
    // 30001 bytes in a single line, so storing it and putting it back together must work for a
    // line of 90003 characters.
    QTest::newRow("longer than a storage block")
        << QString(" 5A 00 A5").repeated(10000) + QStringLiteral(" FF");
    QTest::newRow("no bytes") << "";
}

void tst_FrameList::lineText()
{
    QFETCH(QString, line);
    FrameListModel model;
    // The line under test gets a numbered neighbour on each side. If its start or end were kept
    // wrongly, the texts at rows 0 and 2 would come out wrong as well.
    insertText(model, NumberedLine(1));
    insertText(model, line.toStdString());
    insertText(model, NumberedLine(2));
    // Holds for the row without bytes too: a line of length zero still counts as a line and takes
    // up a row.
    QCOMPARE(model.lineCount(), 3);
    QCOMPARE(model.lineText(1), line);
    // data() gives the text cut to its first kShownCharacters, while lineText() above gives the
    // whole line; for short lines the two agree.
    QCOMPARE(model.data(model.index(1)).toString(), line.left(FrameListModel::kShownCharacters));
    QCOMPARE(model.lineText(0), NumberedText(2));
    QCOMPARE(model.lineText(2), NumberedText(1));
}

void tst_FrameList::newestLineOnTop()
{
    FrameListModel model;
    insertText(model, " 41 FF");
    insertText(model, " 42 FF");
    insertText(model, " 43 FF");
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.lineText(0), QStringLiteral(" 43 FF"));
    QCOMPARE(model.lineText(1), QStringLiteral(" 42 FF"));
    QCOMPARE(model.lineText(2), QStringLiteral(" 41 FF"));
    // Three lines occupy rows 0 to 2. The row just past them and row -1 give an empty text, so a
    // caller may pass selectedRow() on even when it is -1.
    QCOMPARE(model.lineText(3), QString());
    QCOMPARE(model.lineText(-1), QString());
}

void tst_FrameList::queuedLinesAppearInOneInsertion()
{
    FrameListModel model;
    insertText(model, NumberedLine(0));
    // Both halves of an insertion are watched: views rely on the announcement before the change as
    // well as on the report after it, one for one.
    QSignalSpy about(&model, &QAbstractItemModel::rowsAboutToBeInserted);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    queueText(model, NumberedLine(1));
    queueText(model, NumberedLine(2));
    queueText(model, NumberedLine(3));
    // Not shown until flushed: a view sees a consistent model at every moment.
    QCOMPARE(model.rowCount(), 1);
    // Pending lines are counted apart from rows, so row numbers do not move until the flush.
    QCOMPARE(model.pendingCount(), 3);
    QCOMPARE(model.lineText(0), NumberedText(0));
    QCOMPARE(inserted.count(), 0);

    model.flush();
    QCOMPARE(about.count(), 1);
    QCOMPARE(inserted.count(), 1);
    // The signal's arguments are parent, first row and last row. Three queued lines arrive as rows
    // 0 to 2 in one signal, not as three signals for row 0.
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    QCOMPARE(inserted.first().at(2).toInt(), 2);
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.pendingCount(), 0);
    // Inside a batch the order turns round as well: the line queued last gets row 0, and the old
    // line moves from row 0 to row 3.
    QCOMPARE(model.lineText(0), NumberedText(3));
    QCOMPARE(model.lineText(1), NumberedText(2));
    QCOMPARE(model.lineText(2), NumberedText(1));
    QCOMPARE(model.lineText(3), NumberedText(0));

    // An insertion of no rows would need a last row before its first, which Qt's insertion calls
    // do not allow, so an empty queue must not get that far.
    model.flush(); // nothing queued: no signal
    QCOMPARE(inserted.count(), 1);
}

void tst_FrameList::insertLineIsOneRowAtTheTop()
{
    FrameListModel model;
    Fill(model, 5);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    insertText(model, NumberedLine(5));
    QCOMPARE(inserted.count(), 1);
    // First and last row are both 0: one new row on top of the five, which move down by one.
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    QCOMPARE(inserted.first().at(2).toInt(), 0);
    QCOMPARE(model.lineText(0), NumberedText(5));
}

void tst_FrameList::clearReleasesMemory()
{
    FrameListModel model;
    QCOMPARE(model.memoryBytes(), std::size_t(0));
    Fill(model, 100000);
    // At least the bytes themselves (five per line) and an offset per line are held.
    QVERIFY(model.memoryBytes() >= std::size_t(100000) * (5 + 8));
    // Left unflushed on purpose, so that clear() meets listed and pending lines together.
    queueText(model, NumberedLine(100000)); // queued lines go too

    // Emptying is announced as a model reset, one signal for 100000 rows, and not as the removal
    // of rows.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.clear();
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.pendingCount(), 0);
    // Zero again, as for the new model above: clear() has to give the storage back, not just set
    // the line count to 0 and keep the capacity.
    QCOMPARE(model.memoryBytes(), std::size_t(0));
    // A flush right after clear() must stay silent. If the pending line had survived, it would
    // turn up here as a row.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.flush();
    QCOMPARE(inserted.count(), 0);

    insertText(model, " FF"); // after clearing, the next line is the only one
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.lineText(0), QStringLiteral(" FF"));
}

void tst_FrameList::rolesAndFlags()
{
    FrameListModel model;
    insertText(model, " 30 FF");
    const QModelIndex index = model.index(0);
    QCOMPARE(model.data(index, Qt::DisplayRole).toString(), QStringLiteral(" 30 FF"));
    // Text is offered for display alone; for the edit and decoration roles the model answers with
    // an invalid QVariant.
    QVERIFY(!model.data(index, Qt::EditRole).isValid());
    QVERIFY(!model.data(index, Qt::DecorationRole).isValid());
    // The list has one line, so row 1 lies past the end and yields no value.
    QVERIFY(!model.data(model.index(1), Qt::DisplayRole).isValid());
    QVERIFY(model.flags(index).testFlag(Qt::ItemIsSelectable));
    QVERIFY(model.flags(index).testFlag(Qt::ItemIsEnabled));
    QVERIFY(!model.flags(index).testFlag(Qt::ItemIsEditable));
    // Asked for the children of a row, a list model must answer 0, or views made for trees would
    // see the list nested inside itself.
    QCOMPARE(model.rowCount(index), 0); // a flat list
}

void tst_FrameList::longLineIsShownByItsStart_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("shownCharacters");
    // One byte shows as three characters, so the cut falls after most / 3 bytes. The table expects
    // exactly most characters there, which holds only while kShownCharacters is a multiple of
    // three.
    const int most = FrameListModel::kShownCharacters;
    QTest::newRow("a frame is shown whole") << 6 << 18;
    QTest::newRow("just short of the cut") << most / 3 << most;
    // One byte past the cut: the whole text has most + 3 characters, the shown one still has most.
    QTest::newRow("one byte more is cut") << most / 3 + 1 << most;
    QTest::newRow("a million bytes") << 1000000 << most;
}

void tst_FrameList::longLineIsShownByItsStart()
{
    // A view shows no more of a line than its start; the whole line is still there to copy.
    QFETCH(int, bytes);
    QFETCH(int, shownCharacters);
    std::string line;
    // Two alternating bytes and a different last one, so a lost or shifted byte changes the text.
    // Six bytes give " 30 31 30 31 30 FF".
    for (int i = 0; i < bytes; ++i)
        line += i + 1 == bytes ? " FF" : (i % 2 ? " 31" : " 30");
    FrameListModel model;
    insertText(model, line);
    // lineText() must return the line in full, three characters per byte, three million for the
    // longest row of the table.
    const QString whole = model.lineText(0);
    QCOMPARE(whole.size(), qsizetype(line.size()));
    QCOMPARE(whole, QString::fromStdString(line));
    const QString shown = model.data(model.index(0), Qt::DisplayRole).toString();
    QCOMPARE(shown.size(), qsizetype(shownCharacters));
    QCOMPARE(shown, whole.left(shownCharacters));
}

// ---------------------------------------------------------------------------------------------
// View

void tst_FrameList::viewBasics()
{
    FrameListModel model;
    FrameListView view;
    // Asking for the selection is allowed before a model is set, and the answer is -1, the value
    // for no selected row.
    QCOMPARE(view.selectedRow(), -1);
    view.setModel(&model);
    // The cast gives both sides the same pointer type, which QCOMPARE needs.
    QCOMPARE(view.model(), static_cast<QAbstractItemModel *>(&model));
    QCOMPARE(view.selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(view.lineHeight(), kListLineHeight);
    QCOMPARE(view.editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(view.selectedRow(), -1);
    // A height of 0 is raised to 1, so a row takes up at least one pixel.
    view.setLineHeight(0);
    QCOMPARE(view.lineHeight(), 1);
}

void tst_FrameList::geometry()
{
    ShownView v;
    QVERIFY(v.exposed());
    Fill(v.model, 40);
    QCOMPARE(v.view.visibleRowCount(), kVisibleRows);
    // The scroll bar counts rows, not pixels: with 40 lines and 10 visible, the last top row is 30
    // and a page is 10.
    QCOMPARE(v.view.verticalScrollBar()->maximum(), 40 - kVisibleRows);
    QCOMPARE(v.view.verticalScrollBar()->pageStep(), kVisibleRows);

    // The first possible top row, one in between and the last.
    for (int top : {0, 7, 30}) {
        v.view.verticalScrollBar()->setValue(top);
        QCOMPARE(v.view.topRow(), top);
        // Rows 0 and 39 are outside the viewport for some of the tops. visualRect() must still
        // place them, above or below: row 0 with 30 on top starts 30 line heights above the edge.
        for (int row : {0, top, top + 3, top + kVisibleRows - 1, 39}) {
            const QModelIndex index = v.model.index(row);
            const QRect rect = v.view.visualRect(index);
            QCOMPARE(rect, QRect(0, (row - top) * kListLineHeight, v.view.viewport()->width(),
                                 kListLineHeight));
            // Points of rows that are scrolled out lie off the viewport, so the way back from
            // point to row is checked for visible rows only. The corners are included because the
            // first and last pixel of a row must not fall to its neighbour.
            if (row >= top && row < top + kVisibleRows) {
                QCOMPARE(v.view.indexAt(rect.center()), index);
                QCOMPARE(v.view.indexAt(rect.topLeft()), index);
                QCOMPARE(v.view.indexAt(rect.bottomRight()), index);
            }
        }
    }
    // At the far end row 39 fills the last visible place, so a point below the viewport's tenth
    // row has no line under it.
    v.view.verticalScrollBar()->setValue(30);
    QVERIFY(!v.view.indexAt(QPoint(5, 10 * kListLineHeight + 1)).isValid()); // below row 39
    QVERIFY(!v.view.indexAt(QPoint(-1, 5)).isValid());
    QVERIFY(!v.view.visualRect(QModelIndex()).isValid());
}

void tst_FrameList::scrollTo_data()
{
    QTest::addColumn<int>("startTop");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("hint");
    QTest::addColumn<int>("top");
    using V = QAbstractItemView;
    // The list has 50 lines, so the top row can go from 0 to 40. With 5 on top, rows 5 to 14 are
    // visible and row 8 needs no move.
    QTest::newRow("visible row: no scrolling") << 5 << 8 << int(V::EnsureVisible) << 5;
    // Row 25 as the last of ten puts 25 - 10 + 1 = 16 on top.
    QTest::newRow("row below: it becomes the last visible")
        << 0 << 25 << int(V::EnsureVisible) << 16;
    QTest::newRow("row above: it becomes the top") << 20 << 3 << int(V::EnsureVisible) << 3;
    QTest::newRow("position at top") << 0 << 25 << int(V::PositionAtTop) << 25;
    QTest::newRow("position at bottom") << 0 << 25 << int(V::PositionAtBottom) << 16;
    // Half a page above the row: 25 - 10 / 2 = 20. Ten rows have no middle one, so row 25 becomes
    // the sixth.
    QTest::newRow("position at center") << 0 << 25 << int(V::PositionAtCenter) << 20;
    // Row 48 on top would leave blank space under row 49, so the top stops at 50 - 10 = 40.
    QTest::newRow("top beyond the end is clamped") << 0 << 48 << int(V::PositionAtTop) << 40;
    QTest::newRow("first row") << 30 << 0 << int(V::EnsureVisible) << 0;
}

void tst_FrameList::scrollTo()
{
    QFETCH(int, startTop);
    QFETCH(int, row);
    QFETCH(int, hint);
    QFETCH(int, top);
    ShownView v;
    QVERIFY(v.exposed());
    Fill(v.model, 50);
    v.view.verticalScrollBar()->setValue(startTop);
    v.view.scrollTo(v.model.index(row), QAbstractItemView::ScrollHint(hint));
    QCOMPARE(v.view.topRow(), top);
    // Whatever the hint, the requested row must end up at least partly inside the viewport,
    // including the case where the top was clamped.
    QVERIFY(v.view.viewport()->rect().intersects(v.view.visualRect(v.model.index(row))));
}

void tst_FrameList::mouseClick_data()
{
    QTest::addColumn<int>("lines");
    // A row of -1 means that no line is selected, here and in selectedAfter.
    QTest::addColumn<int>("selectedBefore");
    QTest::addColumn<int>("clickRow");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("selectedAfter");
    QTest::addColumn<int>("clicks");

    QTest::newRow("top line") << 3 << -1 << 0 << int(Qt::LeftButton) << 0 << 0 << 1;
    QTest::newRow("third line") << 3 << -1 << 2 << int(Qt::LeftButton) << 0 << 2 << 1;
    QTest::newRow("another line") << 3 << 0 << 1 << int(Qt::LeftButton) << 0 << 1 << 1;
    QTest::newRow("the selected line again") << 3 << 1 << 1 << int(Qt::LeftButton) << 0 << 1 << 1;
    // Where there is no line, a click selects nothing and is no click on a line.
    QTest::newRow("below the last line keeps the selection, no click")
        << 3 << 1 << 6 << int(Qt::LeftButton) << 0 << 1 << 0;
    // Row 6 does not exist in a list of three lines, but its place is still inside the ten-row
    // viewport, so the press does reach the view.
    QTest::newRow("below the last line with none selected, no click")
        << 3 << -1 << 6 << int(Qt::LeftButton) << 0 << -1 << 0;
    QTest::newRow("empty list, no click") << 0 << -1 << 0 << int(Qt::LeftButton) << 0 << -1 << 0;
    // In Qt's usual extended selection a control-click would deselect the line; here the line must
    // stay selected and the click must count.
    QTest::newRow("control-click on the selected line keeps it")
        << 3 << 1 << 1 << int(Qt::LeftButton) << int(Qt::ControlModifier) << 1 << 1;
    QTest::newRow("shift-click selects one line only")
        << 3 << 0 << 2 << int(Qt::LeftButton) << int(Qt::ShiftModifier) << 2 << 1;
    // The right button moves the selection to its line but sends no lineClicked.
    QTest::newRow("right button is no click")
        << 3 << -1 << 1 << int(Qt::RightButton) << 0 << 1 << 0;
}

void tst_FrameList::mouseClick()
{
    QFETCH(int, lines);
    QFETCH(int, selectedBefore);
    QFETCH(int, clickRow);
    QFETCH(int, button);
    QFETCH(int, modifiers);
    QFETCH(int, selectedAfter);
    QFETCH(int, clicks);

    ShownView v;
    QVERIFY(v.exposed());
    Fill(v.model, unsigned(lines));
    // Selected by the program and before the spies exist, so nothing from the preparation can
    // enter the counts.
    if (selectedBefore >= 0)
        v.view.setCurrentIndex(v.model.index(selectedBefore));
    QCOMPARE(v.view.selectedRow(), selectedBefore);

    QSignalSpy clicked(&v.view, &FrameListView::lineClicked);
    QSignalSpy doubleClicked(&v.view, &FrameListView::lineDoubleClicked);
    // A start value that selectedRow() does not use even for an empty selection, so a handler that
    // did not run cannot pass for one that saw no selection.
    int rowAtClick = -2;
    // Reads the selection from inside the signal. lineClicked has to come after the selection has
    // changed, because a handler that looks up the selected line would otherwise get the previous
    // one.
    connect(&v.view, &FrameListView::lineClicked, this, [&] { rowAtClick = v.view.selectedRow(); });
    QTest::mouseClick(v.view.viewport(), Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers),
                      v.rowPoint(clickRow));

    QCOMPARE(clicked.count(), clicks);
    QCOMPARE(doubleClicked.count(), 0);
    QCOMPARE(v.view.selectedRow(), selectedAfter);
    if (clicks)
        QCOMPARE(rowAtClick, selectedAfter); // the handler sees the new selection
    if (selectedAfter >= 0)
        QCOMPARE(v.model.lineText(selectedAfter),
                 NumberedText(unsigned(lines - 1 - selectedAfter)));
}

void tst_FrameList::keyboardSelection_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expected");
    // Whether the key must send lineClicked. In this table that goes with the selected row
    // changing: a key that leaves the row as it was sends nothing.
    QTest::addColumn<bool>("clicked");

    // 30 lines, 10 visible.
    QTest::newRow("down with none selected takes the top line")
        << -1 << int(Qt::Key_Down) << 0 << true;
    QTest::newRow("end with none selected") << -1 << int(Qt::Key_End) << 29 << true;
    QTest::newRow("down") << 3 << int(Qt::Key_Down) << 4 << true;
    QTest::newRow("up") << 3 << int(Qt::Key_Up) << 2 << true;
    QTest::newRow("up on the top line") << 0 << int(Qt::Key_Up) << 0 << false;
    QTest::newRow("down on the last line") << 29 << int(Qt::Key_Down) << 29 << false;
    // A page is the ten visible rows: 3 + 10 = 13.
    QTest::newRow("page down") << 3 << int(Qt::Key_PageDown) << 13 << true;
    // 25 + 10 would be row 35; the move stops at the last row, 29, and still counts as a click
    // because the row changed.
    QTest::newRow("page down near the end") << 25 << int(Qt::Key_PageDown) << 29 << true;
    QTest::newRow("page up") << 15 << int(Qt::Key_PageUp) << 5 << true;
    QTest::newRow("page up near the top") << 4 << int(Qt::Key_PageUp) << 0 << true;
    QTest::newRow("home") << 17 << int(Qt::Key_Home) << 0 << true;
    QTest::newRow("end") << 2 << int(Qt::Key_End) << 29 << true;
    QTest::newRow("home on the top line") << 0 << int(Qt::Key_Home) << 0 << false;
    QTest::newRow("left changes nothing") << 5 << int(Qt::Key_Left) << 5 << false;
    // Item views normally use letters to search for a matching item. F is also a hex digit found
    // in each line here, and must not move the selection.
    QTest::newRow("a letter changes nothing") << 5 << int(Qt::Key_F) << 5 << false;
}

void tst_FrameList::keyboardSelection()
{
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, expected);
    QFETCH(bool, clicked);

    ShownView v;
    QVERIFY(v.exposed());
    Fill(v.model, 30);
    if (start >= 0) {
        v.view.setCurrentIndex(v.model.index(start)); // by the program: no click signal
        v.view.scrollTo(v.model.index(start));
    }
    QSignalSpy spy(&v.view, &FrameListView::lineClicked);
    // Keys go to the view, which has the focus, while the mouse events of the other tests go to
    // its viewport.
    QTest::keyClick(&v.view, Qt::Key(key));

    QCOMPARE(v.view.selectedRow(), expected);
    QCOMPARE(spy.count(), clicked ? 1 : 0);
    // The current index must follow the selection, as the next key starts from it.
    QCOMPARE(v.view.currentIndex().row(), expected);
    // The selected line is scrolled into view.
    QVERIFY(v.view.viewport()->rect().contains(v.view.visualRect(v.model.index(expected))));
}

void tst_FrameList::doubleClickEmitsOnceAndNoTrailingClick()
{
    ShownView v;
    QVERIFY(v.exposed());
    Fill(v.model, 5);
    QSignalSpy clicked(&v.view, &FrameListView::lineClicked);
    QSignalSpy doubleClicked(&v.view, &FrameListView::lineDoubleClicked);
    // The signal inherited from QAbstractItemView must still be sent next to the list's own one,
    // since code connected to the base class depends on it.
    QSignalSpy qtDoubleClicked(&v.view, &QAbstractItemView::doubleClicked);

    v.doubleClick(2);
    QCOMPARE(doubleClicked.count(), 1);
    QCOMPARE(clicked.count(),
             1); // the first click of the two; the double-click's release is not one
    QCOMPARE(qtDoubleClicked.count(), 1);
    // The first argument of the first signal is the index that was hit.
    QCOMPARE(qtDoubleClicked.first().first().toModelIndex().row(), 2);
    QCOMPARE(v.view.selectedRow(), 2);

    // A double-click on the empty part of the list is a double-click of the list too; its first
    // click lands on no line, so it is no click.
    v.doubleClick(8);
    // The inherited signal is left out here: for the blank area it is the list's own double-click
    // signal that counts.
    QCOMPARE(doubleClicked.count(), 2);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(v.view.selectedRow(), 2);
}

void tst_FrameList::doubleClickThatEmptiesTheListReportsNoClick()
{
    ShownView v;
    QVERIFY(v.exposed());
    Fill(v.model, 3);
    // What the window does: a double-click empties the list; a click reads the selected line.
    connect(&v.view, &FrameListView::lineDoubleClicked, &v.model, &FrameListModel::clear);
    // Collects the selected row at the moment of each click, so a late or extra click shows up as
    // a further entry.
    QList<int> rowsAtClick;
    connect(&v.view, &FrameListView::lineClicked, this,
            [&] { rowsAtClick << v.view.selectedRow(); });

    // The first press and release select row 1 and record it. The double-click then clears the
    // model, and the last release arrives over an empty list, where a click would record -1.
    v.doubleClick(1);
    QCOMPARE(v.model.lineCount(), 0);
    QCOMPARE(rowsAtClick, QList<int>{1}); // never a click on line -1 after emptying
    QCOMPARE(v.view.selectedRow(), -1);

    // The next frame's line is the only line, and clicking it selects it.
    insertText(v.model, " 30 FF");
    // Shows that the view is usable after being emptied in the middle of a mouse sequence: no
    // leftover state may swallow this click.
    v.click(0);
    QCOMPARE(rowsAtClick, (QList<int>{1, 0}));

    // Double-clicking below the lines empties the list just the same, with no click at all: its
    // first click lands on no line and leaves the selection (the earlier line, now row 1) alone.
    insertText(v.model, " 31 FF");
    // Two lines are listed, so row 5 is blank space. The selected line, now at row 1, must not be
    // reported just because something is selected.
    v.doubleClick(5);
    QCOMPARE(v.model.lineCount(), 0);
    QCOMPARE(rowsAtClick, (QList<int>{1, 0}));
}

void tst_FrameList::selectedLineStaysSelectedAcrossInserts()
{
    ShownView v;
    QVERIFY(v.exposed());
    Fill(v.model, 5);
    v.click(1);
    QCOMPARE(v.view.selectedRow(), 1);
    const QString selectedText = v.model.lineText(1);

    insertText(v.model, NumberedLine(100));
    QCOMPARE(v.view.selectedRow(), 2);
    Fill(v.model, 3, 200); // one insertion of three rows
    QCOMPARE(v.view.selectedRow(), 5);
    QCOMPARE(v.model.lineText(v.view.selectedRow()), selectedText);
    QCOMPARE(v.view.currentIndex().row(), 5);

    // Keyboard movement goes on from the line where it now is.
    QSignalSpy spy(&v.view, &FrameListView::lineClicked);
    // Starting from row 5, Up reaches row 4. Had the current index stayed at the old row 1, the
    // key would have ended at row 0.
    QTest::keyClick(&v.view, Qt::Key_Up);
    QCOMPARE(v.view.selectedRow(), 4);
    QCOMPARE(spy.count(), 1);
}

void tst_FrameList::insertsKeepTheScrollPosition_data()
{
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("topAfter");
    // Three lines are inserted in each case. At top row 0 the view stays on row 0, so the new
    // lines push the old ones down.
    QTest::newRow("at the top the newest lines come into view") << 0 << 0;
    // The top row moves along by the number of lines inserted, 20 + 3, which keeps the same text
    // at the same place for the reader.
    QTest::newRow("scrolled down the same lines stay in view") << 20 << 23;
    // 40 is the last top row for 50 lines and 43 the last for 53, so the range must grow before
    // the position moves, or the new position would be clamped at 40.
    QTest::newRow("at the end the same lines stay in view") << 40 << 43;
}

void tst_FrameList::insertsKeepTheScrollPosition()
{
    QFETCH(int, top);
    QFETCH(int, topAfter);
    ShownView v;
    QVERIFY(v.exposed());
    Fill(v.model, 50);
    v.view.verticalScrollBar()->setValue(top);
    // The text is taken from the view's first visible row, so the later comparison is about the
    // line itself and not its row number.
    const QString topText = v.model.data(v.view.indexAt(v.rowPoint(top))).toString();

    Fill(v.model, 3, 1000);
    QCOMPARE(v.view.topRow(), topAfter);
    QCOMPARE(v.view.verticalScrollBar()->maximum(), 53 - kVisibleRows);
    // A point three pixels below the upper edge, inside the first visible row.
    const QString shownOnTop = v.model.data(v.view.indexAt(QPoint(20, 3))).toString();
    if (top == 0)
        QCOMPARE(shownOnTop, NumberedText(1002));
    else
        QCOMPARE(shownOnTop, topText);
}

void tst_FrameList::clearRemovesTheSelection()
{
    ShownView v;
    QVERIFY(v.exposed());
    Fill(v.model, 30);
    v.view.verticalScrollBar()->setValue(12);
    // With row 12 on top this is the fourth visible row, so the click also checks that the scroll
    // position is added in.
    v.click(15);
    QCOMPARE(v.view.selectedRow(), 15);

    v.model.clear();
    // All traces of the old rows have to go with the reset: selection, current index, scroll
    // position and range. A leftover top row or index would point past the end of the list.
    QCOMPARE(v.view.selectedRow(), -1);
    QVERIFY(!v.view.currentIndex().isValid());
    QCOMPARE(v.view.topRow(), 0);
    QCOMPARE(v.view.verticalScrollBar()->maximum(), 0);
    QVERIFY(!v.view.indexAt(v.rowPoint(0)).isValid());

    QSignalSpy spy(&v.view, &FrameListView::lineClicked);
    QTest::keyClick(&v.view, Qt::Key_Down); // nothing to select
    QCOMPARE(spy.count(), 0);
    QCOMPARE(v.view.selectedRow(), -1);
}

void tst_FrameList::wheelAndScrollBarScroll()
{
    ShownView v;
    QVERIFY(v.exposed());
    Fill(v.model, 100);
    const QPoint at = v.rowPoint(2);
    // One notch of an ordinary wheel is 120 units of angle, negative towards the user, which
    // scrolls down. The pixel distance is left empty, as a plain mouse wheel reports none.
    QWheelEvent down(at, v.view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v.view.viewport(), &down);
    // Lines per notch is a setting of the desktop, so it is read here and not written as a number.
    const int step = QApplication::wheelScrollLines();
    QCOMPARE(v.view.topRow(), step);

    QWheelEvent up(at, v.view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v.view.viewport(), &up);
    QCOMPARE(v.view.topRow(), 0);

    v.view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(v.view.topRow(), kVisibleRows);
    v.view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(v.view.topRow(), 100 - kVisibleRows);
    // With row 90 on top, row 99 is the last visible one and must be found at its own place.
    QCOMPARE(v.view.indexAt(v.rowPoint(99)).row(), 99);
    // Row 0 is now 90 rows above the viewport; its position is still exact and negative.
    QCOMPARE(v.view.visualRect(v.model.index(0)).top(), -(100 - kVisibleRows) * kListLineHeight);
}

void tst_FrameList::scrollBarShowsOnlyWhileLinesOverflow_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("oneByOne"); // one insertion per line, as frames come at the line's rate
    QTest::addColumn<bool>("emptied");  // the list emptied afterwards
    QTest::addColumn<bool>("barShown");
    QTest::addColumn<bool>("hiddenMeanwhile"); // the list out of view while the lines come

    // Exactly ten lines fill the page and leave nothing to scroll, so there must be no bar; the
    // eleventh line in the next row brings it.
    QTest::newRow("as many lines as fit") << kVisibleRows << false << false << false << false;
    QTest::newRow("one line more than fits") << kVisibleRows + 1 << false << false << true << false;
    QTest::newRow("lines one by one past the page")
        << 3 * kVisibleRows << true << false << true << false;
    QTest::newRow("lines past the page, then emptied")
        << 3 * kVisibleRows << true << true << false << false;
    QTest::newRow("lines one by one past the page while the list is out of view")
        << 3 * kVisibleRows << true << false << true << true;
}

void tst_FrameList::scrollBarShowsOnlyWhileLinesOverflow()
{
    // Most new lines change the scroll bar's range quietly: only a range that becomes empty or
    // stops being so shows or hides the bar.
    QFETCH(int, lines);
    QFETCH(bool, oneByOne);
    QFETCH(bool, emptied);
    QFETCH(bool, barShown);
    QFETCH(bool, hiddenMeanwhile);
    ShownView v;
    QVERIFY(v.exposed());
    // Hidden after it has been shown once, so the range changes from empty to not empty while the
    // view is out of sight, and the bar has to be right when the view comes back.
    if (hiddenMeanwhile)
        v.view.hide();
    for (int i = 0; i < lines; ++i) {
        insertText(v.model, NumberedLine(i));
        // Events run between two insertions, so the view lays out and paints in between. Without
        // this the whole run of insertions is handled before the view gets its first turn.
        if (oneByOne)
            QCoreApplication::processEvents();
    }
    if (emptied)
        v.model.clear();
    if (hiddenMeanwhile) {
        v.view.show();
        QVERIFY(v.exposed());
    }
    // Showing or hiding the bar may be left to a posted event, so the queue is run before the bar
    // is looked at.
    QCoreApplication::processEvents();
    QCOMPARE(v.view.verticalScrollBar()->isVisible(), barShown);
    QCOMPARE(v.view.verticalScrollBar()->maximum(),
             emptied ? 0 : std::max(0, lines - kVisibleRows));
}

void tst_FrameList::paintingAsksOnlyForVisibleRows()
{
    // Has to come before the ShownView, so that the view is destroyed while its model still
    // exists.
    CountingModel model;
    Fill(model, 100000);
    ShownView v(&model);
    QVERIFY(v.exposed());
    // In the middle of the list, so a view that walked from either end to the visible rows would
    // ask for far too many texts.
    v.view.verticalScrollBar()->setValue(50000);
    // Painting still due from showing and scrolling is done now, so the count below belongs to the
    // grab alone.
    QCoreApplication::processEvents();

    model.displayRequests = 0;
    const QPixmap shot = v.view.grab();
    QVERIFY(!shot.isNull());
    QVERIFY2(model.displayRequests > 0, "nothing painted");
    // Room for ten rows and a partly visible eleventh, asked for twice each: 22 requests against
    // 100000 lines. The check before it makes sure that a view which painted nothing does not
    // pass.
    QVERIFY2(model.displayRequests <= 2 * (kVisibleRows + 1),
             qPrintable(QString::number(model.displayRequests)));
}

void tst_FrameList::screenMatchesAFullRepaint_data()
{
    QTest::addColumn<int>("before");   // lines listed before
    QTest::addColumn<int>("selected"); // row clicked before, -1 for none
    QTest::addColumn<int>("top");      // top row before
    QTest::addColumn<int>("steps");    // insertions while on screen
    QTest::addColumn<int>("perStep");  // lines per insertion
    QTest::addColumn<int>("wheel");    // wheel notches down after the insertions

    // The list grows from nothing past the page, so the scroll bar appears partway and narrows the
    // viewport while rows are being moved.
    QTest::newRow("lines one by one into an empty list") << 0 << -1 << 0 << 25 << 1 << 0;
    QTest::newRow("lines one by one at the top of a full list") << 40 << -1 << 0 << 25 << 1 << 0;
    // Twelve insertions carry the selected line from row 2 to row 14, out at the lower edge; its
    // highlight must leave no remains on the way.
    QTest::newRow("a selected line moving down and out") << 40 << 2 << 0 << 12 << 1 << 0;
    // Fifteen lines at once replace the whole page, so no row on screen can be reused by moving
    // it.
    QTest::newRow("more lines at once than fit") << 40 << 3 << 0 << 3 << 15 << 0;
    QTest::newRow("scrolled down while lines come") << 200 << 25 << 20 << 25 << 1 << 0;
    // Twenty lines arrive in pairs, then three notches scroll the other way, so rows have to come
    // in at the lower edge too.
    QTest::newRow("wheel after lines came") << 100 << 5 << 0 << 10 << 2 << 3;
}

void tst_FrameList::screenMatchesAFullRepaint()
{
    // The view moves the rows already on screen and paints only the new ones, and draws rows from
    // pictures it keeps: what is on screen after many such steps must be what a full repaint of
    // the same state draws.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QSKIP("reads the screen from the offscreen platform's backing store");
    QFETCH(int, before);
    QFETCH(int, selected);
    QFETCH(int, top);
    QFETCH(int, steps);
    QFETCH(int, perStep);
    QFETCH(int, wheel);

    ShownView v;
    // ShownView turned the frame off. With one, the viewport starts a little inside the window, so
    // moving rows on screen has to respect that offset and leave the frame alone.
    v.view.setFrameShape(QFrame::StyledPanel);
    QVERIFY(v.exposed());
    // A running number keeps the lines different from one Fill to the next. With repeated lines, a
    // row left at the wrong place could look right.
    unsigned next = 0;
    Fill(v.model, unsigned(before), next);
    next += unsigned(before);
    QCoreApplication::processEvents();
    if (selected >= 0)
        v.click(selected);
    v.view.verticalScrollBar()->setValue(top);
    QCoreApplication::processEvents();
    for (int step = 0; step < steps; ++step) {
        Fill(v.model, unsigned(perStep), next);
        next += unsigned(perStep);
        QCoreApplication::processEvents(); // painted as each insertion comes
    }
    for (int notch = 0; notch < wheel; ++notch) {
        const QPoint at = v.rowPoint(1);
        QWheelEvent event(at, v.view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(v.view.viewport(), &event);
        QCoreApplication::processEvents();
    }
    // Gives painting that was put off the time to reach the screen before it is read.
    QTest::qWait(20);

    // Reads what the steps above have left on screen, before the grab below draws the same state
    // again from nothing. Both go to the same pixel format so that they can be compared value by
    // value.
    const QImage onScreen =
        v.view.screen()->grabWindow(v.view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage repainted = v.view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(onScreen.size(), repainted.size());
    int differing = 0;
    QPoint firstDifference;
    for (int y = 0; y < onScreen.height(); ++y) {
        for (int x = 0; x < onScreen.width(); ++x) {
            // The counter is raised only where the pixels differ, since && stops before it
            // otherwise, and it is still 0 just for the first of them, whose place is kept for the
            // message.
            if (onScreen.pixel(x, y) != repainted.pixel(x, y) && differing++ == 0)
                firstDifference = QPoint(x, y);
        }
    }
    QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 pixels differ, the first at %2,%3")
                                            .arg(differing)
                                            .arg(firstDifference.x())
                                            .arg(firstDifference.y())));
}

void tst_FrameList::rowsAreTheDelegatesPixels_data()
{
    QTest::addColumn<QStringList>("lines"); // arrival order: the last is on top
    QTest::addColumn<int>("selected");      // row clicked, -1 for none
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("formFont"); // the window's font, else the application's

    QTest::newRow("frames") << QStringList{" 30 33 20 30 39 FF", " 01 23 45 67 89 AB CD EF FF",
                                           " FF", " 00 0A FF"}
                            << -1 << 185 << false;
    // Row 1 is the middle of three lines, so plain rows above and below the selected one are
    // compared.
    QTest::newRow("a selected frame among others")
        << QStringList{" 30 33 20 30 39 FF", " 51 52 FF", " 31 FF"} << 1 << 185 << false;
    // 41 and 13 bytes of text do not fit into the row and must be cut short just as the delegate
    // does it; the short line on top fits.
    QTest::newRow("lines longer than the row is wide")
        << QStringList{QString(" 78").repeated(40) + QStringLiteral(" FF"),
                       QString(" AB").repeated(12) + QStringLiteral(" FF"), " 30 FF"}
        << -1 << 185 << false;
    // The selected row 0 is left out of the comparison, so it is the six-byte line at row 1 that
    // is checked at this width.
    QTest::newRow("a narrow list")
        << QStringList{" 30 33 20 30 39 FF", " 41 42 43 44 45 46 FF"} << 0 << 60 << false;
    // The window's face kerns some digits with the blank after them ("A" among them): every digit
    // before a blank, so that each row drawn from its groups' glyphs shows the kerning too. The
    // top row, the first one drawn, has none of the kerned ones: the look is checked on it.
    const QStringList everyDigitBeforeABlank = {" 00 01 02 03 04 05 FF", " 06 07 08 09 0A 0B FF",
                                                " 0C 0D 0E 0F A0 FA FF", " AA 0A FF",
                                                " 30 33 20 30 39 FF"};
    QTest::newRow("every digit before a blank, the window's font")
        << everyDigitBeforeABlank << -1 << 185 << true;
    QTest::newRow("every digit before a blank, the application's font")
        << everyDigitBeforeABlank << -1 << 185 << false;
    // From the top: a short line, the selected one, one with repeated 0A groups and one of 31
    // bytes. The last two are drawn under a selected row in the window's font.
    QTest::newRow("a selected row and a line too long, the window's font")
        << QStringList{QString(" 0A").repeated(30) + QStringLiteral(" FF"), " 30 0A 0A FF",
                       " 31 FF", " 30 FF"}
        << 1 << 185 << true;
}

void tst_FrameList::rowsAreTheDelegatesPixels()
{
    // Rows are drawn from pictures, plain ones without the delegate: every row, plain, selected,
    // elided or not, must come out as the delegate draws it in place over the background.
    QFETCH(QStringList, lines);
    QFETCH(int, selected);
    QFETCH(int, width);
    QFETCH(bool, formFont);

    FrameListModel model;
    OptionView view;
    // The font is set before the model and the first painting, so that no row has been drawn in
    // another font yet.
    if (formFont)
        view.setFont(FormLookFont());
    view.setFrameShape(QFrame::NoFrame);
    view.setModel(&model);
    view.resize(width, kVisibleRows * kListLineHeight);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (const QString &line : lines)
        insertText(model, line.toStdString());
    QCoreApplication::processEvents();
    // The tables list at most five lines for a view of ten, so the list is not scrolled and a
    // row's place follows from its number alone. An x of 5 is inside the narrowest list too.
    if (selected >= 0) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                          QPoint(5, selected * kListLineHeight + kListLineHeight / 2));
        QCOMPARE(view.selectedRow(), selected);
    }
    QCoreApplication::processEvents();
    // Only the viewport is taken, because the reference below has no frame or scroll bar.
    const QImage drawn = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);

    QWidget *viewport = view.viewport();
    // Made in device pixels and then told the ratio, so the painter can use the view's own
    // coordinates and the two images come out equally large.
    QPixmap expectedPixmap(viewport->size() * viewport->devicePixelRatio());
    expectedPixmap.setDevicePixelRatio(viewport->devicePixelRatio());
    // The delegate draws over the view's background, so the same colour has to lie under the
    // reference; it also covers the blank part below the last line.
    expectedPixmap.fill(viewport->palette().color(viewport->backgroundRole()));
    {
        // The inner block ends the painter before the pixmap is turned into an image; it must not
        // be read while still being painted on.
        QPainter painter(&expectedPixmap);
        QStyleOptionViewItem base;
        // Takes font, palette and the other settings from the view itself, so that the reference
        // differs from the rows only in how it is drawn. What varies by row is set on a copy.
        view.initViewItemOption(&base);
        // Focus can be held by the view or its viewport, and either one makes the current row a
        // focused one.
        const bool focus = view.hasFocus() || viewport->hasFocus();
        for (int row = 0; row < model.lineCount(); ++row) {
            const QModelIndex index = model.index(row);
            QStyleOptionViewItem option = base;
            option.rect = view.visualRect(index);
            option.palette.setCurrentColorGroup(QPalette::Normal); // as a list box's items
            if (view.selectionModel()->isSelected(index))
                option.state |= QStyle::State_Selected;
            if (focus && index == view.currentIndex())
                option.state |= QStyle::State_HasFocus;
            view.itemDelegateForIndex(index)->paint(&painter, option, index);
        }
    }
    const QImage expected = expectedPixmap.toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(drawn.size(), expected.size());
    // Pixels are counted through to the end instead of stopping at the first, so the message tells
    // a stray pixel from a row that is wrong throughout.
    int differing = 0;
    QPoint firstDifference;
    // The selected row is the delegate's own drawing with the view's focus and hover, which
    // this reference does not follow; the rows around it are compared.
    const QRect selectedRect = selected >= 0 ? view.visualRect(model.index(selected)) : QRect();
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (selectedRect.contains(x, y))
                continue;
            if (drawn.pixel(x, y) != expected.pixel(x, y) && differing++ == 0)
                firstDifference = QPoint(x, y);
        }
    }
    QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 pixels differ, the first at %2,%3")
                                            .arg(differing)
                                            .arg(firstDifference.x())
                                            .arg(firstDifference.y())));
}

void tst_FrameList::millionLines()
{
    constexpr unsigned kLines = 1000000;
    ShownView v;
    QVERIFY(v.exposed());
    QSignalSpy inserted(&v.model, &QAbstractItemModel::rowsInserted);
    Fill(v.model, kLines);
    // A million lines reach the view as one insertion; a signal per line would make it update its
    // geometry a million times.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(v.model.lineCount(), int(kLines));
    QCOMPARE(v.view.verticalScrollBar()->maximum(), int(kLines) - kVisibleRows);
    QCoreApplication::processEvents();

    // To the oldest line and back, by keyboard; each move is a click for the window.
    QSignalSpy clicked(&v.view, &FrameListView::lineClicked);
    QTest::keyClick(&v.view, Qt::Key_End);
    QCOMPARE(v.view.selectedRow(), int(kLines) - 1);
    QCOMPARE(v.model.lineText(v.view.selectedRow()), NumberedText(0));
    QCOMPARE(v.view.topRow(), int(kLines) - kVisibleRows);
    // One page up is ten rows, so the selection goes to row 999989. Together with End that makes
    // two clicks.
    QTest::keyClick(&v.view, Qt::Key_PageUp);
    QCOMPARE(v.view.selectedRow(), int(kLines) - 1 - kVisibleRows);
    QCOMPARE(clicked.count(), 2);
    // Painting must also work at row numbers this large.
    QVERIFY(!v.view.grab().isNull());

    // New frames on top while the operator looks at the end: the view and selection stay put.
    const int top = v.view.topRow();
    const QString selected = v.model.lineText(v.view.selectedRow());
    Fill(v.model, 5, kLines);
    // Five lines came in on top, so the same text is now five rows further down, and the top row
    // goes along with it.
    QCOMPARE(v.view.topRow(), top + 5);
    QCOMPARE(v.model.lineText(v.view.selectedRow()), selected);

    // The fifth visible row, given relative to the present top, which checks that clicks are still
    // matched to the right row this far down.
    v.click(v.view.topRow() + 4);
    QCOMPARE(clicked.count(), 3);
    QCOMPARE(v.view.selectedRow(), top + 5 + 4);

    QTest::keyClick(&v.view, Qt::Key_Home);
    QCOMPARE(v.view.selectedRow(), 0);
    // The five new lines have the numbers 1000000 to 1000004, and the last of them is the newest.
    QCOMPARE(v.model.lineText(0), NumberedText(kLines + 4));
    QCOMPARE(v.view.topRow(), 0);

    v.model.clear();
    // The storage is given back for a long list as well, while a view is still attached and has a
    // line selected.
    QCOMPARE(v.model.memoryBytes(), std::size_t(0));
    QCOMPARE(v.view.selectedRow(), -1);
}

// Supplies a main() that sets up the QApplication needed for widgets and runs the slots. The test
// class is declared in a source file, so its moc output has to be included here, after the class.
QTEST_MAIN(tst_FrameList)
#include "tst_framelist.moc"
