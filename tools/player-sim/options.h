// The command line of trevalo-player-sim.
#pragma once

#include "player.h"

#include <cstdint>
#include <string>
#include <vector>

namespace playersim
{

struct Options {
    std::string port;           // a serial device to serve; empty: a new pseudo-terminal
    std::string logPath;        // empty: the log goes to stderr
    std::string linkPath;       // --link: a symbolic link to the line, kept while it runs
    std::string scriptPath;     // commands run at start-up
    bool stdinCommands = false; // the end of stdin ends the program
    bool showSent = true;
    int splitMs = 0;        // > 0: every frame goes one byte per write, this far apart
    std::uint32_t seed = 1; // for the garbage command
    PlayerSettings player;
    std::vector<std::string> replay; // recordings played back, in this order, instead of the player
    bool replayLenient = false;
    bool help = false;
    bool version = false;
};

// Reads argv. Returns false with error set for an unknown option, a missing or bad value.
bool ParseOptions(int argc, char **argv, Options &options, std::string &error);

// The --help text: usage, options, the key mapping, the commands and the log format.
std::string HelpText();

// The --version line: the program's name and the project's version, ended by a newline.
std::string VersionText();

} // namespace playersim
