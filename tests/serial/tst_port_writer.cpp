// The write's waiting logic over a driver whose room and transmit queue the test decides.
#include "port_writer.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

namespace
{

// A driver: takes up to `room` bytes, holds them in a transmit queue that sends `drainPerWait`
// bytes per wait for drain (0: the line is stuck), and fails where told.
class FakeOutput final : public sysport::PortOutput
{
public:
    long room = 1 << 20;
    long queue = 0; // taken and not yet sent
    long drainPerWait = 1 << 20;
    bool hasQueue = true; // false: like a pseudo-terminal, taken is sent
    int offerError = 0;   // Offer fails with this code
    int roomError = 0;    // WaitForRoom reports this failure (a hang-up)
    int unsentError = 0;  // Unsent fails with this code

    long offered = 0; // bytes the driver took, in all
    int offers = 0;
    int drainWaits = 0;
    long longestDrainWait = 0;
    long shortestDrainWait = std::numeric_limits<long>::max();
    int discards = 0;
    long discarded = 0;

    long Offer(const unsigned char *, long count, int *error) override
    {
        ++offers;
        if (offerError != 0) {
            *error = offerError;
            return -1;
        }
        const long n = std::min(count, room);
        room -= n;
        offered += n;
        if (hasQueue)
            queue += n;
        return n;
    }
    long Unsent(int *error) override
    {
        if (unsentError != 0) {
            *error = unsentError;
            return -1;
        }
        return queue;
    }
    bool WaitForRoom(long microseconds, int *error) override
    {
        if (roomError != 0) {
            *error = roomError;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::min(microseconds, 5000L)));
        return true;
    }
    void WaitForDrain(long microseconds) override
    {
        ++drainWaits;
        longestDrainWait = std::max(longestDrainWait, microseconds);
        shortestDrainWait = std::min(shortestDrainWait, microseconds);
        // The time asked for, however coarse or early the system's sleep (MinGW's under Wine
        // wakes long before 2 ms): the count of waits is the writer's, not the platform's.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_until(until);
        queue -= std::min(queue, drainPerWait);
    }
    void DiscardUnsent() override
    {
        ++discards;
        discarded += queue;
        queue = 0;
    }
};

constexpr int kTimeoutMs = 150;
constexpr long kCharUs = 2292; // 4800 baud, 8 data bits, a parity bit, 1 stop bit

} // namespace

class tst_PortWriter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void outcome_data();
    void outcome();
    void drainWaitsFollowTheLine();
    void drainBeforeClose_data();
    void drainBeforeClose();
    void characterTime_data();
    void characterTime();
};

void tst_PortWriter::outcome_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<long>("room");
    QTest::addColumn<long>("queueBefore");  // the driver's queue when the write starts
    QTest::addColumn<long>("drainPerWait"); // 0: the line does not move
    QTest::addColumn<bool>("hasQueue");
    QTest::addColumn<int>("failure"); // 1 Offer fails, 2 hang-up while waiting, 3 queue query
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("error");
    QTest::addColumn<long>("offered");   // bytes the driver took
    QTest::addColumn<long>("discarded"); // bytes thrown away unsent

    QTest::newRow("queue empties at once: written")
        << 1 << (1L << 20) << 0L << (1L << 20) << true << 0 << 1 << 0 << 1L << 0L;
    QTest::newRow("queue drains a byte per wait: written")
        << 3 << (1L << 20) << 0L << 1L << true << 0 << 3 << 0 << 3L << 0L;
    QTest::newRow("no transmit queue (pseudo-terminal): taken is written")
        << 4 << (1L << 20) << 0L << 0L << false << 0 << 4 << 0 << 4L << 0L;
    QTest::newRow("line stuck with the byte queued: time-out, byte discarded")
        << 1 << (1L << 20) << 0L << 0L << true << 0 << -1 << 0 << 1L << 1L;
    QTest::newRow("line stuck, earlier bytes still queued: all unsent discarded")
        << 1 << (1L << 20) << 5L << 0L << true << 0 << -1 << 0 << 1L << 6L;
    QTest::newRow("driver full: the rest is never offered")
        << 5 << 2L << 0L << 0L << true << 0 << -1 << 0 << 2L << 2L;
    QTest::newRow("driver full, no queue: what went out stays, the rest never goes")
        << 5 << 2L << 0L << 0L << false << 0 << -1 << 0 << 2L << 0L;
    QTest::newRow("driver refuses the bytes")
        << 1 << (1L << 20) << 0L << (1L << 20) << true << 1 << 0 << EIO << 0L << 0L;
    QTest::newRow("hang-up while waiting for room")
        << 5 << 2L << 0L << 0L << true << 2 << 0 << ENXIO << 2L << 0L;
    QTest::newRow("queue can't be asked")
        << 1 << (1L << 20) << 0L << 0L << true << 3 << 0 << EBADF << 1L << 0L;
}

void tst_PortWriter::outcome()
{
    QFETCH(int, count);
    QFETCH(long, room);
    QFETCH(long, queueBefore);
    QFETCH(long, drainPerWait);
    QFETCH(bool, hasQueue);
    QFETCH(int, failure);
    QFETCH(int, result);
    QFETCH(int, error);
    QFETCH(long, offered);
    QFETCH(long, discarded);

    FakeOutput out;
    out.room = room;
    out.queue = queueBefore;
    out.drainPerWait = drainPerWait;
    out.hasQueue = hasQueue;
    out.offerError = failure == 1 ? EIO : 0;
    out.roomError = failure == 2 ? ENXIO : 0;
    out.unsentError = failure == 3 ? EBADF : 0;
    const unsigned char bytes[8] = {0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0};

    const sysport::WriteOutcome outcome =
        sysport::WriteWithin(out, bytes, count, kTimeoutMs, kCharUs);
    QCOMPARE(outcome.result, result);
    QCOMPARE(outcome.error, error);
    QCOMPARE(out.offered, offered);
    QCOMPARE(out.discarded, discarded);
    QVERIFY(out.discards <= 1);
    if (result == count)
        QCOMPARE(out.queue, 0L); // returned once the bytes had left the driver
}

void tst_PortWriter::drainWaitsFollowTheLine()
{
    // A stuck line: the write sleeps in steps sized by the character time, a few dozen wake-ups
    // over the whole time-out, never a spin.
    FakeOutput out;
    out.drainPerWait = 0;
    const unsigned char key = 0xC9;
    QCOMPARE(sysport::WriteWithin(out, &key, 1, kTimeoutMs, kCharUs).result, -1);
    QVERIFY(out.drainWaits >= 1);
    QVERIFY2(out.drainWaits <= kTimeoutMs * 1000 / 200,
             qPrintable(QStringLiteral("%1 waits").arg(out.drainWaits)));
    QVERIFY(out.shortestDrainWait >= 1);
    QVERIFY(out.longestDrainWait <= 20000);

    // A long queue at 4800 baud: the first wait is about as long as the queue takes, capped.
    FakeOutput slow;
    slow.queue = 3;
    slow.drainPerWait = 4;
    QCOMPARE(sysport::WriteWithin(slow, &key, 1, kTimeoutMs, kCharUs).result, 1);
    QCOMPARE(slow.drainWaits, 1);
    QCOMPARE(slow.longestDrainWait, 4 * kCharUs);
}

void tst_PortWriter::drainBeforeClose_data()
{
    QTest::addColumn<long>("queue");        // left by earlier writes when the port closes
    QTest::addColumn<long>("drainPerWait"); // 0: held by its handshake
    QTest::addColumn<bool>("failed");       // the device is gone: nothing to ask
    QTest::addColumn<bool>("drained");
    QTest::addColumn<long>("discarded");

    QTest::newRow("nothing left") << 0L << 0L << false << true << 0L;
    QTest::newRow("the last key still in the transmitter") << 1L << 1L << false << true << 0L;
    QTest::newRow("a queue that leaves within the limit") << 20L << 4L << false << true << 0L;
    // A byte behind a held CTS must not hold up the close: the limit, then it is thrown away.
    QTest::newRow("held by its handshake") << 3L << 0L << false << false << 3L;
    QTest::newRow("the device has gone") << 3L << 0L << true << false << 0L;
}

void tst_PortWriter::drainBeforeClose()
{
    QFETCH(long, queue);
    QFETCH(long, drainPerWait);
    QFETCH(bool, failed);
    QFETCH(bool, drained);
    QFETCH(long, discarded);

    FakeOutput out;
    out.queue = queue;
    out.drainPerWait = drainPerWait;
    out.unsentError = failed ? EIO : 0;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(sysport::DrainWithin(out, kTimeoutMs, kCharUs), drained);
    const qint64 took = clock.elapsed();
    QCOMPARE(out.discarded, discarded);
    QCOMPARE(out.queue, failed ? queue : 0L);
    // Never longer than the limit and a last sleep; a failed device costs no wait at all.
    QVERIFY2(took < kTimeoutMs + 100, qPrintable(QStringLiteral("%1 ms").arg(took)));
    if (failed || queue == 0)
        QCOMPARE(out.drainWaits, 0);
}

void tst_PortWriter::characterTime_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("databits");
    QTest::addColumn<int>("stopbits");
    QTest::addColumn<long>("micros");

    QTest::newRow("player's line, 4800 8S1: 11 bits")
        << 4800 << int(paSpace) << int(da8) << int(sb10) << 2292L;
    QTest::newRow("9600 8N1: 10 bits") << 9600 << int(paNone) << int(da8) << int(sb10) << 1042L;
    QTest::newRow("115200 7E2: 11 bits") << 115200 << int(paEven) << int(da7) << int(sb20) << 96L;
}

void tst_PortWriter::characterTime()
{
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, databits);
    QFETCH(int, stopbits);
    QFETCH(long, micros);

    LineSettings settings;
    settings.baudRate = baud;
    settings.parity = TParity(parity);
    settings.databits = TDatabits(databits);
    settings.stopbits = TStopbits(stopbits);
    QCOMPARE(sysport::CharacterMicroseconds(settings), micros);
}

QTEST_GUILESS_MAIN(tst_PortWriter)
#include "tst_port_writer.moc"
