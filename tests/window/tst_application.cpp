// The application object as the program makes it: started with Qt's own command-line options,
// none of them is honoured (the program has no options), while Qt's environment variables are.
#include "application.h"
#include "mainwindow.h"
#include "recording_boxes.h"

#include <QStyle>
#include <QTest>
#include <QWindow>

#include <cstdlib>
#include <vector>

namespace
{

const QString kMissingPort = QStringLiteral("Com9999");
QString programName; // argv[0]

// Options that Qt itself reads from a program's arguments, each with a visible effect.
char kReverse[] = "-reverse";
char kTitleOption[] = "-qwindowtitle";
char kTitle[] = "Changed caption";
char kGeometryOption[] = "-qwindowgeometry";
char kGeometry[] = "100x80+5+5";
char kStyleOption[] = "-style";
char kStyle[] = "windows";
char kPlatformOption[] = "-platform";
char kPlatform[] = "minimal";

} // namespace

class tst_Application : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void argumentsAreTheProgramNameAlone();
    void qtOptionsAreNotHonoured();
    void environmentStillIs();
};

void tst_Application::argumentsAreTheProgramNameAlone()
{
    QCOMPARE(QCoreApplication::arguments(), QStringList{programName});
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("trevalo_test"));
}

void tst_Application::qtOptionsAreNotHonoured()
{
    QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    QVERIFY(QApplication::style()->name().compare(QLatin1String(kStyle), Qt::CaseInsensitive) != 0);
    RecordingBoxes boxes;
    TForm1 form(kMissingPort);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QStringLiteral("Trevalo Test"));
    QCOMPARE(form.windowHandle()->title(), QStringLiteral("Trevalo Test"));
    QCOMPARE(form.size(), QSize(685, 497));
    QVERIFY(!form.isRightToLeft());
}

void tst_Application::environmentStillIs()
{
    QCOMPARE(QGuiApplication::platformName(), qEnvironmentVariable("QT_QPA_PLATFORM"));
    QCOMPARE(qApp->devicePixelRatio(), 1.5); // QT_SCALE_FACTOR, set before the application
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1.5");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    std::vector<char *> withQtOptions = {argv[0],         kReverse,  kTitleOption, kTitle,
                                         kGeometryOption, kGeometry, kStyleOption, kStyle,
                                         kPlatformOption, kPlatform, nullptr};
    programName = QString::fromLocal8Bit(argv[0]);
    TApplication app(int(withQtOptions.size()) - 1, withQtOptions.data());
    tst_Application test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_application.moc"
