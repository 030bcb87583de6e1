// The window at 150% and 200% (QT_SCALE_FACTOR): no control runs into another that it kept clear of
// at 100%, text still fits its self-sizing labels, the key pictures are drawn for the screen's
// pixels rather than enlarged from a 100% bitmap, and a window grown larger than the screen (the
// offscreen screen is 800 x 600) still comes up with its title bar and keys on it.
//
// The scale factor is read once, when the application object is made, so each factor runs in a
// child process of this same program ("--child <factor> <dir>"), which writes what it measured
// to <dir> for the test proper to compare.
#include "form_child.h"
#include "keyglyphs.h"
#include "mainwindow.h"
#include "recording_boxes.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <map>
#include <memory>

namespace
{

const QString kMissingPort = QStringLiteral("Com9999");
const QStringList kFactors = {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")};
// Keys whose pictures are compared across densities: circle, triangle, large circle, ellipse.
const QList<int> kPictureKeys = {1, 22, 25, 31};
// A point of the window's client area with no control under it.
constexpr QPoint kRestingPointer(675, 485);

// The device pixels a widget's rectangle covers: both edges scaled and rounded the same way, so
// rectangles that only touch at 100% only touch when scaled.
QRect DeviceRect(const QRect &logical, qreal factor)
{
    const int left = int(std::lround(logical.x() * factor));
    const int top = int(std::lround(logical.y() * factor));
    const int right = int(std::lround((logical.x() + logical.width()) * factor));
    const int bottom = int(std::lround((logical.y() + logical.height()) * factor));
    return QRect(left, top, right - left, bottom - top);
}

QJsonArray RectJson(const QRect &r)
{
    return {r.x(), r.y(), r.width(), r.height()};
}

QRect RectFromJson(const QJsonValue &v)
{
    const QJsonArray a = v.toArray();
    return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
}

// Child process: build the window at this factor and write down its controls and key pictures.
int RunChild(int argc, char **argv)
{
    const QByteArray factor = argv[2];
    const QString dir = QString::fromLocal8Bit(argv[3]);
    qputenv("QT_SCALE_FACTOR", factor);
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RecordingBoxes boxes;
    QJsonObject out;
    {
        // Where the window comes up when nothing has moved it.
        TForm1 placed(kMissingPort);
        placed.show();
        if (!QTest::qWaitForWindowExposed(&placed, 60000))
            return 2;
        const QScreen *screen = placed.screen();
        out[QStringLiteral("frame")] = RectJson(placed.frameGeometry());
        out[QStringLiteral("available")] = RectJson(screen->availableGeometry());
        out[QStringLiteral("desktop")] = RectJson(screen->virtualGeometry());
    }
    auto form = std::make_unique<TForm1>(kMissingPort);
    // The pointer rests on the empty bottom-right corner of the window, so that no key is drawn
    // raised under it.
    form->move(QCursor::pos() - kRestingPointer);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get(), 60000))
        return 2;

    const qreal dpr = form->devicePixelRatioF();
    out[QStringLiteral("dpr")] = dpr;
    QJsonArray controls;
    for (QWidget *w : form->findChildren<QWidget *>()) {
        const QString name = w->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;
        QJsonObject c;
        c[QStringLiteral("name")] = name;
        c[QStringLiteral("parent")] = logicalParentName(w);
        c[QStringLiteral("logical")] = RectJson(w->geometry());
        c[QStringLiteral("device")] = RectJson(DeviceRect(w->geometry(), dpr));
        if (auto *label = qobject_cast<QLabel *>(w)) {
            const QFontMetrics fm(label->font());
            c[QStringLiteral("textFits")] =
                fm.horizontalAdvance(label->text()) <= label->width() + 1 &&
                fm.height() <= label->height() + 1;
        }
        controls.append(c);
    }
    out[QStringLiteral("controls")] = controls;

    QJsonObject pictures;
    for (int key : kPictureKeys) {
        auto *button = form->findChild<QToolButton *>(QStringLiteral("SpeedButton%1").arg(key));
        const QPixmap grab = button->grab();
        const QString file = QStringLiteral("%1/key%2@%3.png").arg(dir).arg(key).arg(factor);
        if (!grab.save(file))
            return 3;
        // The same picture painted straight onto an image of the screen's density: what the key
        // must look like if it draws its picture for the screen.
        QImage reference(DeviceRect(button->rect(), dpr).size(), QImage::Format_RGB32);
        reference.setDevicePixelRatio(dpr);
        reference.fill(button->palette().color(QPalette::Window));
        {
            QPainter painter(&reference);
            painter.setFont(button->font());
            PaintKeyGlyph(painter, key, KeyGlyphRect(key, button->size()));
        }
        const QString referenceFile =
            QStringLiteral("%1/key%2@%3-reference.png").arg(dir).arg(key).arg(factor);
        if (!reference.save(referenceFile))
            return 3;
        QJsonObject p;
        p[QStringLiteral("file")] = file;
        p[QStringLiteral("reference")] = referenceFile;
        p[QStringLiteral("dpr")] = grab.devicePixelRatio();
        p[QStringLiteral("logical")] = RectJson(QRect(QPoint(), button->size()));
        pictures[QString::number(key)] = p;
    }
    out[QStringLiteral("pictures")] = pictures;
    form->grab().save(QStringLiteral("%1/window@%2.png").arg(dir, QString::fromLatin1(factor)));

    QFile file(QStringLiteral("%1/layout@%2.json").arg(dir, QString::fromLatin1(factor)));
    if (!file.open(QIODevice::WriteOnly))
        return 4;
    file.write(QJsonDocument(out).toJson());
    return 0;
}

int Luminance(QRgb p)
{
    return (qRed(p) * 11 + qGreen(p) * 16 + qBlue(p) * 5) / 32;
}

} // namespace

class tst_Scaling : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void geometryIsInDeviceIndependentPixels_data();
    void geometryIsInDeviceIndependentPixels();
    void noNewOverlaps_data();
    void noNewOverlaps();
    void textFitsItsLabels_data();
    void textFitsItsLabels();
    void keyPicturesAtScreenDensity_data();
    void keyPicturesAtScreenDensity();
    void placedWhereItCanBeReached_data();
    void placedWhereItCanBeReached();

private:
    QJsonObject measured(const QString &factor) const { return measured_.at(factor); }
    static void addFactorRows(bool withOne);

    QTemporaryDir dir_;
    std::map<QString, QJsonObject> measured_;
};

void tst_Scaling::initTestCase()
{
    QVERIFY(dir_.isValid());
    for (const QString &factor : kFactors) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_SCALE_FACTOR"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), factor, dir_.path()});
        QVERIFY2(child.waitForFinished(180000), qPrintable(factor));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QFile file(QStringLiteral("%1/layout@%2.json").arg(dir_.path(), factor));
        QVERIFY(file.open(QIODevice::ReadOnly));
        measured_[factor] = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(measured_[factor][QStringLiteral("dpr")].toDouble(), factor.toDouble());
    }
}

void tst_Scaling::addFactorRows(bool withOne)
{
    QTest::addColumn<QString>("factor");
    if (withOne)
        QTest::newRow("100%") << QStringLiteral("1");
    QTest::newRow("150%") << QStringLiteral("1.5");
    QTest::newRow("200%") << QStringLiteral("2");
}

void tst_Scaling::geometryIsInDeviceIndependentPixels_data()
{
    addFactorRows(false);
}

// Every control keeps its place and size in device-independent pixels; only the self-sizing
// labels may differ, by what their text measures at that density.
void tst_Scaling::geometryIsInDeviceIndependentPixels()
{
    QFETCH(QString, factor);
    std::map<QString, QRect> base;
    for (const QJsonValue &v : measured(QStringLiteral("1"))[QStringLiteral("controls")].toArray())
        base[v[QStringLiteral("name")].toString()] = RectFromJson(v[QStringLiteral("logical")]);
    const QJsonArray controls = measured(factor)[QStringLiteral("controls")].toArray();
    QCOMPARE(controls.size(), qsizetype(base.size()));
    for (const QJsonValue &v : controls) {
        const QString name = v[QStringLiteral("name")].toString();
        const QRect logical = RectFromJson(v[QStringLiteral("logical")]);
        QVERIFY2(base.count(name), qPrintable(name));
        if (v.toObject().contains(QStringLiteral("textFits")) &&
            base[name].size() != logical.size()) {
            QCOMPARE(logical.topLeft(), base[name].topLeft());
            QVERIFY2(qAbs(logical.width() - base[name].width()) <= 3, qPrintable(name));
            QVERIFY2(qAbs(logical.height() - base[name].height()) <= 2, qPrintable(name));
            continue;
        }
        if (name.startsWith(QLatin1String("TabSheet")))
            continue; // the page control places its pages by its tab bar's height
        QCOMPARE(logical, base[name]);
    }
}

void tst_Scaling::noNewOverlaps_data()
{
    addFactorRows(false);
}

void tst_Scaling::noNewOverlaps()
{
    QFETCH(QString, factor);
    struct Placed {
        QString name;
        QString parent;
        QRect device;
    };
    auto load = [this](const QString &f) {
        std::map<QString, std::vector<Placed>> byParent;
        for (const QJsonValue &v : measured(f)[QStringLiteral("controls")].toArray()) {
            const QString parent = v[QStringLiteral("parent")].toString();
            byParent[parent].push_back({v[QStringLiteral("name")].toString(), parent,
                                        RectFromJson(v[QStringLiteral("device")])});
        }
        return byParent;
    };
    const auto atOne = load(QStringLiteral("1"));
    const auto scaled = load(factor);
    const std::map<QString, QRect> parentRects = [&] {
        std::map<QString, QRect> rects;
        for (const auto &[parent, children] : scaled)
            for (const Placed &p : children)
                rects[p.name] = p.device;
        return rects;
    }();
    const std::map<QString, QRect> parentRectsAtOne = [&] {
        std::map<QString, QRect> rects;
        for (const auto &[parent, children] : atOne)
            for (const Placed &p : children)
                rects[p.name] = p.device;
        return rects;
    }();

    auto overlapsAtOne = [&](const QString &parent, const QString &a, const QString &b) {
        QRect ra;
        QRect rb;
        for (const Placed &p : atOne.at(parent)) {
            if (p.name == a)
                ra = p.device;
            if (p.name == b)
                rb = p.device;
        }
        return ra.intersects(rb);
    };

    int pairs = 0;
    for (const auto &[parent, children] : scaled) {
        for (std::size_t i = 0; i < children.size(); ++i) {
            // Nothing sticks out of its parent that stayed inside it at 100%.
            const Placed &c = children[i];
            if (parentRects.count(parent) && !parent.startsWith(QLatin1String("PageControl"))) {
                const QRect inside(QPoint(), parentRects.at(parent).size());
                const QRect insideAtOne(QPoint(), parentRectsAtOne.at(parent).size());
                QRect atOneRect;
                for (const Placed &p : atOne.at(parent))
                    if (p.name == c.name)
                        atOneRect = p.device;
                if (insideAtOne.contains(atOneRect))
                    QVERIFY2(inside.contains(c.device),
                             qPrintable(QStringLiteral("%1 sticks out of %2").arg(c.name, parent)));
            }
            for (std::size_t j = i + 1; j < children.size(); ++j) {
                const Placed &d = children[j];
                ++pairs;
                if (c.device.intersects(d.device))
                    QVERIFY2(
                        overlapsAtOne(parent, c.name, d.name),
                        qPrintable(
                            QStringLiteral("%1 runs into %2 in %3").arg(c.name, d.name, parent)));
            }
        }
    }
    QVERIFY(pairs > 1000); // the whole window was compared, not an empty list
}

void tst_Scaling::textFitsItsLabels_data()
{
    addFactorRows(true);
}

void tst_Scaling::textFitsItsLabels()
{
    QFETCH(QString, factor);
    int labels = 0;
    for (const QJsonValue &v : measured(factor)[QStringLiteral("controls")].toArray()) {
        const QJsonObject c = v.toObject();
        if (!c.contains(QStringLiteral("textFits")))
            continue;
        ++labels;
        // The key-name labels are fixed at 60 pixels; all their names fit in that.
        QVERIFY2(c[QStringLiteral("textFits")].toBool(),
                 qPrintable(c[QStringLiteral("name")].toString()));
    }
    QVERIFY(labels >= 51 + 11);
}

void tst_Scaling::keyPicturesAtScreenDensity_data()
{
    QTest::addColumn<QString>("factor");
    QTest::addColumn<int>("key");
    for (const QString &factor : {QStringLiteral("1.5"), QStringLiteral("2")})
        for (int key : kPictureKeys)
            QTest::addRow("%s%% key %d", qPrintable(QString::number(factor.toDouble() * 100)), key)
                << factor << key;
}

void tst_Scaling::keyPicturesAtScreenDensity()
{
    QFETCH(QString, factor);
    QFETCH(int, key);
    const qreal f = factor.toDouble();
    const QJsonObject picture =
        measured(factor)[QStringLiteral("pictures")][QString::number(key)].toObject();
    const QJsonObject pictureAtOne =
        measured(QStringLiteral("1"))[QStringLiteral("pictures")][QString::number(key)].toObject();
    QCOMPARE(picture[QStringLiteral("dpr")].toDouble(), f);
    const QRect logical = RectFromJson(picture[QStringLiteral("logical")]);
    const QImage image =
        QImage(picture[QStringLiteral("file")].toString()).convertToFormat(QImage::Format_RGB32);
    const QImage atOne = QImage(pictureAtOne[QStringLiteral("file")].toString())
                             .convertToFormat(QImage::Format_RGB32);
    QVERIFY(!image.isNull() && !atOne.isNull());

    // One image pixel per device pixel.
    QCOMPARE(image.size(), DeviceRect(logical, f).size());

    // Antialiased: the curves show in-between tones, not only ink and background.
    int dark = 0;
    int tones = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int l = Luminance(image.pixel(x, y));
            dark += l < 60 ? 1 : 0;
            tones += (l >= 60 && l < 200) ? 1 : 0;
        }
    }
    QVERIFY2(tones >= 10, qPrintable(QString::number(tones)));

    // The outline keeps its weight: the ink (how much darker than the face, summed) grows with
    // the area, as a 1-pixel line drawn f times wider and f times longer does.
    auto inkOf = [](const QImage &picture) {
        const int face = Luminance(picture.pixel(0, 0));
        double ink = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                ink += qMax(0, face - Luminance(picture.pixel(x, y)));
        return ink;
    };
    const double inkAtOne = inkOf(atOne);
    QVERIFY(inkAtOne > 0);
    const double growth = inkOf(image) / inkAtOne;
    QVERIFY2(growth > 0.7 * f * f && growth < 1.4 * f * f, qPrintable(QString::number(growth)));

    // Drawn for the screen: the key shows the very picture that vector painting at this density
    // gives, not a 100% bitmap enlarged (which is blurred or blocky instead).
    const QImage reference = QImage(picture[QStringLiteral("reference")].toString())
                                 .convertToFormat(QImage::Format_RGB32);
    QCOMPARE(reference.size(), image.size());
    int offPixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            offPixels +=
                qAbs(Luminance(image.pixel(x, y)) - Luminance(reference.pixel(x, y))) > 48 ? 1 : 0;
    QVERIFY2(offPixels * 100 <= image.width() * image.height(),
             qPrintable(QStringLiteral("%1 of %2 pixels differ from the picture drawn at %3x")
                            .arg(offPixels)
                            .arg(image.width() * image.height())
                            .arg(f)));

    if (f == 2.0) {
        // Drawn at this density, not the 100% picture with every pixel doubled: a doubled
        // bitmap would have every aligned 2 x 2 block of one colour.
        int inkBlocks = 0;
        int detailedBlocks = 0;
        for (int y = 0; y + 1 < image.height(); y += 2) {
            for (int x = 0; x + 1 < image.width(); x += 2) {
                const QRgb a = image.pixel(x, y);
                const QRgb b = image.pixel(x + 1, y);
                const QRgb c = image.pixel(x, y + 1);
                const QRgb d = image.pixel(x + 1, y + 1);
                const int darkest =
                    qMin(qMin(Luminance(a), Luminance(b)), qMin(Luminance(c), Luminance(d)));
                if (darkest >= 200)
                    continue;
                ++inkBlocks;
                detailedBlocks += (a != b || a != c || a != d) ? 1 : 0;
            }
        }
        QVERIFY(inkBlocks > 20);
        QVERIFY2(detailedBlocks * 4 >= inkBlocks,
                 qPrintable(QStringLiteral("%1 of %2 blocks").arg(detailedBlocks).arg(inkBlocks)));
        // And it is not the 100% image smoothed up either: that one differs from this one.
        const QImage enlarged =
            atOne.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        int differing = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                differing +=
                    qAbs(Luminance(image.pixel(x, y)) - Luminance(enlarged.pixel(x, y))) > 40 ? 1
                                                                                              : 0;
        QVERIFY2(differing > dark / 4, qPrintable(QString::number(differing)));
    }
}

void tst_Scaling::placedWhereItCanBeReached_data()
{
    QTest::addColumn<QString>("factor");
    QTest::addColumn<bool>("fits");
    QTest::newRow("100%: fits, centred") << QStringLiteral("1") << true;
    QTest::newRow("150%: larger than the screen, top-left") << QStringLiteral("1.5") << false;
    QTest::newRow("200%: larger than the screen, top-left") << QStringLiteral("2") << false;
}

void tst_Scaling::placedWhereItCanBeReached()
{
    QFETCH(QString, factor);
    QFETCH(bool, fits);
    const QJsonObject m = measured(factor);
    const QRect frame = RectFromJson(m[QStringLiteral("frame")]);
    const QRect available = RectFromJson(m[QStringLiteral("available")]);
    const QRect desktop = RectFromJson(m[QStringLiteral("desktop")]);
    const QString where = QStringLiteral("frame %1,%2 %3x%4 in %5,%6 %7x%8")
                              .arg(frame.x())
                              .arg(frame.y())
                              .arg(frame.width())
                              .arg(frame.height())
                              .arg(available.x())
                              .arg(available.y())
                              .arg(available.width())
                              .arg(available.height());
    // At 693 x 531 the window fits an 800 x 600 screen, and at 150% and 200% it does not.
    QCOMPARE(frame.width() <= available.width() && frame.height() <= available.height(), fits);
    if (fits) {
        // Centred, by the standard frame until a window manager has framed it.
        const QPoint offset = frame.center() - desktop.center();
        QVERIFY2(qAbs(offset.x()) <= 5 && qAbs(offset.y()) <= 20, qPrintable(where));
    } else {
        QCOMPARE(frame.topLeft(), available.topLeft());
    }
    QVERIFY2(available.contains(frame.topLeft()), qPrintable(where)); // the title bar's start
}

int main(int argc, char **argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--child") == 0)
        return RunChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_Scaling test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scaling.moc"
