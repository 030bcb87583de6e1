#include "framelist.h"

#include "hex.h"

#include <QGlyphRun>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleOptionSlider>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace
{

constexpr std::size_t kGroupLength = trevalo::kHexGroupLength; // " XX"

// The list's scroll bar. Each new line changes its range, and a repaint of it repaints every
// widget under it (it paints no background of its own); once the slider is as short as it gets,
// or while the list is at its top, most of those changes show nothing new. It repaints only when
// what it draws changes: the slider's place and size, and whether either end is reached.
class RowScrollBar final : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override
    {
        if (!isVisible()) {
            // Painted whole when it comes into view; working out its look would be wasted.
            shown_ = {};
            QScrollBar::sliderChange(change);
            return;
        }
        const Look now = CurrentLook();
        if (change != SliderValueChange && now == shown_)
            return;
        shown_ = now;
        QScrollBar::sliderChange(change);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QScrollBar::resizeEvent(event);
        shown_ = CurrentLook();
    }

    void showEvent(QShowEvent *event) override
    {
        QScrollBar::showEvent(event);
        shown_ = CurrentLook();
    }

private:
    struct Look {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
        bool empty = false;
        bool operator==(const Look &other) const
        {
            return slider == other.slider && atMinimum == other.atMinimum &&
                   atMaximum == other.atMaximum && empty == other.empty;
        }
    };

    Look CurrentLook() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                option.sliderPosition == option.minimum, option.sliderPosition == option.maximum,
                option.minimum == option.maximum};
    }

    Look shown_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// FrameListModel

FrameListModel::FrameListModel(QObject *parent) : QAbstractListModel(parent) {}

FrameListModel::~FrameListModel() = default;

int FrameListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent has no children. Counting shown_ and not storedLines()
    // keeps queued lines invisible to views until flush().
    return parent.isValid() ? 0 : shown_;
}

QVariant FrameListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.model() != this)
        return {};
    // The limit is passed in bytes, so a cut line still ends on a whole group. The row's range is
    // checked in lineText().
    return lineText(index.row(), std::size_t{kShownCharacters} / kGroupLength);
}

Qt::ItemFlags FrameListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

void FrameListModel::insertLine(const std::uint8_t *bytes, std::size_t count)
{
    queueLine(bytes, count);
    // Lines queued earlier are published by this flush too, below the new one and in the same row
    // insertion.
    flush();
}

void FrameListModel::queueLine(const std::uint8_t *bytes, std::size_t count)
{
    // Rows are counted in int; refuse a line rather than wrap the count.
    if (storedLines() >= static_cast<std::size_t>(INT_MAX))
        throw std::length_error("received-data list is full");

    // Room first, so that running out of memory leaves no half-stored line.
    bytes_.reserveMore(count);
    starts_.reserveMore(1);
    // The start is the byte count before the copy: lines of 3 and 2 bytes get the starts 0 and 3,
    // and a line without bytes shares its start with the line after it. With the room reserved
    // above, nothing from here on allocates, so an offset cannot be left without its bytes.
    starts_.append(bytes_.size());
    for (std::size_t i = 0; i < count; ++i)
        bytes_.append(bytes[i]);
}

void FrameListModel::flush()
{
    const int pending = pendingCount();
    if (pending == 0)
        return;
    // The queued lines are stored already, but rowCount() and data() only see them from here on.
    beginInsertRows(QModelIndex(), 0, pending - 1);
    // The count has to change between the begin and end calls, as Qt requires. With 5 rows shown
    // and 3 lines queued, rows 0 to 2 are new and the former row 0 becomes row 3.
    shown_ += pending;
    endInsertRows();
}

int FrameListModel::pendingCount() const
{
    // The cast fits because queueLine() refuses to store more than INT_MAX lines.
    return static_cast<int>(storedLines()) - shown_;
}

void FrameListModel::clear()
{
    beginResetModel();
    bytes_.release();
    starts_.release();
    // Zeroed before the reset ends, because views ask for the row count again at that point and
    // the offsets are already gone.
    shown_ = 0;
    endResetModel();
}

std::size_t FrameListModel::lineEnd(std::size_t index) const
{
    // A line ends where the next one to arrive begins, and that may be a line still queued; only
    // the last stored line ends at the end of the bytes.
    return index + 1 < storedLines() ? starts_[index + 1] : bytes_.size();
}

QString FrameListModel::lineText(int row) const
{
    return lineText(row, SIZE_MAX);
}

QString FrameListModel::lineText(int row, std::size_t maxBytes) const
{
    if (row < 0 || row >= shown_)
        return {};
    // Rows run against arrival order: with 5 lines shown, row 0 is index 4 and row 4 is index 0.
    // Counting from shown_ keeps the rows in place while further lines are queued.
    const auto index = static_cast<std::size_t>(shown_ - 1 - row);
    const std::size_t begin = lineBegin(index);
    // The length is limited before it is added to begin, so a maxBytes of SIZE_MAX cannot
    // overflow.
    const std::size_t end = begin + std::min(lineEnd(index) - begin, maxBytes);
    // The text starts uninitialized, so its length must match exactly what the loop writes: 2
    // bytes give 6 characters. A line without bytes gives an empty text, just as a row out of
    // range does.
    QString text(static_cast<qsizetype>((end - begin) * kGroupLength), Qt::Uninitialized);
    QChar *out = text.data();
    char group[kGroupLength];
    for (std::size_t at = begin; at < end; ++at) {
        trevalo::WriteHexGroup(group, bytes_[at]);
        for (const char c : group)
            *out++ = QLatin1Char(c);
    }
    return text;
}

std::size_t FrameListModel::memoryBytes() const
{
    // Whole blocks are counted, not the bytes in use: a single line of one byte already holds a
    // block of 16384 bytes in each of the two stores.
    return bytes_.memoryBytes() + starts_.memoryBytes();
}

// ---------------------------------------------------------------------------------------------
// FrameListView

FrameListView::FrameListView(QWidget *parent) : QAbstractItemView(parent)
{
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    setEditTriggers(NoEditTriggers);
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new RowScrollBar(Qt::Vertical, this));
}

FrameListView::~FrameListView() = default;

int FrameListView::rowCount() const
{
    const QAbstractItemModel *m = model();
    return m ? m->rowCount(rootIndex()) : 0;
}

int FrameListView::topRow() const
{
    return verticalScrollBar()->value();
}

int FrameListView::visibleRowCount() const
{
    // A viewport of 100 pixels with lines of 13 holds 7 whole rows. The minimum of 1 keeps the
    // page step and the scroll range usable when the viewport is lower than one line.
    return std::max(1, viewport()->height() / lineHeight_);
}

void FrameListView::setLineHeight(int pixels)
{
    // rowAtY() and visibleRowCount() divide by this height, so it must not become 0.
    lineHeight_ = std::max(1, pixels);
    updateGeometries();
    viewport()->update();
}

// With top row 4 and a line height of 13, y = 30 gives row 4 + 2 = 6 and y = -1 gives row 3. The
// result is not limited to existing rows; callers check or clamp it before narrowing it to int.
qint64 FrameListView::rowAtY(int y) const
{
    // Floor division, so that a point just above the viewport is the row above the top one.
    const qint64 offset =
        y >= 0 ? y / lineHeight_ : -((-qint64{y} + lineHeight_ - 1) / lineHeight_);
    return topRow() + offset;
}

int FrameListView::rowY(int row) const
{
    // Computed in 64 bits, because a row number times the line height can exceed int in a long
    // list.
    const qint64 y = (qint64{row} - topRow()) * lineHeight_;
    // Far-away rows only need to be far outside the viewport; keep their edges within int.
    constexpr qint64 kFar = INT_MAX / 4;
    return static_cast<int>(std::clamp(y, -kFar, kFar));
}

int FrameListView::selectedRow() const
{
    const QItemSelectionModel *selections = selectionModel();
    if (!selections)
        return -1;
    const QItemSelection selection = selections->selection();
    for (const QItemSelectionRange &range : selection) {
        if (range.isValid() && range.parent() == rootIndex())
            return range.top();
    }
    return -1;
}

QRect FrameListView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() ||
        index.column() != 0)
        return {};
    return QRect(0, rowY(index.row()), viewport()->width(), lineHeight_);
}

void FrameListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex())
        return;
    updateScrollRange(); // rows may have come since the last layout
    const int row = index.row();
    const int top = topRow();
    const int page = visibleRowCount();
    int newTop = top;
    switch (hint) {
    // With top row 10 and a page of 7, EnsureVisible leaves row 12 alone and scrolls to top row 14
    // for row 20, which makes it the last whole row. PositionAtCenter would give 17, with three
    // rows on either side.
    case EnsureVisible:
        if (row < top)
            newTop = row;
        else if (row - top >= page)
            newTop = row - page + 1;
        break;
    case PositionAtTop:
        newTop = row;
        break;
    case PositionAtBottom:
        newTop = row - page + 1;
        break;
    case PositionAtCenter:
        newTop = row - page / 2;
        break;
    }
    verticalScrollBar()->setValue(newTop); // the scroll bar keeps it within range
}

QModelIndex FrameListView::indexAt(const QPoint &point) const
{
    if (!model() || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    const qint64 row = rowAtY(point.y());
    if (row < 0 || row >= rowCount())
        return {};
    return model()->index(static_cast<int>(row), 0, rootIndex());
}

void FrameListView::keyboardSearch(const QString &) {}

void FrameListView::reset()
{
    QAbstractItemView::reset();
    // A reset does not pass through rowsInserted(), so the range must be renewed here; after the
    // model's clear() it shrinks to 0.
    updateScrollRange();
    viewport()->update();
}

QModelIndex FrameListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int rows = rowCount();
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    // Without a current line the cursor starts from -1, so moving down lands on row 0 and moving
    // up is clamped to row 0 as well.
    const int row = current.isValid() ? current.row() : -1;
    const int page = visibleRowCount();
    qint64 target = row;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        target = row - 1;
        break;
    case MoveDown:
    case MoveNext:
        target = row + 1;
        break;
    case MovePageUp:
        target = qint64{row} - page;
        break;
    case MovePageDown:
        target = qint64{row} + page;
        break;
    case MoveHome:
        target = 0;
        break;
    case MoveEnd:
        target = rows - 1;
        break;
    case MoveLeft:
    case MoveRight:
        return current;
    }
    // At either end the cursor stays on the first or last row and does not wrap round.
    target = std::clamp<qint64>(target, 0, rows - 1);
    return model()->index(static_cast<int>(target), 0, rootIndex());
}

int FrameListView::horizontalOffset() const
{
    return 0;
}

int FrameListView::verticalOffset() const
{
    return static_cast<int>(std::min<qint64>(qint64{topRow()} * lineHeight_, INT_MAX));
}

bool FrameListView::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void FrameListView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    QItemSelectionModel *selections = selectionModel();
    if (!selections || !model())
        return;
    const QRect area = rect.normalized();
    qint64 first = rowAtY(area.top());
    // In single selection only the row at the rectangle's top edge counts, however high the
    // rectangle is.
    qint64 last = selectionMode() == SingleSelection ? first : rowAtY(area.bottom());
    first = std::max<qint64>(first, 0);
    last = std::min<qint64>(last, rowCount() - 1);
    // True when the area misses the lines: with 3 rows, a point at row 5 gives first 5 and last 2.
    // The empty selection still carries the command, so a clearing command drops the old selection
    // while NoUpdate leaves it.
    if (first > last) {
        selections->select(QItemSelection(), command);
        return;
    }
    const QItemSelection selection(model()->index(static_cast<int>(first), 0, rootIndex()),
                                   model()->index(static_cast<int>(last), 0, rootIndex()));
    selections->select(selection, command);
}

QRegion FrameListView::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    const int top = topRow();
    const int bottom = top + visibleRowCount(); // a partly visible last row included
    for (const QItemSelectionRange &range : selection) {
        if (!range.isValid() || range.parent() != rootIndex())
            continue;
        // Cutting the range to the rows in view keeps the rectangle's height small, even for a
        // selection spanning the whole list.
        const int first = std::max(range.top(), top);
        const int last = std::min(range.bottom(), bottom);
        if (first > last)
            continue;
        region += QRect(0, rowY(first), viewport()->width(), (last - first + 1) * lineHeight_);
    }
    return region;
}

QItemSelectionModel::SelectionFlags FrameListView::selectionCommand(const QModelIndex &index,
                                                                    const QEvent *event) const
{
    if (selectionMode() != SingleSelection)
        return QAbstractItemView::selectionCommand(index, event);
    // Like a list box: pressing or moving onto a line always selects it; Ctrl does not toggle the
    // selected line off, and a release or a miss changes nothing.
    if (!index.isValid() || (event && event->type() == QEvent::MouseButtonRelease))
        return QItemSelectionModel::NoUpdate;
    return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}

void FrameListView::updateScrollRange()
{
    rangeStale_ = false;
    const int page = visibleRowCount();
    QScrollBar *bar = verticalScrollBar();
    bar->setSingleStep(1);
    bar->setPageStep(page);
    const int maximum = std::max(0, rowCount() - page);
    // Every new line moves the range's end, and each change of range has the scroll area lay out
    // its scroll bars again in an event of its own, to show or hide them: a queued event and a
    // layout per received frame. Only a range that becomes empty or stops being so can change
    // that; it alone is announced, and so is one that moves the value (its scrolling must be
    // heard).
    const bool emptyBefore = bar->maximum() <= bar->minimum();
    const bool quietly =
        bar->minimum() == 0 && emptyBefore == (maximum == 0) && bar->value() <= maximum;
    const QSignalBlocker quiet(quietly ? bar : nullptr);
    bar->setRange(0, maximum);
    horizontalScrollBar()->setRange(0, 0);
}

void FrameListView::updateGeometries()
{
    updateScrollRange();
    QAbstractItemView::updateGeometries();
}

void FrameListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    // Not QAbstractItemView's own: it only moves editors (this view opens none) and, while the
    // view is hidden, starts a zero timer per insertion to fetch more rows, which a list that
    // holds every line never has: an event-loop wake-up per received frame for nothing.
    if (parent != rootIndex())
        return;
    const int top = topRow();
    const int added = end - start + 1;
    if (top == 0 && !isVisible()) {
        // Behind another tab: the range is set when the list comes into view, and the viewport
        // is painted whole then.
        rangeStale_ = true;
        return;
    }
    updateScrollRange();
    // At the top the newest lines come into view: the rows on screen move down by as many as came
    // and only the new ones are painted. Scrolled down, the operator is reading older lines: keep
    // those where they are by moving the top row along with them, and nothing on screen changes.
    if (top > 0 && start <= top) {
        keepRowsInPlace_ = true;
        verticalScrollBar()->setValue(top + added);
        keepRowsInPlace_ = false;
        return;
    }
    if (start > top + visibleRowCount())
        return; // below the viewport
    if (!viewport()->isVisible()) {
        viewport()->update(); // nothing to move: it is painted whole when it comes into view
        return;
    }
    const int y = rowY(start);
    if (added < visibleRowCount() && y >= 0 && y < viewport()->height())
        viewport()->scroll(0, added * lineHeight_,
                           QRect(0, y, viewport()->width(), viewport()->height() - y));
    else
        viewport()->update();
}

void FrameListView::scrollContentsBy(int dx, int dy)
{
    if (keepRowsInPlace_)
        return;
    // The scroll bar counts rows.
    if (dy != 0 && std::abs(dy) < visibleRowCount())
        viewport()->scroll(0, dy * lineHeight_);
    else if (dx != 0 || dy != 0)
        viewport()->update();
}

void FrameListView::changeEvent(QEvent *event)
{
    QAbstractItemView::changeEvent(event);
    rowPictures_.clear(); // palette, font, style or enabled state: every row looks different
    plainRowsExact_ = PlainRows::Unknown;
}

void FrameListView::showEvent(QShowEvent *event)
{
    if (rangeStale_)
        updateScrollRange();
    QAbstractItemView::showEvent(event);
}

void FrameListView::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    rowPictures_.clear();
    plainRowsExact_ = PlainRows::Unknown;
}

void FrameListView::paintEvent(QPaintEvent *event)
{
    const QAbstractItemModel *m = model();
    if (!m)
        return;
    const int rows = rowCount();
    const QRect area = event->rect();
    const qint64 first = std::max<qint64>(rowAtY(area.top()), 0);
    const qint64 last = std::min<qint64>(rowAtY(area.bottom()), rows - 1);
    if (first > last)
        return;

    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State baseState = option.state;
    const bool enabled = baseState.testFlag(QStyle::State_Enabled);
    const QItemSelectionModel *selections = selectionModel();
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const int width = viewport()->width();
    const bool pictures = RowPicturesExact();

    for (auto row = static_cast<int>(first); row <= static_cast<int>(last); ++row) {
        const QModelIndex index = m->index(row, 0, rootIndex());
        option.rect = QRect(0, rowY(row), width, lineHeight_);
        option.state = baseState;
        if (selections && selections->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (enabled) {
            const bool itemEnabled = m->flags(index).testFlag(Qt::ItemIsEnabled);
            option.state.setFlag(QStyle::State_Enabled, itemEnabled);
            option.palette.setCurrentColorGroup(itemEnabled ? QPalette::Normal
                                                            : QPalette::Disabled);
        }
        if (focus && index == current)
            option.state |= QStyle::State_HasFocus;
        if (pictures)
            painter.drawPixmap(option.rect.topLeft(), RowPicture(option, index));
        else
            itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

bool FrameListView::RowPicturesExact() const
{
    // A row drawn onto a picture filled as the viewport fills its background, and that picture
    // drawn at a whole pixel, gives the very pixels of drawing the row in place. At a fractional
    // scale the rows sit at fractions of a device pixel, and a background that is no plain colour
    // would not be the same under every row.
    const qreal ratio = viewport()->devicePixelRatio();
    return ratio == std::floor(ratio) && viewport()->autoFillBackground() &&
           viewport()->palette().brush(viewport()->backgroundRole()).style() == Qt::SolidPattern;
}

QPixmap FrameListView::RowPicture(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const QString text = index.data(Qt::DisplayRole).toString();
    const QStyle::State state = option.state;
    ++pictureClock_;
    for (RowPicture_ &picture : rowPictures_) {
        if (picture.state == state && picture.text == text) {
            picture.lastUse = pictureClock_;
            return picture.pixmap;
        }
    }
    const qreal ratio = viewport()->devicePixelRatio();
    QPixmap pixmap(option.rect.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(viewport()->palette().color(viewport()->backgroundRole()));
    {
        QPainter painter(&pixmap);
        QStyleOptionViewItem atOrigin = option;
        atOrigin.rect.moveTo(0, 0);
        if (!PlainRowsExact(atOrigin, index) || !DrawPlainRow(painter, atOrigin, text))
            itemDelegateForIndex(index)->paint(&painter, atOrigin, index);
    }
    // Pictures for the rows on screen and a few more; the least recently used one makes room.
    const std::size_t kept = std::size_t(visibleRowCount()) + 4;
    if (rowPictures_.size() >= kept) {
        const auto oldest = std::min_element(
            rowPictures_.begin(), rowPictures_.end(),
            [](const RowPicture_ &a, const RowPicture_ &b) { return a.lastUse < b.lastUse; });
        *oldest = RowPicture_{text, state, pixmap, pictureClock_};
        if (rowPictures_.size() > kept)
            rowPictures_.resize(kept);
    } else {
        rowPictures_.push_back(RowPicture_{text, state, pixmap, pictureClock_});
    }
    return pixmap;
}

namespace
{

bool PlainState(QStyle::State state)
{
    return !(state & (QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver));
}

} // namespace

bool FrameListView::DrawPlainRow(QPainter &painter, const QStyleOptionViewItem &option,
                                 const QString &text) const
{
    // An unselected row without focus is its text alone, at the style's margin, centred in the
    // row's height. Laid out once, where the delegate measures and elides it before laying it out
    // again to draw it: each of those shapes the row's text anew.
    if (!PlainState(option.state) || text.contains(QLatin1Char('\n')))
        return false;
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const QRect textRect = option.rect.adjusted(margin, 0, -margin, 0);
    const QPalette::ColorGroup colorGroup =
        option.state.testFlag(QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    painter.setPen(option.palette.color(colorGroup, QPalette::Text));
    // A received frame's line is its groups: drawn from their glyphs, it is not shaped at all.
    if (DrawGroupRow(painter, option.font, text, textRect.width() - 1, textRect, option.direction,
                     option.displayAlignment))
        return true;
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(option.direction);
    textOption.setAlignment(QStyle::visualAlignment(option.direction, option.displayAlignment));
    QTextLayout layout(text, option.font);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return text.isEmpty();
    }
    line.setLineWidth(textRect.width());
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    // Text that would be elided goes the delegate's way.
    if (line.naturalTextWidth() >= textRect.width() - 1)
        return false;
    const QSize size(textRect.width(), int(line.height()));
    const QRect aligned =
        QStyle::alignedRect(option.direction, option.displayAlignment, size, textRect);
    layout.draw(&painter, QPointF(textRect.x(), aligned.y()));
    return true;
}

namespace
{

// A line laid out in one piece, as the list lays out a row.
void LayOutLine(QTextLayout &layout, QTextLine *line)
{
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(Qt::LeftToRight);
    textOption.setAlignment(Qt::AlignLeft);
    layout.setTextOption(textOption);
    layout.beginLayout();
    *line = layout.createLine();
    if (line->isValid()) {
        line->setLineWidth(1e6);
        line->setPosition(QPointF(0, 0));
    }
    layout.endLayout();
}

QString GroupText(unsigned byte)
{
    const char group[] = {' ', trevalo::HexDigit(byte >> 4u), trevalo::HexDigit(byte), '\0'};
    return QString::fromLatin1(group);
}

} // namespace

const FrameListView::GroupGlyphs &FrameListView::GroupGlyphsFor(const QFont &font) const
{
    GroupGlyphs &g = groupGlyphs_;
    if (g.known && g.font == font)
        return g;
    g = GroupGlyphs{};
    g.font = font;
    g.known = true;
    QString whole;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const QString text = GroupText(byte);
        whole += text;
        QTextLayout layout(text, font);
        QTextLine line;
        LayOutLine(layout, &line);
        const QList<QGlyphRun> runs = layout.glyphRuns();
        if (!line.isValid() || runs.size() != 1 || runs[0].glyphIndexes().size() != 3)
            return g; // not usable
        if (byte == 0)
            g.rawFont = runs[0].rawFont();
        else if (!(runs[0].rawFont() == g.rawFont))
            return g;
        for (int i = 0; i < 3; ++i) {
            g.indexes[byte][std::size_t(i)] = runs[0].glyphIndexes()[i];
            g.positions[byte][std::size_t(i)] = runs[0].positions()[i];
        }
        g.advances[byte] = line.naturalTextWidth();
    }
    // The groups side by side against the line of all of them laid out whole.
    QTextLayout layout(whole, font);
    QTextLine line;
    LayOutLine(layout, &line);
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (!line.isValid() || runs.size() != 1 || runs[0].glyphIndexes().size() != 3 * 256 ||
        !(runs[0].rawFont() == g.rawFont))
        return g;
    // Between two groups the font may kern the first one's last character and the blank that
    // starts the next: that pair is the only one a group's edge splits, so the line is its
    // groups side by side with a gap that depends on the last character alone. Each of the 16
    // appears before 16 groups here; a gap that differs among them means more than a pair's
    // kerning, and the groups are not used.
    std::array<bool, 16> gapKnown{};
    qreal x = 0;
    for (unsigned byte = 0; byte < 256; ++byte) {
        if (byte > 0) {
            const std::size_t before = (byte - 1) & 0x0Fu;
            const qreal gap = runs[0].positions()[int(3 * byte)].x() - g.positions[byte][0].x() - x;
            if (!gapKnown[before]) {
                g.gapAfter[before] = gap;
                gapKnown[before] = true;
            } else if (gap != g.gapAfter[before]) {
                return g;
            }
            x += gap;
        }
        for (int i = 0; i < 3; ++i) {
            const int at = int(3 * byte) + i;
            if (runs[0].glyphIndexes()[at] != g.indexes[byte][std::size_t(i)] ||
                runs[0].positions()[at] != g.positions[byte][std::size_t(i)] + QPointF(x, 0))
                return g;
        }
        x += g.advances[byte];
    }
    if (x != line.naturalTextWidth() ||
        std::find(gapKnown.begin(), gapKnown.end(), false) != gapKnown.end())
        return g;
    g.lineHeight = line.height();
    g.usable = true;
    return g;
}

bool FrameListView::DrawGroupRow(QPainter &painter, const QFont &font, const QString &text,
                                 qreal maxWidth, const QRect &textRect,
                                 Qt::LayoutDirection direction, Qt::Alignment alignment) const
{
    const qsizetype groups = text.size() / qsizetype(kGroupLength);
    if (groups == 0 || text.size() % qsizetype(kGroupLength) != 0 || direction != Qt::LeftToRight ||
        (QStyle::visualAlignment(direction, alignment) &
         (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)) != Qt::AlignLeft)
        return false;
    const GroupGlyphs &g = GroupGlyphsFor(font);
    if (!g.usable)
        return false;
    QList<quint32> indexes;
    QList<QPointF> positions;
    indexes.reserve(groups * qsizetype(kGroupLength));
    positions.reserve(groups * qsizetype(kGroupLength));
    qreal x = 0;
    std::size_t previous = 0;
    for (qsizetype k = 0; k < groups; ++k) {
        const qsizetype at = k * qsizetype(kGroupLength);
        if (k > 0)
            x += g.gapAfter[previous];
        const int high = trevalo::HexDigitValue(char(text[at + 1].unicode()));
        const int low = trevalo::HexDigitValue(char(text[at + 2].unicode()));
        if (text[at] != QLatin1Char(' ') || text[at + 1].unicode() > 0x7F ||
            text[at + 2].unicode() > 0x7F || high < 0 || low < 0)
            return false;
        const auto byte = std::size_t(high * 16 + low);
        previous = std::size_t(low);
        for (std::size_t i = 0; i < kGroupLength; ++i) {
            indexes.append(g.indexes[byte][i]);
            positions.append(g.positions[byte][i] + QPointF(x, 0));
        }
        x += g.advances[byte];
    }
    // Text that would be elided goes the delegate's way.
    if (x >= maxWidth)
        return false;
    const QSize size(textRect.width(), int(g.lineHeight));
    const QRect aligned = QStyle::alignedRect(direction, alignment, size, textRect);
    QGlyphRun run;
    run.setRawFont(g.rawFont);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    painter.drawGlyphRun(QPointF(textRect.x(), aligned.y()), run);
    return true;
}

bool FrameListView::PlainRowsExact(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Whether a plain row drawn here has the delegate's very pixels is worked out once per look
    // (style, font, palette, size), on the row at hand: drawn both ways, compared.
    if (plainRowsExact_ != PlainRows::Unknown)
        return plainRowsExact_ == PlainRows::Exact;
    if (!PlainState(option.state))
        return false;
    const QString text = index.data(Qt::DisplayRole).toString();
    const qreal ratio = viewport()->devicePixelRatio();
    const auto draw = [&](bool plain) {
        QPixmap pixmap(option.rect.size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(viewport()->palette().color(viewport()->backgroundRole()));
        QPainter painter(&pixmap);
        if (plain) {
            if (!DrawPlainRow(painter, option, text))
                return QImage();
        } else {
            itemDelegateForIndex(index)->paint(&painter, option, index);
        }
        painter.end();
        return pixmap.toImage();
    };
    const QImage plain = draw(true);
    if (plain.isNull())
        return false; // this row can't tell; a later one will
    plainRowsExact_ = plain == draw(false) ? PlainRows::Exact : PlainRows::Differ;
    return plainRowsExact_ == PlainRows::Exact;
}

void FrameListView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        leftPressed_ = true;
        pressOnLine_ = indexAt(event->position().toPoint()).isValid();
        // Read before the base class handles the press, since that may change the selection.
        selectedAtPress_ = selectedRow();
    }
    QAbstractItemView::mousePressEvent(event);
}

void FrameListView::mouseReleaseEvent(QMouseEvent *event)
{
    // A press beside the lines still counts when the selection has changed since. The signal is
    // emitted only after the base class has finished with the release.
    const bool click = event->button() == Qt::LeftButton && leftPressed_ &&
                       (pressOnLine_ || selectedRow() != selectedAtPress_);
    if (event->button() == Qt::LeftButton)
        leftPressed_ = false;
    QAbstractItemView::mouseReleaseEvent(event);
    if (click)
        emit lineClicked();
}

void FrameListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QAbstractItemView::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // The release that follows is the end of the double-click, not a click of its own: after a
    // double-click that emptied the list it would otherwise report a click on no line.
    leftPressed_ = false;
    emit lineDoubleClicked();
}

void FrameListView::keyPressEvent(QKeyEvent *event)
{
    const int before = selectedRow();
    QAbstractItemView::keyPressEvent(event);
    // A key that leaves the selection where it was, such as Up on the top row, reports nothing.
    if (selectedRow() != before)
        emit lineClicked();
}

QSize FrameListView::viewportSizeHint() const
{
    // The product is formed in 64 bits and capped, as the full height of a long list does not fit
    // an int.
    const qint64 height = qint64{rowCount()} * lineHeight_;
    return QSize(QAbstractItemView::viewportSizeHint().width(),
                 static_cast<int>(std::min<qint64>(height, INT_MAX / 4)));
}
