#include "formlook.h"

#include "appicon.h"
#include "namelabel.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <QStyledItemDelegate>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace
{

// The layout was made for 96 pixels per inch and this client area.
constexpr QSize kClientSize(685, 497);
// A standard resizable frame around it: the outer size the window is centred by before the
// window manager has told us its real frame.
constexpr QSize kOuterSize(693, 531);

// "MS Sans Serif" at a character height of 11 pixels (8 points at 96 dpi). The pixel size keeps
// the text in step with the fixed geometry: both scale with the device pixel ratio, neither with
// the desktop's font DPI.
constexpr int kFontPixelSize = 11;
const char *const kFormFamily = "MS Sans Serif";

// Where "MS Sans Serif" is missing (every Linux desktop, and Windows where Qt does not offer this
// bitmap face), "Microsoft Sans Serif" is the TrueType face Windows itself puts in its place;
// Liberation Sans (Arimo) has Arial's metrics and so keeps the captions within the widths the
// layout was made for; DejaVu Sans is wider but everywhere. The Chinese captions have no glyphs
// in any of these; Qt falls back per glyph through this same list, so the CJK faces come last,
// Windows' own Traditional Chinese faces first among them (left to itself, Qt for Windows picks
// a face by the desktop's language, and a Simplified Chinese or Japanese face draws some of these
// characters in other forms).
void InstallFontSubstitutes()
{
    static const bool installed = [] {
        if (QFont::substitutes(QString::fromLatin1(kFormFamily)).isEmpty()) {
            QFont::insertSubstitutions(
                QString::fromLatin1(kFormFamily),
                {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                 QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans"),
                 QStringLiteral("Microsoft JhengHei"), QStringLiteral("PMingLiU"),
                 QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK TC"),
                 QStringLiteral("Droid Sans Fallback")});
        }
        return true;
    }();
    Q_UNUSED(installed);
}

QFont FormFont()
{
    InstallFontSubstitutes();
    QFont font(QString::fromLatin1(kFormFamily));
    font.setPixelSize(kFontPixelSize);
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    return font;
}

// The window background is the button face, as on the bench PCs' dialogs.
void UseButtonFace(QWidget *form)
{
    QPalette palette = form->palette();
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, palette.color(group, QPalette::Button));
    }
    form->setPalette(palette);
    form->setAutoFillBackground(true);
}

class ListLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(kListLineHeight, option.fontMetrics.height()));
        return size;
    }
};

// The window's group boxes were laid out for a caption that sits on the frame's top line, a few
// pixels in, with the controls starting just under the caption. Fusion puts the whole caption
// above the frame instead, so that the frame's top edge would cut through the controls at the top
// of the small boxes (the status labels, the receive list). This style draws the classic
// arrangement with the base style's own frame.
class CaptionOnFrameStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                         SubControl subControl, const QWidget *widget) const override
    {
        const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
        if (control != CC_GroupBox || !box)
            return QProxyStyle::subControlRect(control, option, subControl, widget);
        const int captionHeight = box->fontMetrics.height();
        switch (subControl) {
        case SC_GroupBoxLabel: {
            if (box->text.isEmpty())
                return QRect();
            const int width = CaptionWidth(*box, widget) + 2 * kCaptionPadding;
            return QRect(kCaptionIndent, 0, std::min(width, box->rect.width() - kCaptionIndent),
                         captionHeight);
        }
        case SC_GroupBoxFrame:
            return box->rect.adjusted(0, box->text.isEmpty() ? 0 : captionHeight / 2, 0, 0);
        case SC_GroupBoxContents:
            return box->rect.adjusted(2, captionHeight, -2, -2);
        default:
            return QProxyStyle::subControlRect(control, option, subControl, widget);
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget) const override
    {
        const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
        if (control != CC_GroupBox || !box) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        if (DrawFromSnapshot(*box, painter, widget))
            return;
        const QRect caption = subControlRect(CC_GroupBox, box, SC_GroupBoxLabel, widget);
        QStyleOptionFrame frame;
        frame.QStyleOption::operator=(*box);
        frame.features = box->features;
        frame.lineWidth = box->lineWidth;
        frame.midLineWidth = box->midLineWidth;
        frame.rect = subControlRect(CC_GroupBox, box, SC_GroupBoxFrame, widget);
        // Fusion draws its group frame a caption's height (and a little) below the rectangle it
        // is given: hand it one that far higher up.
        if (baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0) {
            const int fusionTop = std::max(baseStyle()->pixelMetric(PM_ExclusiveIndicatorHeight),
                                           box->fontMetrics.height()) +
                                  3;
            frame.rect.setTop(frame.rect.top() - fusionTop);
        }
        painter->save();
        if (!caption.isEmpty())
            painter->setClipRegion(QRegion(box->rect).subtracted(caption));
        baseStyle()->drawPrimitive(PE_FrameGroupBox, &frame, painter, widget);
        painter->restore();
        // A status label's new text repaints the box under it, far from the caption: shaping the
        // caption again for that would be wasted.
        if (!caption.isEmpty() && MayShow(widget, caption)) {
            painter->save();
            painter->setPen(box->palette.color(QPalette::WindowText));
            baseStyle()->drawItemText(painter, caption, Qt::AlignCenter | Qt::TextHideMnemonic,
                                      box->palette, box->state & State_Enabled, box->text,
                                      QPalette::WindowText);
            painter->restore();
        }
        TakeSnapshot(*box, painter, widget);
    }

private:
    // A status label's new text repaints its box under it: Fusion would scale its frame picture
    // to the box again (on Qt's worker threads) after looking the picture up by file name, down to
    // a time-zone lookup. A paint of a whole box keeps the pixels it leaves on the window (what
    // lies under the box, the frame and the caption; the box's children paint after it), and a
    // paint of a part of it copies that part back from them, which gives the very same pixels
    // while the box and what lies under it look the same. (Drawing the frame from a picture of it
    // on its own would not: Qt scales onto an opaque window with a rounding of its own, one shade
    // off at the frame's edges.)
    struct Snapshot {
        const QPaintDevice *device = nullptr;
        QSize deviceSize;
        QRect deviceRect; // the box on the device
        State state;
        qint64 palette = 0;
        QString text;
        QImage pixels;
    };

    // The image a painter paints on and where a box's rectangle lies on it, when the painter
    // draws on an image in whole pixels; else null.
    static const QImage *ImageUnder(QPainter *painter, const QRect &rect, QRect *onImage)
    {
        const QPaintEngine *engine = painter->paintEngine();
        if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
            engine->paintDevice()->devType() != QInternal::Image ||
            painter->compositionMode() != QPainter::CompositionMode_SourceOver ||
            painter->opacity() != 1.0)
            return nullptr;
        const QTransform transform = painter->deviceTransform();
        const qreal scale = transform.m11();
        if (transform.type() > QTransform::TxScale || scale != transform.m22() ||
            scale != std::floor(scale) || scale < 1 ||
            transform.dx() != std::floor(transform.dx()) ||
            transform.dy() != std::floor(transform.dy()))
            return nullptr;
        const auto *image = static_cast<const QImage *>(engine->paintDevice());
        *onImage = transform.mapRect(QRectF(rect)).toAlignedRect();
        if (!image->rect().contains(*onImage))
            return nullptr;
        return image;
    }

    void TakeSnapshot(const QStyleOptionGroupBox &box, QPainter *painter,
                      const QWidget *widget) const
    {
        if (!widget)
            return;
        const auto painted = painting_.constFind(widget);
        QRect onImage;
        const QImage *image = ImageUnder(painter, box.rect, &onImage);
        if (painted == painting_.constEnd() || !image ||
            !(QRegion(box.rect) - *painted).isEmpty() || painter->hasClipping()) {
            snapshots_.remove(widget); // what it showed is no longer known to be on the device
            return;
        }
        snapshots_.insert(widget, Snapshot{image, image->size(), onImage, box.state,
                                           box.palette.cacheKey(), box.text, image->copy(onImage)});
    }

    bool DrawFromSnapshot(const QStyleOptionGroupBox &box, QPainter *painter,
                          const QWidget *widget) const
    {
        const auto snapshot = snapshots_.constFind(widget);
        const auto painted = painting_.constFind(widget);
        if (snapshot == snapshots_.constEnd() || painted == painting_.constEnd() ||
            painter->hasClipping())
            return false;
        QRect onImage;
        const QImage *image = ImageUnder(painter, box.rect, &onImage);
        if (!image || image != snapshot->device || image->size() != snapshot->deviceSize ||
            onImage != snapshot->deviceRect || box.state != snapshot->state ||
            box.palette.cacheKey() != snapshot->palette || box.text != snapshot->text ||
            (QRegion(box.rect) - *painted).isEmpty())
            return false; // another device, another look, or the whole box: drawn anew
        const qreal scale = painter->deviceTransform().m11();
        painter->save();
        painter->setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &part : *painted) {
            const QRect target = part & box.rect;
            if (target.isEmpty())
                continue;
            const QRect source(QPoint((target.topLeft() - box.rect.topLeft()) * scale),
                               target.size() * scale);
            painter->drawImage(target, snapshot->pixels, source);
        }
        painter->restore();
        return true;
    }

    // The width of a box's caption, measured once per text and font: measuring shapes the text,
    // and a status label's change repaints its box.
    int CaptionWidth(const QStyleOptionGroupBox &box, const QWidget *widget) const
    {
        if (!widget)
            return box.fontMetrics.horizontalAdvance(box.text);
        CaptionMeasure &measure = captionWidths_[widget];
        if (measure.text != box.text || measure.text.isNull()) {
            measure.text = box.text;
            measure.width = box.fontMetrics.horizontalAdvance(box.text);
        }
        return measure.width;
    }

    // Whether a rectangle of a box can show in the paint under way: it meets the area being
    // painted, as the box's paint event gave it.
    bool MayShow(const QWidget *widget, const QRect &rect) const
    {
        const auto painted = painting_.constFind(widget);
        return painted == painting_.constEnd() || painted->intersects(rect);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            painting_.insert(static_cast<QWidget *>(watched),
                             static_cast<QPaintEvent *>(event)->region());
        } else if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            captionWidths_.remove(static_cast<QWidget *>(watched));
            snapshots_.remove(static_cast<QWidget *>(watched));
        } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                   event->type() == QEvent::PaletteChange || event->type() == QEvent::Hide) {
            snapshots_.remove(static_cast<QWidget *>(watched));
        }
        return false;
    }

public:
    // A box has gone: another may come at its address.
    void Forget(const QObject *box)
    {
        const auto *widget = static_cast<const QWidget *>(box);
        painting_.remove(widget);
        snapshots_.remove(widget);
        captionWidths_.remove(widget);
    }

private:
    struct CaptionMeasure {
        QString text;
        int width = 0;
    };
    // Per box, whose font and look are set up once: what it left on the device at its last whole
    // paint, and its caption's width.
    mutable QHash<const QWidget *, Snapshot> snapshots_;
    mutable QHash<const QWidget *, CaptionMeasure> captionWidths_;

    // The area each box is painting, from its latest paint event.
    QHash<const QWidget *, QRegion> painting_;

    static constexpr int kCaptionIndent = 6;
    static constexpr int kCaptionPadding = 2;
};

void PutCaptionsOnFrames(QWidget *form)
{
    const QList<QGroupBox *> boxes = form->findChildren<QGroupBox *>();
    if (boxes.isEmpty())
        return;
    QStyle *base = QStyleFactory::create(form->style()->name());
    auto *style = base ? new CaptionOnFrameStyle(base) : new CaptionOnFrameStyle();
    style->setParent(form); // outlives the boxes: they are the form's older children
    for (QGroupBox *box : boxes) {
        box->setStyle(style);
        box->installEventFilter(style);
        QObject::connect(box, &QObject::destroyed, style,
                         [style](QObject *gone) { style->Forget(gone); });
    }
}

// Labels size themselves to their text unless the form marks them fixed (dynamic property
// "autoSize" false); the key-name labels are always fixed.
void SizeLabelsToText(QWidget *form)
{
    for (QLabel *label : form->findChildren<QLabel *>()) {
        if (qobject_cast<NameLabel *>(label))
            continue;
        const QVariant autoSize = label->property("autoSize");
        if (autoSize.isValid() && !autoSize.toBool())
            continue;
        label->adjustSize();
    }
}

// Centres the window on the desktop the first time it is shown, before it is mapped, so that it
// appears in place rather than jumping there. A window larger than the screen's free area (a small
// screen, a large scale factor) goes to that area's top-left corner instead: centred, its title bar
// and its left key column would lie off the screen, out of the operator's reach.
class CentreOnFirstShow : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || watched != parent())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        window->removeEventFilter(this);
        if (window->isWindow() && !window->testAttribute(Qt::WA_Moved))
            Place(window);
        deleteLater();
        return false;
    }

private:
    static void Place(QWidget *window)
    {
        const QScreen *screen = window->screen();
        if (!screen)
            return;
        const QRect desktop = screen->virtualGeometry();
        const QRect available = screen->availableGeometry();
        // Until the window manager has framed the window, its frame is not known: assume the
        // standard one.
        QSize outer = window->frameGeometry().size();
        if (outer == window->size())
            outer = window->size() + (kOuterSize - kClientSize);
        if (outer.width() > available.width() || outer.height() > available.height()) {
            window->move(available.topLeft());
            return;
        }
        window->move(desktop.x() + (desktop.width() - outer.width()) / 2,
                     desktop.y() + (desktop.height() - outer.height()) / 2);
    }
};

} // namespace

QFont FormLookFont()
{
    return FormFont();
}

void ApplyFormLook(QWidget *form)
{
    form->setFont(FormFont());
    UseButtonFace(form);

    const QIcon icon = AppIcon();
    form->setWindowIcon(icon);
    // The program's only icon: message boxes and the task bar show it too.
    QApplication::setWindowIcon(icon);

    if (form->isWindow()) {
        form->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                             Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
        form->installEventFilter(new CentreOnFirstShow(form));
    }
    form->resize(kClientSize);

    PutCaptionsOnFrames(form);
    for (QComboBox *combo : form->findChildren<QComboBox *>())
        combo->setItemDelegate(new ListLineDelegate(combo));

    // After the font: the sizes follow the face actually used.
    SizeLabelsToText(form);
}
