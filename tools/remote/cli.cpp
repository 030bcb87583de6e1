#include "cli.h"

#include "spelling.h"

#include <optional>

namespace remote
{

namespace
{

struct OptionKind {
    const char *name;
    bool takesValue;
};

constexpr OptionKind kOptions[] = {
    {"--port", true},  {"--log", true},   {"--junit", true},    {"--pause", true},
    {"--json", false}, {"--help", false}, {"--version", false},
};

const OptionKind *FindOption(const std::string &name)
{
    for (const OptionKind &option : kOptions) {
        if (name == option.name)
            return &option;
    }
    return nullptr;
}

const char *CommandName(Invocation::Command command)
{
    switch (command) {
    case Invocation::Command::Keys:
        return "keys";
    case Invocation::Command::Press:
        return "press";
    case Invocation::Command::Keypad:
        return "keypad";
    case Invocation::Command::Watch:
        return "watch";
    case Invocation::Command::Run:
        return "run";
    default:
        return "";
    }
}

} // namespace

bool ParseCommandLine(const std::vector<std::string> &args, Invocation &invocation,
                      std::string &error)
{
    invocation = Invocation();
    std::vector<std::pair<std::string, std::string>> options; // name, value
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || (arg[1] != '-' && arg != "-h")) {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h") {
            options.emplace_back("--help", "");
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionKind *known = FindOption(name);
        if (known == nullptr) {
            error = "unknown option " + name + " (trevalo-remote --help lists them)";
            return false;
        }
        std::string value;
        if (known->takesValue) {
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                error = name + " needs a value";
                return false;
            }
        } else if (equals != std::string::npos) {
            error = name + " takes no value";
            return false;
        }
        for (const auto &seen : options) {
            if (seen.first == name) {
                error = name + " is given twice";
                return false;
            }
        }
        options.emplace_back(name, value);
    }

    for (const auto &option : options) {
        if (option.first == "--help") {
            invocation.command = Invocation::Command::Help;
            return true;
        }
    }
    for (const auto &option : options) {
        if (option.first == "--version") {
            invocation.command = Invocation::Command::Version;
            return true;
        }
    }

    if (words.empty()) {
        error = "no command given: keys, press, keypad, watch or run (trevalo-remote --help)";
        return false;
    }
    const std::string verb = words.front();
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    using Command = Invocation::Command;
    if (verb == "keys")
        invocation.command = Command::Keys;
    else if (verb == "press")
        invocation.command = Command::Press;
    else if (verb == "keypad")
        invocation.command = Command::Keypad;
    else if (verb == "watch")
        invocation.command = Command::Watch;
    else if (verb == "run")
        invocation.command = Command::Run;
    else {
        error =
            "unknown command \"" + verb + "\": the commands are keys, press, keypad, watch and run";
        return false;
    }
    const Command command = invocation.command;
    const std::string commandName = CommandName(command);

    // Which options go with which command; one that doesn't is a mistake worth hearing about.
    for (const auto &[name, value] : options) {
        const bool fits = (name == "--port" || name == "--log") ? command != Command::Keys
                          : name == "--pause" ? command == Command::Press || command == Command::Run
                          : name == "--json"  ? command == Command::Watch
                          : name == "--junit" ? command == Command::Run
                                              : false;
        if (!fits) {
            error = name + " does not go with " + commandName;
            return false;
        }
        if (name == "--port") {
            if (value.empty()) {
                error = "--port needs a device, like /dev/ttyUSB0 or Com1";
                return false;
            }
            invocation.port = value;
        } else if (name == "--log") {
            if (value.empty()) {
                error = "--log needs a file name";
                return false;
            }
            invocation.logPath = value;
        } else if (name == "--junit") {
            if (value.empty()) {
                error = "--junit needs a file name";
                return false;
            }
            invocation.junitPath = value;
        } else if (name == "--pause") {
            std::string reason;
            const auto ms = ParseMilliseconds(value, kMaxPauseMs, reason);
            if (!ms) {
                error = "--pause: " + reason;
                return false;
            }
            invocation.pauseMs = *ms;
        } else if (name == "--json") {
            invocation.json = true;
        }
    }

    switch (command) {
    case Command::Keys:
        if (!rest.empty()) {
            error = "keys takes no arguments";
            return false;
        }
        return true;
    case Command::Press:
        if (rest.empty()) {
            error = "press needs at least one key, like: press Open/Close or press key:4";
            return false;
        }
        for (const std::string &word : rest) {
            std::string reason;
            const auto key = ParseKey(word, reason);
            if (!key) {
                error = reason;
                return false;
            }
            invocation.keys.push_back(*key);
        }
        break;
    case Command::Keypad: {
        if (rest.size() != 1) {
            error = "keypad takes one number, 1 to 200";
            return false;
        }
        std::string reason;
        const auto value = ParseKeypad(rest.front(), invocation.keypadClamped, reason);
        if (!value) {
            error = reason;
            return false;
        }
        invocation.keypad = *value;
        invocation.keypadText = rest.front();
        break;
    }
    case Command::Watch:
        if (!rest.empty()) {
            error = "watch takes no arguments (did you mean --json?)";
            return false;
        }
        break;
    case Command::Run:
        if (rest.empty()) {
            error = "run needs at least one script";
            return false;
        }
        invocation.scripts = rest;
        break;
    default:
        break;
    }
    if (invocation.port.empty()) {
        error = commandName + " needs the port: --port DEV (like /dev/ttyUSB0 or Com1)";
        return false;
    }
    return true;
}

std::string HelpText()
{
    return R"(Usage:
  trevalo-remote keys
  trevalo-remote --port DEV press KEY... [--pause MS] [--log FILE]
  trevalo-remote --port DEV keypad N [--log FILE]
  trevalo-remote --port DEV watch [--json] [--log FILE]
  trevalo-remote --port DEV run SCRIPT... [--junit FILE] [--pause MS] [--log FILE]
  trevalo-remote --help | --version

Drives a Trevalo DVD player over its serial line and checks what it reports, without a window:
the console's key bytes, keypad codes and status decoding from a command line or a script.
The line is opened as the console opens it: 4800 baud, 8 data bits, space parity, 1 stop bit,
the port's handshake as the system has it.

Commands:
  keys            the key table: the spelling to use, the key's name and the byte it sends
  press KEY...    send the keys' bytes in order
  keypad N        send one keypad byte; N as the console's field reads it (decimal, or hex
                  after $ or 0x); a number outside 1 to 200 is brought into range, as the
                  console does
  watch           one line per frame as it arrives: time, the hex line as the console lists
                  it, the status field it sets and its text; runs until Ctrl+C or SIGTERM
  run SCRIPT...   run scripts step by step; every expectation prints PASS or FAIL, the run
                  ends with "N passed, M failed"

Options (anywhere on the line):
  --port DEV      the port, named as in the console: Com1..ComN (/dev/ttyS0...), a device
                  path such as /dev/ttyUSB0, or a name under /dev such as ttyUSB0
  --log FILE      append every byte sent and received, with its time, to FILE
  --pause MS      wait MS milliseconds after each byte sent (0 to 60000; 0 by default);
                  --pause 50 paces like the console's "50mSec"
  --json          watch: JSON Lines instead of text
  --junit FILE    run: also write the results as JUnit XML
  -h, --help      this text
  --version       the version

Keys: by name as the key table spells it, in any letter case ("Play", "open/close",
"Up Arror" in quotes); the digit keys are named 0 to 9, so "1" is the digit key 1 (key 6).
By number with the prefix key: ("key:47"). A bare number is always a name, never a key number.
Names shared by several keys (NC, nc) need the number.

Script steps, one a line; '#' starts a comment:
  press KEY...                       send keys (names with blanks in double quotes)
  keypad N                           send a keypad code, 1 to 200
  wait T                             let T pass; frames are still taken in
  expect FIELD is "TEXT" within T    FIELD reads TEXT now or does within T
  expect FIELD changes within T      a frame sets FIELD to another text within T
  expect frame within T              a frame arrives within T
  expect frame FIELD within T        a frame that sets FIELD arrives within T
  expect frame "HEX" within T        a frame listed as HEX ("30 33 20 30 39 FF") arrives
  FIELD is a status field: Tray_Status, Disc_Type, Play_Mode, PCB_Status, Power_Status,
  Repeat_Status, Title_Number, Chapter_Number, Hours_Number, Minutes_Number, Seconds_Number.
  T is a time: 3 s, 1.5 s, 500 ms. Scripts are checked whole before anything is sent.

Exit status:
  0  done; for run, every expectation held
  1  an expectation failed, a byte was not taken by the port, the port was lost, or the
     command was interrupted
  2  bad input: a bad command line, key, number or script, a port that is missing, busy or
     not a serial line, a file that can't be read or written; nothing was sent
)";
}

} // namespace remote
