#include "labelglyphs.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QTextDocument>
#include <QTextLayout>

LabelGlyphs::LabelGlyphs(QObject *parent) : QObject(parent) {}

void LabelGlyphs::Watch(QLabel *label)
{
    labels_.insert(label, {});
    label->installEventFilter(this);
    connect(label, &QObject::destroyed, this,
            [this](QObject *gone) { labels_.remove(gone); }); // no longer a QLabel by then
}

LabelGlyphs::Look LabelGlyphs::LookOf(const QLabel &label)
{
    QStyleOption option;
    option.initFrom(&label);
    return {label.font(),
            label.palette().cacheKey(),
            option.palette.currentColorGroup(),
            int(label.foregroundRole()),
            label.contentsRect(),
            label.size(),
            label.devicePixelRatio(),
            int(label.alignment())};
}

bool LabelGlyphs::Simple(const QLabel &label)
{
    // Plain text on one line, left or centred, with nothing else drawn: what QLabel hands to the
    // style as one line of text.
    const QString text = label.text();
    const Qt::Alignment horizontal = label.alignment() & Qt::AlignHorizontal_Mask;
    const bool plain = label.textFormat() == Qt::PlainText ||
                       (label.textFormat() == Qt::AutoText && !Qt::mightBeRichText(text));
    return plain && !label.wordWrap() && label.margin() == 0 && label.indent() <= 0 &&
           label.frameShape() == QFrame::NoFrame && label.isEnabled() && !text.isEmpty() &&
           !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('&')) &&
           !text.contains(QLatin1Char('\t')) && label.pixmap().isNull() &&
           (horizontal == Qt::AlignLeft || horizontal == 0) &&
           label.layoutDirection() == Qt::LeftToRight;
}

void LabelGlyphs::Prepare(QLabel *label)
{
    const auto watched = labels_.find(label);
    if (watched == labels_.end() || !Simple(*label))
        return;
    const QString text = label->text();
    // A text already laid out is looked at again only once its look has been found changed at a
    // paint: working out the look for every frame would cost more than the check saves.
    const auto known = watched->constFind(text);
    if (known != watched->constEnd() && !known->stale)
        return;
    if (watched->size() >= kTextsKept && known == watched->constEnd())
        return;
    const Look look = LookOf(*label);

    // One line laid out as the style lays out a label's line: at the top of the contents, the
    // line's height centred in them.
    Glyphs glyphs;
    glyphs.look = look;
    QTextLayout layout(text, label->font());
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return;
    }
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    const QRect contents = label->contentsRect();
    qreal y = contents.y();
    if (label->alignment() & Qt::AlignBottom)
        y += contents.height() - line.height();
    else if (!(label->alignment() & Qt::AlignTop))
        y += (contents.height() - line.height()) / 2;
    glyphs.origin = QPointF(contents.x(), y);
    glyphs.runs = layout.glyphRuns();

    // Both ways over the same background, compared.
    const qreal ratio = label->devicePixelRatio();
    QImage own(label->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    own.setDevicePixelRatio(ratio);
    own.fill(label->palette().color(QPalette::Window));
    QImage drawn = own;
    checking_ = true;
    label->render(&own, QPoint(), QRegion(), QWidget::RenderFlags());
    checking_ = false;
    {
        QPainter painter(&drawn);
        DrawGlyphs(painter, *label, glyphs);
    }
    glyphs.exact = own == drawn;
    watched->insert(text, glyphs);
}

void LabelGlyphs::DrawGlyphs(QPainter &painter, const QLabel &label, const Glyphs &glyphs) const
{
    // The pen the style draws a label's text with.
    QStyleOption option;
    option.initFrom(&label);
    painter.setPen(QPen(option.palette.brush(label.foregroundRole()), painter.pen().widthF()));
    for (const QGlyphRun &run : glyphs.runs)
        painter.drawGlyphRun(glyphs.origin, run);
}

bool LabelGlyphs::Draw(QLabel &label)
{
    const auto watched = labels_.find(&label);
    if (watched == labels_.end())
        return false;
    const auto glyphs = watched->find(label.text());
    if (glyphs == watched->end() || !glyphs->exact || !Simple(label))
        return false;
    if (!(glyphs->look == LookOf(label))) {
        glyphs->stale = true; // the label paints itself until this text is prepared again
        return false;
    }
    QPainter painter(&label);
    DrawGlyphs(painter, label, *glyphs);
    return true;
}

bool LabelGlyphs::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint || checking_ || !watched->isWidgetType())
        return false;
    auto *label = qobject_cast<QLabel *>(watched);
    return label && Draw(*label);
}
