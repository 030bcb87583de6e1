// What the operator sees of the window, checked on its rendered pixels: the green name labels, the
// key pictures in their buttons, Chinese captions drawn with real glyphs, the window's font and
// its icon. With TREVALO_SCREENSHOT set (tools/screenshot.sh) it also saves a screenshot.
#include "appicon.h"
#include "formlook.h"
#include "keyglyphs.h"
#include "mainwindow.h"
#include "recording_boxes.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>
#include <QXmlStreamReader>

#include <memory>

namespace
{

const QString kMissingPort = QStringLiteral("Com9999");

struct Window {
    RecordingBoxes boxes;
    std::unique_ptr<TForm1> form = std::make_unique<TForm1>(kMissingPort);
};

bool IsDark(QRgb pixel)
{
    return qMax(qMax(qRed(pixel), qGreen(pixel)), qBlue(pixel)) < 110;
}

int DarkPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            count += IsDark(image.pixel(x, y)) ? 1 : 0;
    return count;
}

QRect DarkBounds(const QImage &image, const QRect &area)
{
    QRect bounds;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (IsDark(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// The window as it is on the screen, in its own logical pixels.
QImage Grab(QWidget &form)
{
    QImage image = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1);
    return image;
}

QImage RenderText(const QString &text, const QFont &font)
{
    QImage image(200, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(2, 20), text);
    return image;
}

} // namespace

class tst_Render : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void nameLabelsAreLightGreen_data();
    void nameLabelsAreLightGreen();
    void keyPictureSitsInItsButton_data();
    void keyPictureSitsInItsButton();
    void keyButtonRaisesOnlyUnderTheMouse();
    void groupCaptionSitsOnTheFrame_data();
    void groupCaptionSitsOnTheFrame();
    void chineseCaptionsHaveGlyphs_data();
    void chineseCaptionsHaveGlyphs();
    void chineseTabCaptionIsInked();
    void windowFont();
    void windowIcon();
    void desktopIconMatchesWindowIcon();

    void screenshot();

private:
    std::unique_ptr<Window> w_;
};

void tst_Render::init()
{
    w_ = std::make_unique<Window>();
    // The pointer rests on the empty bottom-right corner of the window, so that no key is drawn
    // raised under it.
    if (qEnvironmentVariableIsEmpty("TREVALO_SCREENSHOT"))
        w_->form->move(QCursor::pos() - QPoint(675, 485));
    w_->form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_->form.get()));
}

void tst_Render::cleanup()
{
    w_.reset();
}

void tst_Render::nameLabelsAreLightGreen_data()
{
    QTest::addColumn<QString>("label");
    QTest::newRow("Standby, first column") << "Label1";
    QTest::newRow("digit 1, short caption") << "Label9";
    QTest::newRow("Right Arror, second column") << "Label29";
    QTest::newRow("Volumn -, third column") << "Label40";
    QTest::newRow("nc, last line") << "Label54";
}

void tst_Render::nameLabelsAreLightGreen()
{
    QFETCH(QString, label);
    TForm1 &form = *w_->form;
    form.findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentIndex(1);
    auto *name = form.findChild<QLabel *>(label);
    QVERIFY(name);
    QTRY_VERIFY(name->isVisible());
    const QImage image = Grab(form);
    const QRect area(name->mapTo(&form, QPoint(0, 0)), name->size());

    // Most of the label is background (the caption is a few thin strokes), and all of that is
    // the colour 8454016.
    const QColor green(128, 255, 128);
    int greenPixels = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            greenPixels += image.pixelColor(x, y) == green ? 1 : 0;
    QVERIFY2(greenPixels > area.width() * area.height() / 2,
             qPrintable(QStringLiteral("%1 of %2 pixels green")
                            .arg(greenPixels)
                            .arg(area.width() * area.height())));
    // The right-hand end, past any caption, and the top row are plain green.
    QCOMPARE(image.pixelColor(area.right(), area.center().y()), green);
    QCOMPARE(image.pixelColor(area.center().x(), area.top()), green);
    // The caption is drawn on it.
    QVERIFY(DarkPixels(image, area) > 3);
    // Just outside it is the page, not green.
    QVERIFY(image.pixelColor(area.left() + 2, area.bottom() + 2) != green);
}

void tst_Render::keyPictureSitsInItsButton_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("1: circle against the bottom edge") << 1;
    QTest::newRow("2: rounded bar against the left edge") << 2;
    QTest::newRow("5: rounded bar centred") << 5;
    QTest::newRow("22: broad triangle up, centred") << 22;
    QTest::newRow("24: tall triangle left, centred") << 24;
    QTest::newRow("25: large circle against the bottom edge") << 25;
    QTest::newRow("26: triangle right, larger than its button") << 26;
    QTest::newRow("28: triangle down, larger than its button") << 28;
    QTest::newRow("29: small circle against the bottom edge") << 29;
    QTest::newRow("30: oval against the bottom edge") << 30;
    QTest::newRow("31: flat ellipse, wider than its button") << 31;
    QTest::newRow("46: rounded bar, taller than room") << 46;
    QTest::newRow("47: long bar") << 47;
}

void tst_Render::keyPictureSitsInItsButton()
{
    QFETCH(int, key);
    TForm1 &form = *w_->form;
    auto *button = form.findChild<QToolButton *>(QStringLiteral("SpeedButton%1").arg(key));
    QVERIFY(button);
    const QImage image = Grab(form);
    const QRect buttonArea(button->mapTo(&form, QPoint(0, 0)), button->size());
    const QRect whole = KeyGlyphRect(key, button->size()).translated(buttonArea.topLeft());
    const QRect picture = whole.intersected(buttonArea);
    const QColor face = form.palette().color(QPalette::Window);

    // The outline and the number: black ink inside the picture...
    const QRect ink = DarkBounds(image, buttonArea);
    QVERIFY2(!ink.isNull(), "no outline drawn");
    QVERIFY(DarkPixels(image, picture) > 30);
    // ...and nowhere else in the button: the picture's background is transparent.
    QVERIFY2(picture.adjusted(-1, -1, 1, 1).contains(ink),
             qPrintable(QStringLiteral("ink %1,%2 %3x%4 outside the picture %5,%6 %7x%8")
                            .arg(ink.x())
                            .arg(ink.y())
                            .arg(ink.width())
                            .arg(ink.height())
                            .arg(picture.x())
                            .arg(picture.y())
                            .arg(picture.width())
                            .arg(picture.height())));
    // The corners of the picture lie outside every rounded outline: they show the button face
    // (where the button cuts the picture off, the outline may run along its edge instead).
    for (const QPoint corner :
         {whole.topLeft(), whole.topRight(), whole.bottomLeft(), whole.bottomRight()}) {
        if (buttonArea.contains(corner))
            QCOMPARE(image.pixelColor(corner), face);
    }
    // The number, in the middle, is ink as well.
    const QRect middle(picture.center() - QPoint(6, 4), QSize(13, 9));
    const KeyGlyph &glyph = KeyGlyphFor(key);
    if (glyph.shape != KeyShape::TriangleUp && glyph.shape != KeyShape::TriangleDown &&
        glyph.shape != KeyShape::TriangleLeft && glyph.shape != KeyShape::TriangleRight) {
        QVERIFY(DarkPixels(image, middle) > 4);
    }

    // Placement: against the named edge, else centred (a picture larger than its button is cut
    // off, so its ink reaches the edges it overhangs).
    switch (glyph.placement) {
    case KeyGlyphPlacement::BottomEdge:
        QVERIFY(ink.bottom() >= buttonArea.bottom() - 1);
        QVERIFY(qAbs(ink.center().x() - buttonArea.center().x()) <= 1);
        break;
    case KeyGlyphPlacement::LeftEdge:
        QVERIFY(ink.left() <= buttonArea.left() + 1);
        QVERIFY(qAbs(ink.center().y() - buttonArea.center().y()) <= 1);
        break;
    case KeyGlyphPlacement::Centred:
        if (glyph.size.width() <= button->width())
            QVERIFY(qAbs(ink.center().x() - buttonArea.center().x()) <= 1);
        else
            QVERIFY(ink.left() <= buttonArea.left() + 1 || ink.right() >= buttonArea.right() - 1);
        if (glyph.size.height() <= button->height())
            QVERIFY(qAbs(ink.center().y() - buttonArea.center().y()) <= 2);
        break;
    }
}

void tst_Render::keyButtonRaisesOnlyUnderTheMouse()
{
    TForm1 &form = *w_->form;
    auto *button = form.findChild<QToolButton *>(QStringLiteral("SpeedButton9"));
    auto *away = form.findChild<QWidget *>(QStringLiteral("GroupBox3"));
    const QRect picture = KeyGlyphRect(9, button->size());
    const QColor face = form.palette().color(QPalette::Window);
    auto borderIsFlat = [&] {
        const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int x = 0; x < image.width(); ++x)
            for (int y : {0, image.height() - 1})
                if (!picture.contains(x, y) && image.pixelColor(x, y) != face)
                    return false;
        return true;
    };
    QTest::mouseMove(away, QPoint(5, 5));
    QTRY_VERIFY(!button->underMouse());
    QVERIFY2(borderIsFlat(), "the key shows a frame without the mouse over it");
    QTest::mouseMove(button, button->rect().center());
    QTRY_VERIFY(button->underMouse());
    QTRY_VERIFY2(!borderIsFlat(), "the key shows no frame under the mouse");
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    QVERIFY(!button->isDown());
    QVERIFY(!button->hasFocus());
    QTest::mouseMove(away, QPoint(5, 5));
    QTRY_VERIFY(!button->underMouse());
    QTRY_VERIFY2(borderIsFlat(), "the frame stays after the mouse left");
}

void tst_Render::groupCaptionSitsOnTheFrame_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("page");
    QTest::newRow("命令模式") << "GroupBox2" << 0;
    QTest::newRow("DVD Status") << "GroupBox3" << 0;
    QTest::newRow("Tray Status, a small box") << "GroupBox4" << 0;
    QTest::newRow("Play Mode, the wide one") << "GroupBox6" << 0;
    QTest::newRow("KeyPad Code") << "GroupBox15" << 3;
    QTest::newRow("Receive Trevalo Status Data") << "GroupBox16" << 3;
}

// The boxes were laid out for a frame whose top line runs through the middle of the caption:
// their first controls start just under the caption and must not be cut by the frame.
void tst_Render::groupCaptionSitsOnTheFrame()
{
    QFETCH(QString, box);
    QFETCH(int, page);
    TForm1 &form = *w_->form;
    form.findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentIndex(page);
    auto *group = form.findChild<QGroupBox *>(box);
    QVERIFY(group);
    QTRY_VERIFY(group->isVisible());
    const QImage image = Grab(form);
    const QPoint origin = group->mapTo(&form, QPoint(0, 0));
    // Right of the caption the top line is plain frame, a clear step from whatever the box
    // stands on (which may be shaded a little itself).
    const int x = origin.x() + group->width() - 8;
    // (The boxes of the status grid overlap their upper neighbours by one row, as laid out: start
    // below that row.)
    const QColor background = image.pixelColor(x, origin.y() + 2);
    int line = -1;
    for (int y = 3; y < group->height() && line < 0; ++y)
        if (qAbs(qGray(image.pixel(x, origin.y() + y)) - qGray(background.rgb())) > 12)
            line = y;
    const int captionHeight = QFontMetrics(group->font()).height();
    QVERIFY2(
        qAbs(line - captionHeight / 2) <= 2,
        qPrintable(
            QStringLiteral("top line at %1 for a caption %2 high").arg(line).arg(captionHeight)));
    int firstControl = group->height();
    for (QWidget *child : group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        firstControl = qMin(firstControl, child->y());
    QVERIFY(line < firstControl);
    // The caption itself is drawn across the line, not cut by it.
    const QRect caption(origin + QPoint(8, 0), QSize(20, captionHeight));
    QVERIFY(DarkPixels(image, caption) > 5 || !group->isEnabled());
}

void tst_Render::chineseCaptionsHaveGlyphs_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("caption");
    QTest::newRow("tab 動作") << "PageControl1" << QString::fromUtf8("動作");
    QTest::newRow("tab 命令修改") << "PageControl1" << QString::fromUtf8("命令修改");
    QTest::newRow("tab 設定") << "PageControl1" << QString::fromUtf8("設定");
    QTest::newRow("box 命令模式") << "GroupBox2" << QString::fromUtf8("命令模式");
    QTest::newRow("box 組合鍵") << "GroupBox1" << QString::fromUtf8("組合鍵");
    QTest::newRow("radio 立即模式") << "RadioButton1" << QString::fromUtf8("立即模式");
    QTest::newRow("radio 組合模式") << "RadioButton2" << QString::fromUtf8("組合模式");
    QTest::newRow("label 每一BYTE時間間隔") << "Label7" << QString::fromUtf8("每一BYTE時間間隔");
}

void tst_Render::chineseCaptionsHaveGlyphs()
{
    QFETCH(QString, control);
    QFETCH(QString, caption);
    QWidget *w = w_->form->findChild<QWidget *>(control);
    QVERIFY(w);
    QFont font = w->font();
    if (auto *pages = qobject_cast<QTabWidget *>(w))
        font = pages->tabBar()->font();

    // Every character is set with a real glyph of a font that has it (glyph 0 is the empty box
    // a font shows for a character it lacks).
    QTextLayout layout(caption, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        for (quint32 index : run.glyphIndexes()) {
            QVERIFY2(index != 0, qPrintable(QStringLiteral("a missing glyph in %1 from %2")
                                                .arg(caption, run.rawFont().familyName())));
            ++glyphs;
        }
    }
    QCOMPARE(glyphs, caption.size());
    for (const QChar ch : caption) {
        bool found = false;
        for (const QGlyphRun &run : layout.glyphRuns())
            found = found || run.rawFont().supportsCharacter(ch);
        QVERIFY2(found, qPrintable(QStringLiteral("no font has %1").arg(ch)));
    }

    // Drawn, it is ink, and not what characters no font has look like.
    const QImage drawn = RenderText(caption, font);
    const QImage missing = RenderText(QString(caption.size(), QChar(0xE000)), font);
    QVERIFY(DarkPixels(drawn, drawn.rect()) > 10 * caption.size());
    QVERIFY(drawn != missing);
}

void tst_Render::chineseTabCaptionIsInked()
{
    TForm1 &form = *w_->form;
    auto *pages = form.findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    QTabBar *bar = pages->tabBar();
    const QImage image = Grab(form);
    const QRect tab = bar->tabRect(0).translated(bar->mapTo(&form, QPoint(0, 0)));
    // Two Chinese characters at 11 pixels leave well over a hundred dark pixels.
    QVERIFY2(DarkPixels(image, tab.adjusted(2, 2, -2, -2)) > 60,
             qPrintable(QString::number(DarkPixels(image, tab))));
    // And the tab is wide enough for them: they are not cut off.
    const QFontMetrics fm(bar->font());
    QVERIFY(tab.width() >= fm.horizontalAdvance(QString::fromUtf8("動作")));
}

void tst_Render::windowFont()
{
    TForm1 &form = *w_->form;
    const QFont font = form.font();
    QCOMPARE(font.family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(font.pixelSize(), 11);
    QVERIFY(!font.bold() && !font.italic() && !font.underline() && !font.strikeOut());
    const QFontInfo used(font);
    const QStringList faces = {
        QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
        QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")};
    QVERIFY2(faces.contains(used.family(), Qt::CaseInsensitive), qPrintable(used.family()));
    // A text height of 12 to 13 pixels, what the layout was made for.
    const int height = QFontMetrics(font).height();
    QVERIFY2(height >= 12 && height <= 13, qPrintable(QString::number(height)));

    // The controls take the window's font; "Command 2" has one of its own that is the same in
    // everything Qt knows of (the character set it differs in has no meaning here).
    for (const char *name : {"Button1", "Button2", "Label6", "GroupBox3", "Tray_Status",
                             "RadioButton1", "Label1", "Edit7"}) {
        QWidget *w = form.findChild<QWidget *>(QLatin1String(name));
        QVERIFY2(w, name);
        QCOMPARE(QFontInfo(w->font()).family(), used.family());
        QCOMPARE(w->font().pixelSize(), 11);
    }
    QCOMPARE(form.findChild<QPushButton *>(QStringLiteral("Button2"))->font(),
             form.findChild<QPushButton *>(QStringLiteral("Button1"))->font());
    QCOMPARE(FormLookFont(), font);
}

void tst_Render::windowIcon()
{
    TForm1 &form = *w_->form;
    const QIcon icon = form.windowIcon();
    QVERIFY(!icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    QVERIFY(sizes.contains(QSize(32, 32)));
    QVERIFY(sizes.contains(QSize(64, 64)));
    QVERIFY(sizes.contains(QSize(128, 128)));
    QCOMPARE(QApplication::windowIcon().availableSizes(), sizes);

    for (int size : {32, 64, 128}) {
        const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        int opaque = 0;
        int clear = 0;
        QSet<QRgb> colours;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb p = image.pixel(x, y);
                opaque += qAlpha(p) == 255 ? 1 : 0;
                clear += qAlpha(p) == 0 ? 1 : 0;
                colours.insert(p);
            }
        }
        // Buildings on a transparent background, nothing half-transparent: every size is drawn
        // for its own pixels, not scaled from another.
        QVERIFY(opaque > size * size / 3);
        QVERIFY(clear > size * size / 10);
        QCOMPARE(opaque + clear, size * size);
        QVERIFY(colours.size() >= 8 && colours.size() <= 16);
    }
    // The large size is as sharp as the small one: scaled down by 4 without smoothing it gives
    // back the 32 pixel picture.
    const QImage large = icon.pixmap(QSize(128, 128), 1.0).toImage();
    const QImage small = icon.pixmap(QSize(32, 32), 1.0).toImage();
    QCOMPARE(large.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                 .convertToFormat(small.format()),
             small);
}

void tst_Render::desktopIconMatchesWindowIcon()
{
    const QString path = QFINDTESTDATA("../../app/icons/trevalo_test.svg");
    QVERIFY2(!path.isEmpty(), "app/icons/trevalo_test.svg is missing");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    std::vector<AppIconPart> svg;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.name() == QLatin1String("rect")) {
            const QXmlStreamAttributes a = xml.attributes();
            svg.push_back(
                {QRect(a.value(QLatin1String("x")).toInt(), a.value(QLatin1String("y")).toInt(),
                       a.value(QLatin1String("width")).toInt(),
                       a.value(QLatin1String("height")).toInt()),
                 QColor(a.value(QLatin1String("fill")).toString()).rgba()});
        }
    }
    QVERIFY(!xml.hasError());
    std::vector<AppIconPart> painted;
    for (const AppIconPart &part : AppIconParts())
        if (part.minSize <= 32)
            painted.push_back(part);
    QCOMPARE(svg.size(), painted.size());
    for (std::size_t i = 0; i < svg.size(); ++i) {
        QCOMPARE(svg[i].cells, painted[i].cells);
        QCOMPARE(svg[i].colour, painted[i].colour);
    }
}

// Not a check: tools/screenshot.sh runs this under Xvfb to photograph the window for the docs.
void tst_Render::screenshot()
{
    const QString path = qEnvironmentVariable("TREVALO_SCREENSHOT");
    if (path.isEmpty())
        QSKIP("TREVALO_SCREENSHOT names no file to write");
    TForm1 &form = *w_->form;
    // TREVALO_SCREENSHOT_PAGE picks another page than the first (0 to 3).
    form.findChild<QTabWidget *>(QStringLiteral("PageControl1"))
        ->setCurrentIndex(qEnvironmentVariableIntValue("TREVALO_SCREENSHOT_PAGE"));
    form.activateWindow();
    QTest::qWait(500); // let the window manager (if any) frame and place it
    QImage shot;
    if (QScreen *screen = form.screen()) {
        const QRect frame = form.frameGeometry();
        shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    }
    if (shot.isNull() || shot.size() != form.frameGeometry().size())
        shot = form.grab().toImage(); // a platform without a screen to photograph
    QVERIFY(shot.save(path));
}

QTEST_MAIN(tst_Render)
#include "tst_render.moc"
