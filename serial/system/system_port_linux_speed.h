// Linux's termios beyond <termios.h>: line speeds that have no B-constant (14400, 56000, 128000
// and 256000 baud) go through termios2, whose header can't share a file with <termios.h>; and the
// rule by which read-back settings count as kept, which tests check on its own.
#pragma once

#include "port_types.h"

namespace sysport
{

// The fields of a termios that the driver holds, apart from the speed.
struct TermiosFields {
    unsigned iflag = 0;
    unsigned oflag = 0;
    unsigned cflag = 0;
    unsigned lflag = 0;
    unsigned char line = 0;
    unsigned char cc[32] = {};
};

// Writes `fields` with both directions at `baud` bits per second to the open terminal `fd`, in
// one write. Returns 0 or the system's code of the failing call.
int SetTermios2(int fd, const TermiosFields &fields, int baud);
// The output speed the driver holds now, in bits per second, in *baud. Returns 0 or the code.
int ReadSpeed(int fd, int *baud);

// Whether the control flags read back keep the parity asked for. Mark and space parity count as
// kept only when PARENB and CMSPAR both read back, except on a pseudo-terminal (known by its
// driver), which carries no parity bit and always clears PARENB.
bool ParityKept(unsigned cflag, TParity parity, bool pseudoTerminal);

} // namespace sysport
