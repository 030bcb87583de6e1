// Text from outside as the tools print it: every control character, direction mark and line
// separator and every byte that is not UTF-8 becomes a visible escape, other valid UTF-8 is left
// alone, and the line written ends once, with the live line (a status line) out of its way on the
// terminal.
#include "visible_text.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

// The tests go from the inside out: Visible() on byte strings, then PrintLine() into a file, then
// PrintLine() with a live line registered through SetLiveLine(). That registration outlives a
// single call, so the test that makes it also has to undo it.
class tst_VisibleText : public QObject
{
    Q_OBJECT
private slots:
    void escapesControlsAndLeavesUtf8_data();
    void escapesControlsAndLeavesUtf8();
    void printLineWritesOneEscapedLine();
    void liveLineMakesWayOnTheTerminalOnly_data();
    void liveLineMakesWayOnTheTerminalOnly();
};

void tst_VisibleText::escapesControlsAndLeavesUtf8_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("plain ASCII") << QByteArray("/dev/ttyUSB0") << QByteArray("/dev/ttyUSB0");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("window title sequence, ESC ] 0 ; ... BEL")
        << QByteArray("\x1b]0;owned\x07") << QByteArray("\\x1b]0;owned\\x07");
    QTest::newRow("clear screen, CSI 2 J") << QByteArray("a\x1b[2Jb") << QByteArray("a\\x1b[2Jb");
    QTest::newRow("line ends that would forge a log line")
        << QByteArray("x\r\n# port open") << QByteArray("x\\x0d\\x0a# port open");
    // The length is given because the constructor would otherwise stop at the NUL: a, tab, b, NUL
    // and c make 5 bytes.
    QTest::newRow("tab and NUL") << QByteArray("a\tb\0c", 5) << QByteArray("a\\x09b\\x00c");
    QTest::newRow("DEL") << QByteArray("a\x7f") << QByteArray("a\\x7f");
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the 2 would join \x9b. The right-to-left row below splits before "fdp" for the same reason.
    QTest::newRow("C1 CSI as a lone byte") << QByteArray("\x9b"
                                                         "2J")
                                           << QByteArray("\\x9b2J");
    // The same control in two bytes is valid UTF-8, so it is shown by its code point and not byte
    // by byte.
    QTest::newRow("C1 CSI as UTF-8, U+009B") << QByteArray("\xc2\x9b"
                                                           "2J")
                                             << QByteArray("\\u009b2J");
    QTest::newRow("first and last C1, U+0080 and U+009F")
        << QByteArray("\xc2\x80\xc2\x9f") << QByteArray("\\u0080\\u009f");
    QTest::newRow("first character past C1, U+00A0, kept")
        << QByteArray("\xc2\xa0") << QByteArray("\xc2\xa0");
    QTest::newRow("right-to-left override that makes exe.pdf of fdp.exe, U+202E")
        << QByteArray("abc\xe2\x80\xae"
                      "fdp.exe")
        << QByteArray("abc\\u202efdp.exe");
    // E2 80 8E carries the bits 2, 0 and 0E, which gives U+200E.
    QTest::newRow("direction marks U+200E, U+200F and the Arabic letter mark U+061C")
        << QByteArray("\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c") << QByteArray("\\u200e\\u200f\\u061c");
    QTest::newRow("first embedding and last isolate, U+202A and U+2069")
        << QByteArray("\xe2\x80\xaa\xe2\x81\xa9") << QByteArray("\\u202a\\u2069");
    QTest::newRow("line and paragraph separators that would forge a log line, U+2028 and U+2029")
        << QByteArray("x\xe2\x80\xa8# port open\xe2\x80\xa9")
        << QByteArray("x\\u2028# port open\\u2029");
    // U+200D comes right before U+200E, so this row catches a range that starts one too early.
    QTest::newRow("zero-width joiner beside the marks, U+200D, kept")
        << QByteArray("\xe2\x80\x8d") << QByteArray("\xe2\x80\x8d");
    QTest::newRow("accented and CJK text kept")
        << QByteArray("Com1 é 播放") << QByteArray("Com1 é 播放");
    QTest::newRow("four-byte character kept")
        << QByteArray("\xf0\x9f\x93\x80") << QByteArray("\xf0\x9f\x93\x80");
    QTest::newRow("backslash kept")
        << QByteArray("C:\\bench\\x.log") << QByteArray("C:\\bench\\x.log");
    QTest::newRow("Latin-1 byte, not UTF-8") << QByteArray("caf\xe9") << QByteArray("caf\\xe9");
    // E6 announces three bytes and only two are there, so both are escaped.
    QTest::newRow("sequence cut short") << QByteArray("\xe6\x92") << QByteArray("\\xe6\\x92");
    QTest::newRow("stray continuation byte") << QByteArray("a\x80z") << QByteArray("a\\x80z");
    // C0 AF would decode to 2F, the slash, which fits in one byte; UTF-8 allows only the shortest
    // form.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\\xc0\\xaf");
    QTest::newRow("overlong ESC, three bytes")
        << QByteArray("\xe0\x80\x9b") << QByteArray("\\xe0\\x80\\x9b");
    // ED A0 80 would decode to U+D800, which belongs to UTF-16 pairs and is no character.
    QTest::newRow("surrogate half") << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80");
    // F4 90 80 80 would decode to 110000 hex, one past the last code point.
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << QByteArray("\\xf4\\x90\\x80\\x80");
}

void tst_VisibleText::escapesControlsAndLeavesUtf8()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    // The view gets its length explicitly, so a NUL inside the text doesn't end it.
    const std::string visible = tooltext::Visible(std::string_view(text.constData(), text.size()));
    QCOMPARE(QByteArray::fromStdString(visible), shown);
    // Holds for every row, whatever its expected text says. The cast is needed where char is
    // signed: bytes from 0x80 up would be negative and fail the comparison.
    for (const char c : visible)
        QVERIFY(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
}

void tst_VisibleText::printLineWritesOneEscapedLine()
{
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("out.txt").toLocal8Bit();
    // Binary mode keeps '\n' a single byte on Windows too, so the bytes read back are those that
    // were written.
    std::FILE *file = std::fopen(path.constData(), "wb");
    QVERIFY(file != nullptr);
    // The newline at the end of this text is content and gets escaped as \x0a; the one that ends
    // the line is added by PrintLine itself.
    QVERIFY(tooltext::PrintLine(file, "trevalo-remote: can't open the port \x1b]0;x\x07\n"));
    std::fclose(file);
    file = std::fopen(path.constData(), "rb");
    QVERIFY(file != nullptr);
    char buffer[128] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    QCOMPARE(QByteArray(buffer, int(n)),
             QByteArray("trevalo-remote: can't open the port \\x1b]0;x\\x07\\x0a\n"));
}

namespace
{

// A live line that notes, each time it is taken away or put back, how much the file it watches
// holds then.
class NotedLiveLine : public tooltext::LiveLine
{
public:
    explicit NotedLiveLine(QString watched) : watched_(std::move(watched)) {}
    void Clear() override { notes << QStringLiteral("clear at %1").arg(Size()); }
    void Draw() override { notes << QStringLiteral("draw at %1").arg(Size()); }
    QStringList notes;

private:
    // A new QFileInfo each time, so no size is remembered from an earlier call. Only bytes that
    // have left the stream's buffer are counted.
    qint64 Size() const { return QFileInfo(watched_).size(); }
    QString watched_;
};

} // namespace

void tst_VisibleText::liveLineMakesWayOnTheTerminalOnly_data()
{
    QTest::addColumn<bool>("toStderr");
    QTest::addColumn<QStringList>("notes");
    // Taken away before the line and put back after it.
    QTest::newRow("stderr") << true << QStringList{"clear at 0", "draw at 10"};
    // A log file never gets the terminal's escapes.
    QTest::newRow("a file of its own, as the byte log") << false << QStringList();
}

void tst_VisibleText::liveLineMakesWayOnTheTerminalOnly()
{
    QFETCH(bool, toStderr);
    QFETCH(QStringList, notes);
    QTemporaryDir dir;
    const QString path = dir.filePath("out.txt");
    std::FILE *file = std::fopen(path.toLocal8Bit().constData(), "wb");
    QVERIFY(file != nullptr);
    // stderr goes to the file for the one line.
    std::fflush(stderr);
    // A second descriptor for the real stderr, to put it back later; -1 when nothing is
    // redirected.
    const int saved = toStderr ? ::dup(fileno(stderr)) : -1;
    // Only the descriptor underneath is exchanged. PrintLine still gets the stream stderr, while
    // its bytes land in the file whose size the live line notes.
    if (toStderr)
        QVERIFY(saved >= 0 && ::dup2(fileno(file), fileno(stderr)) >= 0);
    NotedLiveLine live(path);
    tooltext::SetLiveLine(&live);
    const bool printed = tooltext::PrintLine(toStderr ? stderr : file, "port lost");
    // The registered pointer is to a local object, so it is taken back before that object goes.
    tooltext::SetLiveLine(nullptr);
    // Put back before the checks, since a failing one returns at once and would leave stderr on
    // the file for the tests after it.
    if (toStderr) {
        ::dup2(saved, fileno(stderr));
        ::close(saved);
    }
    // Closed before the size is checked, as a line written to the file itself may still be in the
    // stream's buffer.
    std::fclose(file);
    QVERIFY(printed);
    QCOMPARE(QFileInfo(path).size(), qint64(10));
    QCOMPARE(live.notes, notes);
}

QTEST_GUILESS_MAIN(tst_VisibleText)
#include "tst_visible_text.moc"
