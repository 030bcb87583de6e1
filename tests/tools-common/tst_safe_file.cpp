// Files the tools write in folders others may write to: a whole file is made new beside its
// target and renamed over it, so that a link planted at the temporary's name or at the target's
// never has its target written; a file appended to is opened only when it is a plain file of its
// own name. Links, pipes and devices are planted for real.
#include "safe_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

// `text`: line ends read as '\n' (a log is a text file, with CR LF on Windows).
QByteArray ReadAll(const QString &path, bool text = false)
{
    // A file that can't be opened reads as "(missing)", not as empty bytes, so a comparison can
    // tell a file that is absent from one that is there but empty.
    QFile file(path);
    const auto mode = text ? QIODevice::ReadOnly | QIODevice::Text : QIODevice::ReadOnly;
    return file.open(mode) ? file.readAll() : QByteArray("(missing)");
}

bool WriteText(const QString &path, const QByteArray &text)
{
    // WriteOnly also truncates what was there. The QFile closes as it goes out of scope, so the
    // text is in the file before the caller's next step.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

std::string Native(const QString &path)
{
    // The functions under test take a std::string path, so the name goes over in the encoding Qt
    // itself uses for file names.
    return QFile::encodeName(path).toStdString();
}

} // namespace

// Qt Test runs each function once for every row its _data partner adds. A run makes its own
// QTemporaryDir, removed again at the end of the run, and the class has no fields, so rows can't
// disturb each other and may be added in any order.
class tst_SafeFile : public QObject
{
    Q_OBJECT
private slots:
    void wholeFileNeverWrittenThroughWhatIsPlanted_data();
    void wholeFileNeverWrittenThroughWhatIsPlanted();
    void fileGrowsAfterItIsPlaced();
    void unwritablePlacesLeaveNothing_data();
    void unwritablePlacesLeaveNothing();
    void appendOpensOnlyAPlainFileOfItsOwnName_data();
    void appendOpensOnlyAPlainFileOfItsOwnName();
};

// The rows with links are built only off Windows, where QFile::link makes a real symbolic link; on
// Windows it makes a shortcut file, which opens as a file of its own.
void tst_SafeFile::wholeFileNeverWrittenThroughWhatIsPlanted_data()
{
    // What another user left at the temporary's name (page.html.part) and at the target's.
    QTest::addColumn<QString>("atTemporary"); // "", "link", "dangling link", "file"
    QTest::addColumn<QString>("atTarget");    // "", "link", "file"
    QTest::newRow("nothing there") << ""
                                   << "";
    QTest::newRow("an older page is replaced") << ""
                                               << "file";
    QTest::newRow("a file left at the temporary's name") << "file"
                                                         << "";
#ifndef _WIN32
    QTest::newRow("a link at the temporary's name") << "link"
                                                    << "";
    QTest::newRow("a dangling link at the temporary's name") << "dangling link"
                                                             << "";
    QTest::newRow("a link at the target's name: the link is replaced") << ""
                                                                       << "link";
    QTest::newRow("links at both names") << "link"
                                         << "link";
#endif
}

// Plants the row's files and links, writes the page once, then checks the page, the files the
// links point to and the folder's whole listing.
void tst_SafeFile::wholeFileNeverWrittenThroughWhatIsPlanted()
{
    QFETCH(QString, atTemporary);
    QFETCH(QString, atTarget);
    QTemporaryDir dir;
    const QString target = dir.filePath("page.html");
    const QString temporary = target + ".part";
    const QString victim = dir.filePath("victim");
    const QString absent = dir.filePath("absent");
    // The victim has text of its own so that a write or a truncation through a link shows as
    // changed content. The absent file is never made here, so if it exists later, something was
    // written through the dangling link.
    QVERIFY(WriteText(victim, "the victim's own text"));
    if (atTemporary == "link")
        QVERIFY(QFile::link(victim, temporary));
    else if (atTemporary == "dangling link")
        QVERIFY(QFile::link(absent, temporary));
    else if (atTemporary == "file")
        QVERIFY(WriteText(temporary, "left by a crash"));
    if (atTarget == "link")
        QVERIFY(QFile::link(victim, target));
    else if (atTarget == "file")
        QVERIFY(WriteText(target, "yesterday's page"));

    std::string error;
    QVERIFY2(toolfiles::WriteWhole(Native(target), "<p>the page</p>", error), error.c_str());

    QCOMPARE(ReadAll(target), QByteArray("<p>the page</p>"));
    // Reading the target follows links, so the page's text alone would also match had it been
    // written into the victim; this shows that the link itself gave way to a plain file.
    QVERIFY(!QFileInfo(target).isSymLink());
    QCOMPARE(ReadAll(victim), QByteArray("the victim's own text"));
    QVERIFY(!QFileInfo::exists(absent));
    // What was planted is still there as it was; no temporary of ours is left.
    QStringList expected{"page.html", "victim"};
    // Something planted at the .part name must survive, so the writer has to get by without that
    // name. The row "file" expects page.html, page.html.part and victim.
    if (!atTemporary.isEmpty())
        expected << "page.html.part";
    // Both lists are compared in order. The .part name was added after "victim" and has to move
    // before it, as entryList sorts by name. QDir::System is in the filter because a dangling link
    // is not listed as an ordinary file.
    expected.sort();
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
        expected);
    if (atTemporary == "link")
        QCOMPARE(QFileInfo(temporary).symLinkTarget(), victim);
    if (atTemporary == "file")
        QCOMPARE(ReadAll(temporary), QByteArray("left by a crash"));
}

// Walks a NewFile through its steps in order: Create, Place, Write, Close. WriteWhole is the
// one-call form for content known beforehand.
void tst_SafeFile::fileGrowsAfterItIsPlaced()
{
    // A recording: in place from its first line, written to as the run goes.
    QTemporaryDir dir;
    const QString target = dir.filePath("night.jsonl");
    QVERIFY(WriteText(target, "last night's recording"));
    toolfiles::NewFile file;
    std::string error;
    QVERIFY2(file.Create(Native(target), error), error.c_str());
    QVERIFY(file.Place(error));
    // Last night's text is gone as soon as the file is placed, before the first Write: the name
    // already belongs to the new, still empty file.
    QCOMPARE(ReadAll(target), QByteArray());
    QVERIFY(file.Write("{\"t\":0}\n", error));
    QVERIFY(file.Write("{\"t\":1000}\n", error));
    QVERIFY(file.Close(error));
    // Content is compared only after Close, so the test doesn't demand that each Write reach the
    // disk at once.
    QCOMPARE(ReadAll(target), QByteArray("{\"t\":0}\n{\"t\":1000}\n"));
    // One name in the folder means that the temporary one went away with the placing.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"night.jsonl"});
}

void tst_SafeFile::unwritablePlacesLeaveNothing_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason"); // empty: the system's own
    // The wording of this error differs between systems, so the empty reason makes the test ask
    // only that there is some message.
    QTest::newRow("a folder that is not there") << "no-such-folder/page.html"
                                                << "";
    QTest::newRow("a folder at the target's name") << "folder"
                                                   << "it is a folder";
}

// A failed write must report why and leave the folder as it was.
void tst_SafeFile::unwritablePlacesLeaveNothing()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    std::string error;
    QVERIFY(!toolfiles::WriteWhole(Native(dir.filePath(target)), "x", error));
    QVERIFY2(!error.empty(), error.c_str());
    if (!reason.isEmpty())
        QCOMPARE(QString::fromStdString(error), reason);
    // Looks beside the target for a leftover temporary, and also shows that the missing parent
    // folder was not made on the way. The next check looks inside the existing folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"folder"});
    QVERIFY(QDir(dir.filePath("folder")).isEmpty());
}

void tst_SafeFile::appendOpensOnlyAPlainFileOfItsOwnName_data()
{
    QTest::addColumn<QString>("planted"); // what is at the log's name before the tool starts
    QTest::addColumn<QString>("refusal"); // empty: the log is appended to
    QTest::newRow("no file yet: made new") << ""
                                           << "";
    QTest::newRow("an earlier log: appended to") << "file"
                                                 << "";
#ifndef _WIN32
    QTest::newRow("a link to another file") << "link"
                                            << "it is a symbolic link";
    QTest::newRow("a dangling link") << "dangling link"
                                     << "it is a symbolic link";
    // Opening a pipe for writing normally waits until somebody opens it for reading, which would
    // hang the tool at its start.
    QTest::newRow("a pipe nobody reads") << "pipe"
                                         << "it is not a plain file";
    QTest::newRow("a device") << "device"
                              << "it is not a plain file";
#endif
    QTest::newRow("a folder") << "folder"
                              << "it is a folder";
}

void tst_SafeFile::appendOpensOnlyAPlainFileOfItsOwnName()
{
    QFETCH(QString, planted);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    // Not const, because the device row points it at /dev/null: making a device node of one's own
    // takes special rights.
    QString path = dir.filePath("bench.log");
    const QString victim = dir.filePath("victim");
    const QString absent = dir.filePath("absent");
    QVERIFY(WriteText(victim, "the victim's own text"));
    if (planted == "file")
        QVERIFY(WriteText(path, "earlier\n"));
    else if (planted == "link")
        QVERIFY(QFile::link(victim, path));
    else if (planted == "dangling link")
        QVERIFY(QFile::link(absent, path));
    else if (planted == "folder")
        QVERIFY(QDir(dir.path()).mkdir("bench.log"));
#ifndef _WIN32
    else if (planted == "pipe")
        QCOMPARE(::mkfifo(Native(path).c_str(), 0600), 0);
    else if (planted == "device")
        path = "/dev/null";
#endif

    std::string error;
    QElapsedTimer clock;
    clock.start();
    // The caller owns the stream it gets and closes it; a refusal is a null pointer with the
    // reason in error.
    std::FILE *file = toolfiles::OpenToAppend(Native(path), error);
    QVERIFY2(clock.elapsed() < 5000, "the open waited (on a pipe?)");
    if (!refusal.isEmpty()) {
        QVERIFY(file == nullptr);
        // The refusal needs only to be part of the message, which may say more around it.
        QVERIFY2(error.find(refusal.toStdString()) != std::string::npos, error.c_str());
        // A refusal must come before any harm: the link's target is neither truncated nor, for the
        // dangling link, created.
        QCOMPARE(ReadAll(victim), QByteArray("the victim's own text"));
        QVERIFY(!QFileInfo::exists(absent));
        return;
    }
    QVERIFY2(file != nullptr, error.c_str());
    QCOMPARE(std::fputs("new line\n", file) >= 0, true);
    // Closing flushes the line, so a failed write can still show up here, and the file is complete
    // before it is read back.
    QCOMPARE(std::fclose(file), 0);
    // With "earlier" kept in front of the new line, the file was opened at its end and not
    // truncated. Text mode turns CR LF into '\n' on Windows.
    QCOMPARE(ReadAll(path, true),
             planted == "file" ? QByteArray("earlier\nnew line\n") : QByteArray("new line\n"));
}

QTEST_GUILESS_MAIN(tst_SafeFile)
#include "tst_safe_file.moc"
