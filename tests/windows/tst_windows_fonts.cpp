// The window's fonts as Windows resolves them: "MS Sans Serif" is a face of the system there, and
// the Chinese captions come from a Traditional Chinese face of Windows where it has one. Runs on
// Qt's windows platform (under Wine with its null graphics driver), as the system's own font
// database is what is checked.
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
    void windowFontIsTheSystemsMsSansSerif();
    void chineseCaptionsUseATraditionalChineseFace_data();
    void chineseCaptionsUseATraditionalChineseFace();
};

void tst_WindowsFonts::windowFontIsTheSystemsMsSansSerif()
{
    QVERIFY(QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif")));
    RecordingBoxes boxes;
    TForm1 form(QStringLiteral("Com200"));
    const QFontInfo used(form.font());
    QCOMPARE(used.family(), QStringLiteral("MS Sans Serif"));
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

    QTextLayout layout(caption, FormLookFont());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QString family = run.rawFont().familyName();
        for (quint32 index : run.glyphIndexes())
            QVERIFY2(index != 0, qPrintable(QStringLiteral("a missing glyph from ") + family));
        if (family.compare(QStringLiteral("MS Sans Serif"), Qt::CaseInsensitive) == 0)
            continue; // the Latin letters of a caption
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
