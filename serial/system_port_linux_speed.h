// Line speeds that have no B-constant in <termios.h> (14400, 56000, 128000 and 256000 baud):
// Linux takes any rate through termios2, whose header can't share a file with <termios.h>.
#pragma once

namespace sysport
{

// Sets both directions of the open terminal `fd` to `baud` bits per second. Returns 0 or the
// system's code of the failing call.
int SetAnySpeed(int fd, int baud);
// The output speed the driver holds now, in bits per second, in *baud. Returns 0 or the code.
int ReadSpeed(int fd, int *baud);

} // namespace sysport
