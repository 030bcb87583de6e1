// The received-data list ListBox1: a compact store of frame lines, newest first, and the item view
// that shows it. Built for floods of frames: a line costs its bytes plus one offset, a line goes on
// top in constant time, and the view lays nothing out per row (row i sits at i line heights, only
// the visible rows are painted), so neither gets slower as the list grows.
#pragma once

#include "formlook.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QPixmap>
#include <QRawFont>
#include <QStyle>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace framelist_detail
{

// Append-only storage in fixed-size blocks: growing never moves or copies what is stored (no pause
// and no double footprint while a large list grows), and release() gives every block back.
template <typename T, unsigned BlockLog2> class BlockArray
{
public:
    static constexpr std::size_t kPerBlock = std::size_t{1} << BlockLog2;

    std::size_t size() const { return size_; }
    T operator[](std::size_t i) const { return blocks_[i >> BlockLog2][i & (kPerBlock - 1)]; }

    // Makes room for `more` elements beyond size(). Throws std::bad_alloc with the contents
    // unchanged.
    void reserveMore(std::size_t more)
    {
        const std::size_t blocksNeeded = (size_ + more + kPerBlock - 1) >> BlockLog2;
        while (blocks_.size() < blocksNeeded)
            blocks_.push_back(std::unique_ptr<T[]>(new T[kPerBlock]));
    }
    // Only after reserveMore() made room.
    void append(T value)
    {
        blocks_[size_ >> BlockLog2][size_ & (kPerBlock - 1)] = value;
        ++size_;
    }
    void release()
    {
        std::vector<std::unique_ptr<T[]>>().swap(blocks_);
        size_ = 0;
    }
    std::size_t memoryBytes() const
    {
        return blocks_.size() * kPerBlock * sizeof(T) +
               blocks_.capacity() * sizeof(std::unique_ptr<T[]>);
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

} // namespace framelist_detail

// The lines of the received-data list, newest at row 0. Each line is kept as the frame's bytes and
// formatted as " XX XX ... FF" (a blank and two upper-case hex digits per byte) only when asked.
// Lines are stored in arrival order; row r is the (lineCount() - 1 - r)-th line to arrive.
class FrameListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    static constexpr int kShownCharacters = 1023; // 341 whole groups

    explicit FrameListModel(QObject *parent = nullptr);
    ~FrameListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // Qt::DisplayRole: the line as a view shows it: lineText(row), cut after kShownCharacters for a
    // longer line. No list is that wide, and laying out a line of a million bytes whole would
    // take seconds per paint. Every other role: no data.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Puts one line at the top at once (one row insertion): the count bytes of a received frame,
    // possibly none, copied. Throws std::bad_alloc when memory runs out and std::length_error when
    // the list holds INT_MAX lines; either way the list is left as it was.
    void insertLine(const std::uint8_t *bytes, std::size_t count);
    // Stores a line without showing it yet; flush() shows every queued line with one row
    // insertion, the last queued on top. Same errors as insertLine().
    void queueLine(const std::uint8_t *bytes, std::size_t count);
    void flush();
    // Lines queued and not yet shown.
    int pendingCount() const;

    // Removes every line, queued ones included, and gives their memory back (a model reset).
    void clear();

    // The text of the line at a row, exactly as it was inserted; an empty text for a row outside
    // 0 to lineCount() - 1.
    QString lineText(int row) const;
    // Lines shown (rows).
    int lineCount() const { return shown_; }
    // Heap memory held for the lines, queued ones included, in bytes; 0 for an empty list.
    std::size_t memoryBytes() const;

private:
    std::size_t storedLines() const { return starts_.size(); }
    // Byte range of the index-th line to arrive.
    std::size_t lineBegin(std::size_t index) const { return starts_[index]; }
    std::size_t lineEnd(std::size_t index) const;
    // The text of at most maxBytes of the line at a row.
    QString lineText(int row, std::size_t maxBytes) const;

    framelist_detail::BlockArray<std::uint8_t, 14> bytes_;   // every line's bytes, in arrival order
    framelist_detail::BlockArray<std::uint64_t, 11> starts_; // where each line starts in bytes_
    int shown_ = 0;                                          // lines published as rows
};

// The view of ListBox1: one column of uniform rows over any list model, single selection. Row i
// lies at i line heights from the top of the list; the vertical scroll bar counts rows (its value
// is the top row), so the view keeps no per-row state and its cost does not grow with the list.
// Mouse and keyboard selection, wheel and scroll bar scrolling and the usual item-view signals
// (clicked, doubleClicked, pressed, activated) work as in Qt's own views.
class FrameListView : public QAbstractItemView
{
    Q_OBJECT

public:
    explicit FrameListView(QWidget *parent = nullptr);
    ~FrameListView() override;

    // Row of the selected line; -1 when no line is selected.
    int selectedRow() const;
    // Height of every row in pixels; kListLineHeight unless set.
    int lineHeight() const { return lineHeight_; }
    void setLineHeight(int pixels); // values below 1 count as 1
    // Row shown at the top of the viewport (the vertical scroll bar's value).
    int topRow() const;
    // Rows that fit the viewport whole; at least 1.
    int visibleRowCount() const;

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    // Does nothing: every line starts with a blank, and matching typed text against millions of
    // lines on each keystroke would stall the window.
    void keyboardSearch(const QString &search) override;
    void reset() override;

Q_SIGNALS:
    // The operator selected a line with the keyboard, or clicked the list with the left button on
    // a line or so that the selection changed. A click where there is no line (an empty list, the
    // blank area below the last line) is none. Not emitted for the release that ends a
    // double-click, nor for selection changes made by the program.
    void lineClicked();
    // The operator double-clicked the list with the left button, on a line or not.
    void lineDoubleClicked();

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    QSize viewportSizeHint() const override;

private:
    int rowCount() const;
    // Row under a viewport y coordinate; may lie outside 0 to rowCount() - 1.
    qint64 rowAtY(int y) const;
    // Viewport y of a row's top edge, kept within int range for rows far outside the viewport.
    int rowY(int row) const;
    void updateScrollRange();
    // Whether rows drawn from pictures come out exactly as rows drawn in place.
    bool RowPicturesExact() const;
    // A row as the delegate draws it over the viewport's background, for an option at the row's
    // place; made when first needed and kept while the row may be on screen.
    QPixmap RowPicture(const QStyleOptionViewItem &option, const QModelIndex &index);
    // An unselected row's text drawn straight onto `painter`, as the delegate draws it; false
    // (nothing drawn) for a row it can't draw so.
    bool DrawPlainRow(QPainter &painter, const QStyleOptionViewItem &option,
                      const QString &text) const;
    bool PlainRowsExact(const QStyleOptionViewItem &option, const QModelIndex &index);
    // A row of list groups (" XX", upper-case hex) drawn from each group's glyphs, laid out once
    // per font, at `origin` (where the row's laid-out text would be drawn); false (nothing drawn)
    // for any other text, for a font whose whole lines are not their groups side by side, or for
    // a row wider than maxWidth.
    bool DrawGroupRow(QPainter &painter, const QFont &font, const QString &text, qreal maxWidth,
                      const QRect &textRect, Qt::LayoutDirection direction,
                      Qt::Alignment alignment) const;
    // Each group's glyphs laid out on its own, for one font. Usable only when a line of all 256
    // groups laid out whole has the very same glyphs at the very same places: no kerning and no
    // shaping across a group's edge, so any row is its groups side by side.
    struct GroupGlyphs {
        QFont font;
        bool known = false;
        bool usable = false;
        QRawFont rawFont;
        std::array<std::array<quint32, 3>, 256> indexes{};
        std::array<std::array<QPointF, 3>, 256> positions{};
        std::array<qreal, 256> advances{};
        // Added between a group and the next, by the group's last digit: the font's kerning of
        // that digit and the blank.
        std::array<qreal, 16> gapAfter{};
        qreal lineHeight = 0;
    };
    const GroupGlyphs &GroupGlyphsFor(const QFont &font) const;
    mutable GroupGlyphs groupGlyphs_;
    enum class PlainRows { Unknown, Exact, Differ };
    PlainRows plainRowsExact_ = PlainRows::Unknown;

    // The rows on screen as drawn: a row's text is laid out once while it is in view, instead of
    // at every paint. Only the visible rows and a few more are kept, whatever the list holds.
    struct RowPicture_ {
        QString text;
        QStyle::State state;
        QPixmap pixmap;
        quint64 lastUse = 0;
    };
    std::vector<RowPicture_> rowPictures_;
    quint64 pictureClock_ = 0;
    // Set while rows came with the list out of view at its top: the scroll bar's range is set
    // when it comes into view.
    bool rangeStale_ = false;
    // Set while the top row follows rows inserted above it: nothing on screen moves.
    bool keepRowsInPlace_ = false;

    int lineHeight_ = kListLineHeight;
    // A left press in the viewport waits for its release. A double-click takes it over, so the
    // release that ends a double-click is no click.
    bool leftPressed_ = false;
    // Whether that press landed on a line, and the selection before it: a press beside the lines
    // that leaves the selection as it was is no click on a line.
    bool pressOnLine_ = false;
    int selectedAtPress_ = -1;
};
