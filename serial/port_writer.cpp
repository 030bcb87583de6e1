#include "port_writer.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace sysport
{

namespace
{

// Shortest and longest sleep while the driver's queue drains: short enough to notice an empty
// queue soon after one character time, long enough that a slow line costs few wake-ups.
constexpr long kMinDrainWait = 200;
constexpr long kMaxDrainWait = 20000;

long RemainingMicroseconds(const QDeadlineTimer &deadline)
{
    return long(std::max<qint64>(deadline.remainingTimeNSecs(), 0) / 1000);
}

} // namespace

WriteOutcome WriteWithin(PortOutput &output, const unsigned char *bytes, int count, int timeoutMs,
                         long charMicroseconds)
{
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    int error = 0;
    long handed = 0;
    bool timedOut = false;
    while (handed < count) {
        const long n = output.Offer(bytes + handed, count - handed, &error);
        if (n < 0)
            return {0, error};
        handed += n;
        if (handed == count)
            break;
        if (deadline.hasExpired()) {
            timedOut = true;
            break;
        }
        if (!output.WaitForRoom(RemainingMicroseconds(deadline), &error))
            return {0, error};
    }
    while (!timedOut) {
        const long unsent = output.Unsent(&error);
        if (unsent < 0)
            return {0, error};
        if (unsent == 0)
            return {count, 0};
        if (deadline.hasExpired())
            break;
        const long wait = std::clamp(unsent * charMicroseconds, kMinDrainWait, kMaxDrainWait);
        output.WaitForDrain(std::min(wait, std::max(RemainingMicroseconds(deadline), 1L)));
    }
    // The line did not move in time (handshake held, peer not reading). Bytes still in the driver
    // would go out whenever it moves again, long after the key press: drop them. A device without
    // a transmit queue has sent what it took, and that stays sent.
    if (output.Unsent(&error) > 0)
        output.DiscardUnsent();
    return {-1, 0};
}

bool DrainWithin(PortOutput &output, int timeoutMs, long charMicroseconds)
{
    const QDeadlineTimer deadline(std::max(timeoutMs, 0), Qt::PreciseTimer);
    int error = 0;
    for (;;) {
        const long unsent = output.Unsent(&error);
        if (unsent < 0)
            return false;
        if (unsent == 0)
            return true;
        if (deadline.hasExpired())
            break;
        const long wait = std::clamp(unsent * charMicroseconds, kMinDrainWait, kMaxDrainWait);
        output.WaitForDrain(std::min(wait, std::max(RemainingMicroseconds(deadline), 1L)));
    }
    output.DiscardUnsent();
    return false;
}

long CharacterMicroseconds(const LineSettings &settings)
{
    const int data = 4 + int(settings.databits); // da4 .. da8
    const int parity = settings.parity == paNone ? 0 : 1;
    const int stop = settings.stopbits == sb10 ? 1 : 2;
    const long bits = 1 + data + parity + stop;
    const long baud = std::max<std::int32_t>(settings.baudRate, 1);
    return std::max(1L, (bits * 1000000L + baud - 1) / baud);
}

} // namespace sysport
