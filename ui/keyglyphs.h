// The pictures of the 51 remote-control keys: black outlines with the key's number, drawn as
// vectors at paint time so that they stay sharp at any pixel density.
#pragma once

#include <QRect>
#include <QSize>

class QPainter;

enum class KeyShape {
    Circle,
    LargeCircle,
    RoundedBar,
    LongBar,
    TriangleUp,    // broad
    TriangleDown,  // broad
    TriangleLeft,  // tall
    TriangleRight, // tall
    Oval,
    FlatEllipse,
};

// Where a picture lies inside its button.
enum class KeyGlyphPlacement {
    Centred,    // no margin: centred on both axes
    BottomEdge, // against the bottom edge, centred horizontally
    LeftEdge,   // against the left edge, centred vertically
};

struct KeyGlyph {
    KeyShape shape;
    QSize size; // the picture's size in device-independent pixels
    KeyGlyphPlacement placement;
};

// The picture of key 1 to 51. Expects a key in that range.
const KeyGlyph &KeyGlyphFor(int key);

// The picture's rectangle inside a button of the given size. It may reach beyond the button: the
// button cuts it off at its edges.
QRect KeyGlyphRect(int key, const QSize &buttonSize);

// Paints key's outline and number into picture (the rectangle KeyGlyphRect gives, possibly moved).
// Turns antialiasing on; leaves the painter's other state as it found it.
void PaintKeyGlyph(QPainter &painter, int key, const QRect &picture);
