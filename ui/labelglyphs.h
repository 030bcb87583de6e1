// Labels whose text changes at the line's rate, drawn from their text's glyphs laid out once per
// text, instead of QLabel shaping the text again at every paint.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QPointF>
#include <QRect>
#include <QString>

class QLabel;

class LabelGlyphs final : public QObject
{
public:
    explicit LabelGlyphs(QObject *parent = nullptr);

    // Draws the label from its glyphs from now on, for every text Prepare() has found exact; the
    // label must outlive this object or be destroyed before it.
    void Watch(QLabel *label);
    // After the label's text has changed: the first time a text is shown in a look, it is laid
    // out once and drawn both ways (the label's own painting and its glyphs) over the same
    // background; its glyphs are used only when the two are the very same pixels. A label that
    // would draw more than one line of plain text is left to itself.
    void Prepare(QLabel *label);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What a label's picture of its text depends on besides the text.
    struct Look {
        QFont font;
        qint64 palette = 0;
        QPalette::ColorGroup group = QPalette::Active;
        int role = 0;
        QRect contents;
        QSize size;
        qreal ratio = 1;
        int alignment = 0;
        bool operator==(const Look &other) const
        {
            return font == other.font && palette == other.palette && group == other.group &&
                   role == other.role && contents == other.contents && size == other.size &&
                   ratio == other.ratio && alignment == other.alignment;
        }
    };
    struct Glyphs {
        Look look;
        QList<QGlyphRun> runs;
        QPointF origin;
        bool exact = false;
        bool stale = false; // drawn in another look than this one
    };

    static Look LookOf(const QLabel &label);
    static bool Simple(const QLabel &label);
    bool Draw(QLabel &label);
    void DrawGlyphs(QPainter &painter, const QLabel &label, const Glyphs &glyphs) const;

    // More texts than any status field has; a player sending texts beyond them only costs their
    // shaping, as before.
    static constexpr qsizetype kTextsKept = 512;

    QHash<const QObject *, QHash<QString, Glyphs>> labels_; // by label
    bool checking_ = false; // the label paints itself while it is being compared
};
