// Writes the window's icon as PNG files for the desktop's icon theme, so the menu entry shows the
// same artwork the window draws for itself.
#include "appicon.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int size : {32, 64, 128, 256}) {
        const QString path = out.filePath(QStringLiteral("trevalo_test-%1.png").arg(size));
        if (!PaintAppIcon(size).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
