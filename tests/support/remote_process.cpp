/*
 * Runs the command-line program as a child process and gathers what it prints. Output moves from
 * QProcess's buffers into out_ and err_, which only grow, so each search covers everything printed
 * since the start. The searches poll in slices of 20 ms against a deadline and look once more
 * after the loop, which catches output that came with the program's end.
 */
#include "remote_process.h"

#include "simulator_process.h"

#include <QDeadlineTimer>
#include <QDir>

#include <csignal>
#include <sys/types.h>

QString remotePath()
{
    return QDir::cleanPath(testBinaryDir() + QStringLiteral("/tools/remote/trevalo-remote"));
}

QString examplePath()
{
    return QStringLiteral(TREVALO_SOURCE_DIR "/tools/remote/examples/tray-play-pause-stop.txt");
}

Remote::Remote(const QStringList &args)
{
    process_.setProgram(remotePath());
    process_.setArguments(args);
}

Remote::~Remote()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(kRemoteWaitMs);
    }
}

void Remote::setChildModifier(const std::function<void()> &modifier)
{
    process_.setChildProcessModifier(modifier);
}

bool Remote::start()
{
    process_.start();
    return process_.waitForStarted(kRemoteWaitMs);
}

bool Remote::finish(int withinMs)
{
    // waitForFinished() returns false for a process that has already ended, as it may have during
    // an earlier wait, so that case is answered first.
    if (process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit)
        return true;
    const bool ended = process_.waitForFinished(withinMs);
    out_ += process_.readAllStandardOutput();
    err_ += process_.readAllStandardError();
    return ended && process_.exitStatus() == QProcess::NormalExit;
}

QString Remote::out()
{
    out_ += process_.readAllStandardOutput();
    // Decoded from the whole buffer each time, so a UTF-8 character split between two reads still
    // comes out right.
    return QString::fromUtf8(out_);
}

QString Remote::err()
{
    err_ += process_.readAllStandardError();
    return QString::fromUtf8(err_);
}

bool Remote::waitForLines(int count, int withinMs)
{
    QDeadlineTimer deadline(withinMs);
    while (outLines().size() < count && !deadline.hasExpired())
        process_.waitForReadyRead(20);
    return outLines().size() >= count;
}

bool Remote::waitForOut(const QRegularExpression &pattern, int count, int withinMs)
{
    QDeadlineTimer deadline(withinMs);
    while (outLines().filter(pattern).size() < count && !deadline.hasExpired() && running())
        process_.waitForReadyRead(20);
    return outLines().filter(pattern).size() >= count;
}

bool Remote::waitForErr(const QString &text, int withinMs)
{
    QDeadlineTimer deadline(withinMs);
    // waitForReadyRead() reports on stdout here, so new stderr text may be noticed only when the
    // slice ends.
    while (!err().contains(text) && !deadline.hasExpired() && running())
        process_.waitForReadyRead(20);
    return err().contains(text);
}

void Remote::signal(int number)
{
    ::kill(pid_t(process_.processId()), number);
}
