// The program's icon: tall office buildings, drawn in code so that every size is painted for its
// own pixel grid instead of being scaled from one bitmap.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QRgb>

#include <vector>

// One flat-coloured rectangle of the artwork, on a 32 by 32 grid. Parts are painted in order;
// a part with minSize above the size being painted is left out (window panes turn to mush
// below 32 pixels).
struct AppIconPart {
    QRect cells;
    QRgb colour;
    int minSize = 0;
};

const std::vector<AppIconPart> &AppIconParts();

// The artwork at size x size device pixels, transparent around the buildings.
QPixmap PaintAppIcon(int size);

// 16, 24, 32, 48, 64, 128 and 256 pixels.
QIcon AppIcon();
