// The command line of trevalo-remote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace remote
{

struct Invocation {
    enum class Command { Help, Version, Keys, Press, Keypad, Watch, Run };
    Command command = Command::Help;
    std::string port;                 // --port: every command but keys, help and version
    std::string logPath;              // --log
    std::string junitPath;            // --junit (run)
    int pauseMs = 0;                  // --pause (press, run): after each byte sent
    bool json = false;                // --json (watch)
    std::vector<int> keys;            // press: key numbers 1 to 51
    std::int32_t keypad = 0;          // keypad: the value sent, 1 to 200
    std::string keypadText;           // keypad: N as given
    bool keypadClamped = false;       // keypad: N was outside 1 to 200
    std::vector<std::string> scripts; // run
};

// Longest --pause: a minute between two bytes is surely a typing mistake beyond that.
constexpr int kMaxPauseMs = 60000;

// Reads the arguments after the program name. False with a one-line `error` for anything that
// is not a valid invocation; nothing is opened or sent then.
bool ParseCommandLine(const std::vector<std::string> &args, Invocation &invocation,
                      std::string &error);

// --help: usage, commands, options, key spelling, script language, exit status.
std::string HelpText();

} // namespace remote
