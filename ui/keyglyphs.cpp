/*
 * Turns a key number into an outline drawing. A constant table, indexed by key number minus one,
 * gives each key a shape, a size and a placement; KeyGlyphFor is the one way into it. The button
 * first asks KeyGlyphRect where the picture lies, may shift that rectangle, then hands it to
 * PaintKeyGlyph, which fits the shape to the rectangle it receives and not to the table's size.
 * Nothing is cached between calls, so a resized button needs only a new rectangle and a repaint.
 */
#include "keyglyphs.h"

#include "keys.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>

namespace
{

using S = KeyShape;
constexpr KeyGlyphPlacement kCentred = KeyGlyphPlacement::Centred;
constexpr KeyGlyphPlacement kBottom = KeyGlyphPlacement::BottomEdge;
constexpr KeyGlyphPlacement kLeft = KeyGlyphPlacement::LeftEdge;

// Shape, size and placement of each key's picture, in key order. The sizes are those of the
// remote-control artwork the bench operators know; they differ a little from key to key.
const std::array<KeyGlyph, trevalo::kKeyCount> kGlyphs = {{
    {S::Circle, {26, 25}, kBottom},         // 1
    {S::RoundedBar, {29, 17}, kLeft},       // 2
    {S::RoundedBar, {29, 15}, kLeft},       // 3
    {S::Circle, {25, 26}, kBottom},         // 4
    {S::RoundedBar, {27, 15}, kCentred},    // 5
    {S::Circle, {21, 21}, kBottom},         // 6
    {S::Circle, {24, 22}, kBottom},         // 7
    {S::Circle, {25, 23}, kBottom},         // 8
    {S::RoundedBar, {28, 19}, kCentred},    // 9
    {S::Circle, {24, 22}, kBottom},         // 10
    {S::Circle, {21, 22}, kBottom},         // 11
    {S::Circle, {23, 23}, kBottom},         // 12
    {S::RoundedBar, {30, 17}, kCentred},    // 13
    {S::Circle, {26, 21}, kBottom},         // 14
    {S::Circle, {25, 22}, kBottom},         // 15
    {S::Circle, {24, 22}, kBottom},         // 16
    {S::RoundedBar, {29, 16}, kCentred},    // 17
    {S::Circle, {23, 22}, kBottom},         // 18
    {S::Circle, {24, 22}, kBottom},         // 19
    {S::Circle, {22, 22}, kBottom},         // 20
    {S::Circle, {21, 19}, kBottom},         // 21
    {S::TriangleUp, {44, 25}, kCentred},    // 22
    {S::Circle, {20, 20}, kBottom},         // 23
    {S::TriangleLeft, {33, 45}, kCentred},  // 24
    {S::LargeCircle, {30, 30}, kBottom},    // 25
    {S::TriangleRight, {35, 47}, kCentred}, // 26
    {S::Circle, {22, 22}, kBottom},         // 27
    {S::TriangleDown, {51, 32}, kCentred},  // 28
    {S::Circle, {19, 18}, kBottom},         // 29
    {S::Oval, {23, 16}, kBottom},           // 30
    {S::FlatEllipse, {30, 14}, kCentred},   // 31
    {S::Oval, {22, 17}, kBottom},           // 32
    {S::RoundedBar, {30, 16}, kCentred},    // 33
    {S::RoundedBar, {28, 17}, kCentred},    // 34
    {S::RoundedBar, {28, 16}, kCentred},    // 35
    {S::RoundedBar, {27, 17}, kCentred},    // 36
    {S::RoundedBar, {29, 17}, kCentred},    // 37
    {S::RoundedBar, {29, 16}, kCentred},    // 38
    {S::RoundedBar, {27, 16}, kCentred},    // 39
    {S::RoundedBar, {28, 16}, kCentred},    // 40
    {S::RoundedBar, {29, 17}, kCentred},    // 41
    {S::RoundedBar, {29, 16}, kCentred},    // 42
    {S::RoundedBar, {28, 15}, kCentred},    // 43
    {S::RoundedBar, {28, 13}, kCentred},    // 44
    {S::RoundedBar, {27, 15}, kCentred},    // 45
    {S::RoundedBar, {30, 18}, kCentred},    // 46
    {S::LongBar, {59, 18}, kCentred},       // 47
    {S::RoundedBar, {28, 16}, kCentred},    // 48
    {S::RoundedBar, {28, 15}, kCentred},    // 49
    {S::RoundedBar, {27, 15}, kCentred},    // 50
    {S::RoundedBar, {29, 16}, kCentred},    // 51
}};

// Centres the way the old picture buttons did: a spare odd pixel goes to the far side, and a
// picture larger than its button keeps its top-left corner in the button.
int CentredStart(int room, int extent)
{
    // Room 30 and extent 25 give 6 / 2 = 3, so 3 pixels lie before the picture and 2 after.
    // Integer division truncates towards zero: room 20 and extent 25 give -4 / 2 = -2, a start
    // outside the button.
    return (room - extent + 1) / 2;
}

// Scales a vector to length 1. A zero vector stays zero instead of dividing by zero, so two
// coinciding corners add no offset in RoundedPolygon.
QPointF Unit(QPointF v)
{
    const qreal length = std::hypot(v.x(), v.y());
    return length > 0 ? v / length : QPointF();
}

// A closed polygon whose corners are rounded off over `cut` along each edge.
QPainterPath RoundedPolygon(const QPolygonF &corners, qreal cut)
{
    // Needs at least one corner, because n is a divisor below, and a cut under half the shortest
    // edge, or the cuts of neighbouring corners would overlap.
    QPainterPath path;
    const int n = int(corners.size());
    // Runs one step past the last corner. Step 0 only starts the path just after corner 0; step n
    // comes back to corner 0 and rounds it, ending where the path began.
    for (int i = 0; i <= n; ++i) {
        const QPointF at = corners[i % n];
        // Adding n before the modulo keeps the index from going negative at i = 0.
        const QPointF before = corners[(i + n - 1) % n];
        const QPointF after = corners[(i + 1) % n];
        const QPointF in = at + Unit(before - at) * cut;
        const QPointF out = at + Unit(after - at) * cut;
        if (i == 0)
            path.moveTo(out);
        else {
            path.lineTo(in);
            // The corner itself is the curve's control point, so the curve leaves and meets both
            // edges along their own direction, without a kink.
            path.quadTo(at, out);
        }
    }
    path.closeSubpath();
    return path;
}

// The centre of the circle inscribed in a triangle: the roomiest place for the number.
QPointF Incentre(const QPolygonF &t)
{
    // Each length is that of the side opposite the corner it later weights. For corners (0,0),
    // (3,0), (0,4) the sides are 5, 4 and 3, and the result is (12/12, 12/12) = (1,1), one unit
    // from every side. The corners must not all coincide, as the sum of the sides is the divisor.
    const qreal a = std::hypot(t[1].x() - t[2].x(), t[1].y() - t[2].y());
    const qreal b = std::hypot(t[0].x() - t[2].x(), t[0].y() - t[2].y());
    const qreal c = std::hypot(t[0].x() - t[1].x(), t[0].y() - t[1].y());
    return (t[0] * a + t[1] * b + t[2] * c) / (a + b + c);
}

// Fits a triangle to the rectangle, its tip in the middle of one side and its base along the
// opposite side. Three corners are returned without repeating the first, which RoundedPolygon
// relies on.
QPolygonF Triangle(KeyShape shape, const QRectF &r)
{
    const QPointF c = r.center();
    switch (shape) {
    case KeyShape::TriangleUp:
        return QPolygonF({QPointF(c.x(), r.top()), r.bottomRight(), r.bottomLeft()});
    case KeyShape::TriangleDown:
        return QPolygonF({r.topLeft(), r.topRight(), QPointF(c.x(), r.bottom())});
    case KeyShape::TriangleLeft:
        return QPolygonF({QPointF(r.left(), c.y()), r.topRight(), r.bottomRight()});
    default: // TriangleRight
        return QPolygonF({r.topLeft(), QPointF(r.right(), c.y()), r.bottomLeft()});
    }
}

} // namespace

const KeyGlyph &KeyGlyphFor(int key)
{
    // Debug builds stop here on a key out of range; with assertions off the clamp keeps the index
    // inside the table, so key 0 gets the entry of key 1.
    Q_ASSERT(key >= 1 && key <= int(kGlyphs.size()));
    return kGlyphs[std::size_t(std::clamp(key, 1, int(kGlyphs.size())) - 1)];
}

QRect KeyGlyphRect(int key, const QSize &buttonSize)
{
    const KeyGlyph &glyph = KeyGlyphFor(key);
    const QSize s = glyph.size;
    switch (glyph.placement) {
    case KeyGlyphPlacement::BottomEdge:
        // Key 1 (26 by 25) in a 30 by 30 button lands at x = 5 / 2 = 2 and y = 30 - 25 = 5. A
        // picture taller than the button gets a negative y and loses its top, not its bottom.
        return QRect(
            QPoint(CentredStart(buttonSize.width(), s.width()), buttonSize.height() - s.height()),
            s);
    case KeyGlyphPlacement::LeftEdge:
        return QRect(QPoint(0, CentredStart(buttonSize.height(), s.height())), s);
    case KeyGlyphPlacement::Centred:
        break;
    }
    return QRect(QPoint(CentredStart(buttonSize.width(), s.width()),
                        CentredStart(buttonSize.height(), s.height())),
                 s);
}

void PaintKeyGlyph(QPainter &painter, int key, const QRect &picture)
{
    const KeyGlyph &glyph = KeyGlyphFor(key);
    // Paired with the restore at the end; an early return between them would leave this pen, brush
    // and font on the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // A one-pixel pen on the half-pixel grid keeps straight edges crisp at 100%, and at higher
    // densities the path is simply drawn finer.
    painter.setPen(QPen(Qt::black, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // Half the pen's width lies on each side of the path, so the inset keeps the stroke inside the
    // picture: 26 by 25 becomes a path of 25 by 24.
    const QRectF r = QRectF(picture).adjusted(0.5, 0.5, -0.5, -0.5);
    QPointF numberAt = r.center();

    switch (glyph.shape) {
    case KeyShape::Circle:
    case KeyShape::LargeCircle: {
        // The table's circle sizes are not all square; the shorter side sets the diameter, so the
        // outline stays round and centred.
        const qreal d = std::min(r.width(), r.height());
        const QRectF circle(r.center() - QPointF(d / 2, d / 2), QSizeF(d, d));
        painter.drawEllipse(circle);
        break;
    }
    case KeyShape::Oval:
    case KeyShape::FlatEllipse:
        painter.drawEllipse(r);
        break;
    case KeyShape::RoundedBar:
    case KeyShape::LongBar: {
        // The radius grows with the bar's height up to 6: a 17 pixel bar gives 16 * 0.36 = 5.76, a
        // 19 pixel one 6.48, cut to 6.
        const qreal radius = std::min(r.height() * 0.36, 6.0);
        painter.drawRoundedRect(r, radius, radius);
        break;
    }
    case KeyShape::TriangleUp:
    case KeyShape::TriangleDown:
    case KeyShape::TriangleLeft:
    case KeyShape::TriangleRight: {
        const QPolygonF corners = Triangle(glyph.shape, r);
        // No edge is shorter than the rectangle's shorter side, so two cuts of 0.22 take at most
        // 44% of an edge and never meet.
        painter.drawPath(RoundedPolygon(corners, std::min(r.width(), r.height()) * 0.22));
        // The rectangle's centre would sit too near the tip. For key 22 the incentre lies about
        // 9.6 above the base, against 12 for the centre.
        numberAt = Incentre(corners);
        break;
    }
    }

    QFont digits = painter.font();
    // A pixel size keeps the digits in proportion to the outlines, whatever point size the
    // widget's font has.
    digits.setPixelSize(9);
    digits.setBold(false);
    painter.setFont(digits);
    const QFontMetricsF fm(digits);
    const QString number = QString::number(key);
    // Centre the digits themselves (cap height), not the line box with its descent.
    const QPointF baseline(numberAt.x() - fm.horizontalAdvance(number) / 2,
                           numberAt.y() + fm.capHeight() / 2);
    // Drawing at a point takes it as the left end of the baseline, hence the offsets by half the
    // width and half the cap height.
    painter.drawText(baseline, number);
    painter.restore();
}
