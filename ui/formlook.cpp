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
        DrawFrame(frame, box->rect, painter, widget);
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
    }

private:
    // Draws the base style's group frame where the paint under way can show any of it. Fusion
    // scales its frame picture to the box at every paint (on Qt's worker threads) after looking
    // the picture up by file name, down to a time-zone lookup, and a status label's new text
    // repaints its box under it, where the frame has no pixel. Where the frame draws is worked
    // out once per size and look, from the frame drawn onto a transparent picture: a paint that
    // meets none of it leaves the frame out, which changes no pixel. Everywhere else it is drawn
    // in place as before (drawing it from the picture instead would be off by one shade at its
    // edges, where Qt scales onto an opaque window in a way of its own).
    void DrawFrame(const QStyleOptionFrame &frame, const QRect &area, QPainter *painter,
                   const QWidget *widget) const
    {
        const auto painted = painting_.constFind(widget);
        const qreal ratio = painter->device()->devicePixelRatio();
        if (painted == painting_.constEnd() || area.isEmpty()) {
            baseStyle()->drawPrimitive(PE_FrameGroupBox, &frame, painter, widget);
            return;
        }
        // Fusion's frame also depends on whether the box has a caption.
        const auto *asBox = qobject_cast<const QGroupBox *>(widget);
        const FrameShape wanted{area.size(),
                                frame.rect.translated(-area.topLeft()),
                                frame.state,
                                frame.palette.cacheKey(),
                                ratio,
                                asBox && (asBox->isCheckable() || !asBox->title().isEmpty()),
                                {}};
        FrameShape &shape = frameShapes_[widget];
        if (!shape.SameLook(wanted)) {
            shape = wanted;
            shape.drawn = DrawnRegion(frame, area, ratio, widget);
        }
        if (painted->intersects(shape.drawn.translated(area.topLeft())))
            baseStyle()->drawPrimitive(PE_FrameGroupBox, &frame, painter, widget);
    }

    // The pixels the base style's frame draws on, in the box's coordinates (rounded outwards to
    // whole logical pixels).
    QRegion DrawnRegion(const QStyleOptionFrame &frame, const QRect &area, qreal ratio,
                        const QWidget *widget) const
    {
        QImage picture(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        {
            QPainter onPicture(&picture);
            onPicture.translate(-area.topLeft());
            baseStyle()->drawPrimitive(PE_FrameGroupBox, &frame, &onPicture, widget);
        }
        QRegion drawn;
        for (int y = 0; y < picture.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
            for (int x = 0; x < picture.width();) {
                if (qAlpha(line[x]) == 0) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < picture.width() && qAlpha(line[x]) != 0)
                    ++x;
                const int left = int(std::floor(start / ratio));
                const int top = int(std::floor(y / ratio));
                drawn += QRect(QPoint(left, top),
                               QPoint(int(std::ceil(x / ratio)) - 1, int(std::ceil((y + 1) / ratio)) - 1));
            }
        }
        return drawn;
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
        }
        return false;
    }

public:
    // A box has gone: another may come at its address.
    void Forget(const QObject *box)
    {
        const auto *widget = static_cast<const QWidget *>(box);
        painting_.remove(widget);
        frameShapes_.remove(widget);
        captionWidths_.remove(widget);
    }

private:
    struct FrameShape {
        QSize size;
        QRect frame; // in the box's coordinates
        State state;
        qint64 palette = 0;
        qreal ratio = 0;
        bool titled = false;
        QRegion drawn;
        bool SameLook(const FrameShape &other) const
        {
            return size == other.size && frame == other.frame && state == other.state &&
                   palette == other.palette && ratio == other.ratio && titled == other.titled;
        }
    };
    struct CaptionMeasure {
        QString text;
        int width = 0;
    };
    // Per box, whose font and look are set up once: where its frame draws and its caption's width.
    mutable QHash<const QWidget *, FrameShape> frameShapes_;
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
