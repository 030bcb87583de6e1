// A write that is over when its bytes have left the driver, or after a time-out that leaves no
// byte behind to go out later.
#pragma once

#include "system_port.h"

namespace sysport
{

struct WriteOutcome {
    // count when every byte has left the driver; -1 after the time-out; 0 for a failure.
    int result = 0;
    // The system's code of the failing call when result is 0 and count was not.
    int error = 0;
};

// Hands `count` bytes to `output` and waits until the driver has sent them all, for at most
// `timeoutMs`. After the time-out the bytes not yet handed over are never offered and what the
// driver still holds unsent is discarded, so nothing of this write goes out later; what had
// already gone out is not touched. `charMicroseconds` is the time one character takes on the
// line; the waits for the driver's queue are sized by it, so the loop sleeps and never spins.
WriteOutcome WriteWithin(PortOutput &output, const unsigned char *bytes, int count, int timeoutMs,
                         long charMicroseconds);

// Waits until the driver has sent everything it holds (its transmitter too, where Unsent can tell),
// for at most `timeoutMs`, sleeping as WriteWithin does; then throws away what it still holds, so
// that closing the port can't wait for it. Returns true when everything had left in time; false
// after the time-out or when the driver can't be asked (a failed device has nothing to drain).
bool DrainWithin(PortOutput &output, int timeoutMs, long charMicroseconds);

// The time one character takes on a line with these settings, in microseconds (at least 1).
long CharacterMicroseconds(const LineSettings &settings);

} // namespace sysport
