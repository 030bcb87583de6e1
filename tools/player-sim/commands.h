// The command language of stdin and of --script files: one command per line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace playersim
{

struct Command {
    enum class Kind {
        Key,       // key N: act on key N as if its byte had come in
        Status,    // status: report everything, like the Display key
        Send,      // frame, raw, unknown, overlong, burst: bytes, written whole
        Split,     // split: bytes, written one per write, delayMs apart
        Garbage,   // garbage N: count bytes that are never 0xFF
        SplitMode, // splitmode MS: from now on frames go one byte per write, delayMs apart
        Sleep,     // sleep MS: the next command waits delayMs
        Quit,      // quit: send what is queued, then end
        Help,      // help: list the commands in the log
    };
    Kind kind = Kind::Help;
    int count = 0;     // key number, number of garbage bytes
    int delayMs = 0;   // split, splitmode, sleep
    std::string bytes; // Send and Split
    std::string note;  // what the bytes are, for the log
};

// Limits that keep a mistyped number from tying the player up for hours or eating the memory.
constexpr int kMaxGarbage = 1000000;
constexpr int kMaxBurst = 100000;
constexpr int kMaxOverlong = 100000;
constexpr int kMaxDelayMs = 3600000;

// Reads one line. A blank line or a comment (from '#') gives no command and no error. Returns
// false with error set for anything else that is not a command of the language; the line may
// come from anyone typing, so every number is range-checked.
bool ParseCommand(std::string_view line, std::optional<Command> &command, std::string &error);

// The command language, as listed by "help" and --help.
extern const char *const kCommandHelp;

} // namespace playersim
