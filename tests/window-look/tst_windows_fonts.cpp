// The window's fonts as Windows resolves them: the Latin text in "MS Sans Serif" or a face that
// stands in for it, the Chinese captions from a Traditional Chinese face of Windows where the
// system has one. Runs on Qt's windows platform (under Wine with its null graphics driver), as the
// system's own font database is what is checked. Wine has no Chinese face of Windows:
// scripts/test-windows names a Linux CJK face "Microsoft JhengHei" for it, so that the console
// meets the name a Windows PC has, next to other CJK faces it must not take instead.
#include "formlook.h"
#include "mainwindow.h"
#include "recording_boxes.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

namespace
{

const QStringList kTraditionalChineseFaces = {QStringLiteral("Microsoft JhengHei"),
                                              QStringLiteral("PMingLiU")};

} // namespace

class tst_WindowsFonts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windowFontIsALatinFaceOfTheSystem();
    void chineseCaptionsUseATraditionalChineseFace_data();
    void chineseCaptionsUseATraditionalChineseFace();
};

void tst_WindowsFonts::windowFontIsALatinFaceOfTheSystem()
{
    RecordingBoxes boxes;
    TForm1 form(QStringLiteral("Com200"));
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    // "MS Sans Serif" itself where Qt offers it; else the TrueType face Windows puts in its place;
    // else a face of the same widths. Never a Chinese face: its Latin letters are far wider.
    const QString used = QFontInfo(form.font()).family();
    const QStringList latinFaces = {
        QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
        QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")};
    QVERIFY2(latinFaces.contains(used, Qt::CaseInsensitive),
             qPrintable(used + QStringLiteral(" of ") + QFontDatabase::families().join(u',')));
    const int height = QFontMetrics(form.font()).height();
    QVERIFY2(height >= 12 && height <= 13, qPrintable(QString::number(height)));
}

void tst_WindowsFonts::chineseCaptionsUseATraditionalChineseFace_data()
{
    QTest::addColumn<QString>("caption");
    QTest::newRow("tab 動作") << QString::fromUtf8("動作");
    QTest::newRow("tab 命令修改") << QString::fromUtf8("命令修改");
    QTest::newRow("tab 設定") << QString::fromUtf8("設定");
    QTest::newRow("box 組合鍵") << QString::fromUtf8("組合鍵");
    QTest::newRow("label 每一BYTE時間間隔") << QString::fromUtf8("每一BYTE時間間隔");
}

void tst_WindowsFonts::chineseCaptionsUseATraditionalChineseFace()
{
    QFETCH(QString, caption);
    QStringList present;
    for (const QString &face : kTraditionalChineseFaces)
        if (QFontDatabase::hasFamily(face))
            present << face;
    if (present.isEmpty())
        QSKIP("this system has none of Windows' Traditional Chinese faces");

    // The Latin letters of a caption come from the window's own face.
    const QString windowFace = QFontInfo(FormLookFont()).family();
    QTextLayout layout(caption, FormLookFont());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QString family = run.rawFont().familyName();
        for (quint32 index : run.glyphIndexes())
            QVERIFY2(index != 0, qPrintable(QStringLiteral("a missing glyph from ") + family));
        if (family.compare(windowFace, Qt::CaseInsensitive) == 0)
            continue;
        QVERIFY2(present.contains(family, Qt::CaseInsensitive),
                 qPrintable(QStringLiteral("%1 from %2").arg(caption, family)));
    }
}

int main(int argc, char **argv)
{
    // The system's fonts are what is checked: not the offscreen platform's font folder.
    qputenv("QT_QPA_PLATFORM", "windows");
    QApplication app(argc, argv);
    tst_WindowsFonts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windows_fonts.moc"
