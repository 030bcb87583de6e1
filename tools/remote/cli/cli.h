// The command line of trevalo-remote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace remote
{

struct Invocation {
    enum class Command { Help, Version, Keys, Press, Keypad, Watch, Run, Report, Ports };
    Command command = Command::Help;
    std::string port;                 // --port: every command that talks to the player
    std::string logPath;              // --log
    std::string junitPath;            // --junit (run)
    int pauseMs = 0;                  // --pause (press, run): after each byte sent
    bool json = false;                // --json (watch, ports)
    std::vector<int> keys;            // press: key numbers 1 to 51
    std::int32_t keypad = 0;          // keypad: the value sent, 1 to 200
    std::string keypadText;           // keypad: N as given
    bool keypadClamped = false;       // keypad: N was outside 1 to 200
    std::vector<std::string> scripts; // run
    long long repeat = 0;             // --repeat (run): passes; 0 when not given
    std::int64_t forMs = 0;           // --for (run): no pass starts after this; 0 when not given
    bool stopOnFailure = false;       // --stop-on-failure (run)
    std::string recordPath;           // --record (run)
    std::int64_t reconnectMs = 0;     // --reconnect (run, watch): 0, a loss ends the command
    std::int64_t waitPortMs = 0;      // --wait-port: 0, a port not there gives up at once
    // report: the recordings read, in the order given
    std::vector<std::string> recordings;
    std::string htmlPath;          // --html (report)
    std::int64_t silenceMs = 5000; // --silence (report): the shortest silence listed

    // More than one pass may run: results are then summed up per script line.
    bool Repeats() const { return repeat > 1 || forMs > 0; }
};

// Longest --pause: a minute between two bytes is surely a typing mistake beyond that.
constexpr int kMaxPauseMs = 60000;
// Most passes --repeat takes, and longest --for: a month of passes is more than any bench leaves
// a player on.
constexpr long long kMaxRepeat = 100000000;
constexpr std::int64_t kMaxRunMs = 31LL * 24 * 3600 * 1000;

// Reads the arguments after the program name. False with a one-line `error` for anything that
// is not a valid invocation; nothing is opened or sent then.
bool ParseCommandLine(const std::vector<std::string> &args, Invocation &invocation,
                      std::string &error);

// --help: usage, commands, options, key spelling, script language, exit status.
std::string HelpText();

// --for's length of a run: whole numbers with a unit each, h, m or s, largest first ("8h", "90m",
// "1h30m", "45s"); at least a second, at most kMaxRunMs. Returns milliseconds.
std::optional<std::int64_t> ParseRunLength(std::string_view text, std::string &error);

} // namespace remote
