#include "appicon.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace
{

constexpr int kGrid = 32;

// A few flat colours, as an old sixteen-colour icon would have them.
constexpr QRgb kOutline = 0xff1d2533;
constexpr QRgb kGround = 0xff3c4452;
constexpr QRgb kSteel = 0xff8393aa;
constexpr QRgb kSteelShade = 0xff5f6d84;
constexpr QRgb kGlass = 0xff3f6fb5;
constexpr QRgb kGlassShade = 0xff2c4f86;
constexpr QRgb kStone = 0xffb09a7c;
constexpr QRgb kStoneShade = 0xff86735a;
constexpr QRgb kLit = 0xffffd75e;
constexpr QRgb kDark = 0xff22304a;
constexpr QRgb kBeacon = 0xffe0403a;

// A tower: outline, face, shaded right side; then a grid of window panes, some lit.
void AddTower(std::vector<AppIconPart> &parts, QRect body, QRgb face, QRgb shade, int paneColumns,
              int paneTop, int paneBottom, unsigned litPattern)
{
    parts.push_back({body, kOutline});
    const QRect inner = body.adjusted(1, 1, -1, 0);
    parts.push_back({inner, face});
    parts.push_back({QRect(inner.right() - 1, inner.top(), 2, inner.height()), shade});
    int bit = 0;
    for (int y = paneTop; y <= paneBottom; y += 2) {
        for (int c = 0; c < paneColumns; ++c, ++bit) {
            const bool lit = (litPattern >> (bit % 32)) & 1u;
            parts.push_back({QRect(inner.left() + 1 + 2 * c, y, 1, 1), lit ? kLit : kDark, 32});
        }
    }
}

std::vector<AppIconPart> BuildParts()
{
    std::vector<AppIconPart> parts;
    // Back left: a steel tower of middle height.
    AddTower(parts, QRect(2, 9, 10, 21), kSteel, kSteelShade, 3, 11, 27, 0x9a5b3c6du);
    // Back right: a lower stone block.
    AddTower(parts, QRect(20, 14, 11, 16), kStone, kStoneShade, 4, 16, 27, 0x5ad3a96bu);
    // Front: the tall glass tower with its mast.
    parts.push_back({QRect(15, 0, 1, 3), kOutline});
    parts.push_back({QRect(15, 0, 1, 1), kBeacon});
    AddTower(parts, QRect(10, 3, 12, 27), kGlass, kGlassShade, 4, 5, 27, 0xc3a5e69bu);
    // The street.
    parts.push_back({QRect(0, 30, kGrid, 2), kGround});
    return parts;
}

int Edge(int cell, int size)
{
    return int(std::lround(double(cell) * size / kGrid));
}

} // namespace

const std::vector<AppIconPart> &AppIconParts()
{
    static const std::vector<AppIconPart> parts = BuildParts();
    return parts;
}

QPixmap PaintAppIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Every edge falls on a whole pixel, so each size is crisp without antialiasing.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const AppIconPart &part : AppIconParts()) {
        if (part.minSize > size)
            continue;
        const QRect &c = part.cells;
        const int left = Edge(c.left(), size);
        const int top = Edge(c.top(), size);
        const int right = Edge(c.left() + c.width(), size);
        const int bottom = Edge(c.top() + c.height(), size);
        painter.fillRect(QRect(left, top, std::max(1, right - left), std::max(1, bottom - top)),
                         QColor::fromRgba(part.colour));
    }
    return pixmap;
}

QIcon AppIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(PaintAppIcon(size));
    return icon;
}
