// The command line read by its two tables (commands, options), and --help written from them.
#include "cli.h"

#include "spelling.h"

#include <algorithm>

namespace remote
{

namespace
{

using Command = Invocation::Command;

// The commands as bits, so that an option row can say which of them take it.
enum CommandBit : unsigned {
    // One bit per command, so a table row can hold a set of commands in a single unsigned and a
    // membership test is one "&". Each value must stay a distinct power of two.
    kKeys = 1u << 0,
    kPress = 1u << 1,
    kKeypad = 1u << 2,
    kWatch = 1u << 3,
    kRun = 1u << 4,
    kReport = 1u << 5,
    kPorts = 1u << 6,
    // Serves twice in the --port row, as the commands that accept it and as those that need it.
    // keys, report and ports stay out, since they work without a player.
    kOnPort = kPress | kKeypad | kWatch | kRun, // the commands that talk to the player
};

using Words = std::vector<std::string>;

// The port names and the keys that end a command, as each system spells them for its users.
#ifdef _WIN32
constexpr const char *kPortHelp =
    "the port, named as in the console: COM1..COMn (Com1..ComN, COM10 and above\n"
    "too), or \\\\.\\COM12; for a port named otherwise, its device name; or a\n"
    "line behind a device server: rfc2217://HOST:PORT (telnet, sets the line)\n"
    "or socket://HOST:PORT (raw TCP, the line as the server has it);\n"
    "trevalo-remote ports lists this machine's lines and their names";
constexpr const char *kWatchHelp =
    "one line per frame as it arrives: time, the hex line as the console lists\n"
    "it, the status field it sets and its text; runs until Ctrl+C, Ctrl+Break\n"
    "or the closing of its console window";
#else
// Both branches define the same two names, so the tables below need no conditional of their own.
// The line breaks are placed by hand; Described only indents after them.
constexpr const char *kPortHelp =
    "the port, named as in the console: Com1..ComN (/dev/ttyS0...), a device\n"
    "path such as /dev/ttyUSB0, or a name under /dev such as ttyUSB0; or a\n"
    "line behind a device server: rfc2217://HOST:PORT (telnet, sets the line)\n"
    "or socket://HOST:PORT (raw TCP, the line as the server has it);\n"
    "trevalo-remote ports lists this machine's lines and their names";
constexpr const char *kWatchHelp =
    "one line per frame as it arrives: time, the hex line as the console lists\n"
    "it, the status field it sets and its text; runs until Ctrl+C or SIGTERM";
#endif

// The argument check of commands that stand alone. `hint` becomes the whole error text, so it must
// read as a complete message.
bool NoWords(const Words &words, const char *hint, std::string &error)
{
    if (words.empty())
        return true;
    error = hint;
    return false;
}

// Keys are appended in the order typed and repeats are kept, so "press 1 1" sends the same byte
// twice. The first word ParseKey refuses ends the reading, with its message passed on and the keys
// before it still in `invocation`.
bool TakeKeys(const Words &words, Invocation &invocation, std::string &error)
{
    if (words.empty()) {
        error = "press needs at least one key, like: press Open/Close or press key:4";
        return false;
    }
    for (const std::string &word : words) {
        const auto key = ParseKey(word, error);
        if (!key)
            return false;
        invocation.keys.push_back(*key);
    }
    return true;
}

bool TakeKeypad(const Words &words, Invocation &invocation, std::string &error)
{
    if (words.size() != 1) {
        error = "keypad takes one number, 1 to 200";
        return false;
    }
    // The clamped flag is written straight into the invocation; a number out of range is therefore
    // not an error here, and SendKeypad later prints a notice about it.
    const auto value = ParseKeypad(words.front(), invocation.keypadClamped, error);
    if (!value)
        return false;
    invocation.keypad = *value;
    // The user's own spelling is kept beside the value, because the clamping notice quotes what
    // was typed as well as the number really sent.
    invocation.keypadText = words.front();
    return true;
}

// Only the paths are stored. Run reads and checks every script before it opens the port, so a file
// that can't be read shows up there and not as a command line error.
bool TakeScripts(const Words &words, Invocation &invocation, std::string &error)
{
    if (words.empty()) {
        error = "run needs at least one script";
        return false;
    }
    invocation.scripts = words;
    return true;
}

// The order given is kept, as the page is built from the recordings in that order. A recording
// named twice passes here and is refused by NamesAreApart.
bool TakeRecording(const Words &words, Invocation &invocation, std::string &error)
{
    if (words.empty()) {
        error = "report needs at least one recording, made by run --record";
        return false;
    }
    invocation.recordings = words;
    return true;
}

// One row drives the parser, the lists in error messages and --help, so a command is described in
// one place. A new command needs a Command value, a free bit and a row here.
struct CommandRow {
    Command command;
    // Must belong to the same command as the field above: options are matched against the bit,
    // while the caller acts on the Command value.
    unsigned bit;
    const char *name;
    // An empty string, not nullptr, when there are none: HelpText reads its first character
    // without a null check.
    const char *arguments; // as the usage and the list of commands write them
    const char *help;      // the list's description; '\n' starts a continuation line
    // Gets the words after the command's name, once the options have been set. On false it must
    // leave a message in `error`, since ParseCommandLine adds none.
    bool (*take)(const Words &words, Invocation &invocation, std::string &error);
};

// The row order is the order shown in the usage, in the command list and in the error messages.
// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// `take`.
const CommandRow kCommands[] = {
    {Command::Keys, kKeys, "keys", "",
     "the key table: the spelling to use, the key's name and the byte it sends",
     [](const Words &w, Invocation &, std::string &e) {
         return NoWords(w, "keys takes no arguments", e);
     }},
    {Command::Press, kPress, "press", "KEY...", "send the keys' bytes in order", TakeKeys},
    {Command::Keypad, kKeypad, "keypad", "N",
     "send one keypad byte; N as the console's field reads it (decimal, or hex\n"
     "after $ or 0x); a number outside 1 to 200 is brought into range, as the\n"
     "console does",
     TakeKeypad},
    {Command::Watch, kWatch, "watch", "", kWatchHelp,
     [](const Words &w, Invocation &, std::string &e) {
         return NoWords(w, "watch takes no arguments (did you mean --json?)", e);
     }},
    {Command::Run, kRun, "run", "SCRIPT...",
     "run scripts step by step; every expectation prints PASS or FAIL, the run\n"
     "ends with \"N passed, M failed\"; with --repeat or --for the scripts run\n"
     "again and again, only failures print, and the run ends with the totals",
     TakeScripts},
    {Command::Report, kReport, "report", "RECORDING...",
     "write the page of recordings made by run --record: the summary, the\n"
     "status fields over time with the keys and failures marked, the frame\n"
     "statistics; several recordings (the parts of a night, the nights of\n"
     "several players) give one page, a summary over all, then each of them",
     TakeRecording},
    {Command::Ports, kPorts, "ports", "",
     "the serial lines of this machine, one a line: the name to give --port, the\n"
     "device, its driver, a USB adapter's ids and texts, and who holds it now;\n"
     "read from the system's records, no line is opened",
     [](const Words &w, Invocation &, std::string &e) {
         return NoWords(w, "ports takes no arguments (did you mean --json?)", e);
     }},
};

// One option for the parser and for --help alike. TakeOption decides from `argument` whether a
// value follows, and ParseCommandLine decides from `commands` whether the option fits the command.
struct OptionRow {
    const char *name;     // "--port"
    const char *alias;    // "-h", or nullptr
    const char *argument; // "DEV"; nullptr for a switch
    unsigned commands;    // the commands that take it; 0: it is a command of its own
    // Must be a subset of `commands`. A bit set only here would make RequiredGiven demand an
    // option that ParseCommandLine refuses for the same command.
    unsigned requiredFor; // the commands that can't go without it
    const char *help;     // as --help writes it; '\n' starts a continuation line
    // Called with an empty `value` for a switch. It stores the value and returns false with
    // `error` filled when the value is no good.
    bool (*set)(const std::string &value, Invocation &invocation, std::string &error);
};

// Catches the empty value that "--port=" or an empty quoted argument gives; TakeOption lets both
// through, because a value was formally there.
bool NonEmpty(const std::string &value, const char *what, std::string &error)
{
    if (!value.empty())
        return true;
    error = what;
    return false;
}

// An option's DURATION into `ms`; false with "OPTION: why" when it is not one.
bool Duration(const std::string &value, const char *option, std::int64_t &ms, std::string &error)
{
    std::string reason;
    const auto parsed = ParseRunLength(value, reason);
    if (!parsed)
        error = std::string(option) + ": " + reason;
    // A failed parse leaves 0. A valid length is at least 1000 ms, so 0 can't be mistaken for a
    // duration the user gave and can stand for "option not given" in the invocation.
    ms = parsed.value_or(0);
    return parsed.has_value();
}

// The --port row must stay first: RequiredGiven recognises it by its place and gives it a message
// of its own. The other rows may move, which only changes their order in --help.
const OptionRow kOptions[] = {
    {"--port", nullptr, "DEV", kOnPort, kOnPort, kPortHelp,
     [](const std::string &v, Invocation &inv, std::string &e) {
         inv.port = v;
         return NonEmpty(v, "--port needs a device, like /dev/ttyUSB0 or Com1", e);
     }},
    {"--log", nullptr, "FILE", kOnPort, 0,
     "append every byte sent and received, with its time, to FILE",
     [](const std::string &v, Invocation &inv, std::string &e) {
         inv.logPath = v;
         return NonEmpty(v, "--log needs a file name", e);
     }},
    {"--pause", nullptr, "MS", kPress | kRun, 0,
     "wait MS milliseconds after each byte sent (0 to 60000; 0 by default);\n"
     "--pause 50 paces like the console's \"50mSec\"",
     [](const std::string &v, Invocation &inv, std::string &e) {
         std::string reason;
         // ParseMilliseconds gets the upper limit and writes only the reason; the option's name is
         // put in front here, so the user sees which value was refused.
         const auto ms = ParseMilliseconds(v, kMaxPauseMs, reason);
         if (!ms)
             e = "--pause: " + reason;
         inv.pauseMs = ms.value_or(0);
         return ms.has_value();
     }},
    {"--json", nullptr, nullptr, kWatch | kPorts, 0, "watch, ports: JSON Lines instead of text",
     [](const std::string &, Invocation &inv, std::string &) { return inv.json = true; }},
    {"--junit", nullptr, "FILE", kRun, 0,
     "run: also write the results as JUnit XML, one test case per expectation\n"
     "line with its failures and the first failure's message",
     [](const std::string &v, Invocation &inv, std::string &e) {
         inv.junitPath = v;
         return NonEmpty(v, "--junit needs a file name", e);
     }},
    {"--repeat", nullptr, "N", kRun, 0,
     "run: run the scripts N times (1 to 100000000), each pass from the fields\n"
     "as the player last reported them",
     [](const std::string &v, Invocation &inv, std::string &e) {
         // Digits only, so signs, blanks and fractions are refused. The limit of nine characters
         // fits the maximum of 100000000 exactly and keeps std::stoll from throwing on a number
         // too large.
         const bool digits =
             !v.empty() && v.size() <= 9 &&
             std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
         // Text that is not a number becomes 0 and so fails the same range check as a typed 0:
         // "abc", "0" and "999999999" all end in the one message below.
         inv.repeat = digits ? std::stoll(v) : 0;
         if (inv.repeat < 1 || inv.repeat > kMaxRepeat) {
             e = "--repeat needs a number of passes, 1 to 100000000, not \"" + v + "\"";
             return false;
         }
         return true;
     }},
    {"--for", nullptr, "DURATION", kRun, 0,
     "run: run the scripts again and again until DURATION has passed (8h, 90m,\n"
     "1h30m, 45s); no pass starts after it, the one under way finishes",
     [](const std::string &v, Invocation &inv, std::string &e) {
         // The limits are ParseRunLength's, one second to 31 days: "1h30m" stores 5400000. --for
         // and --repeat may be given together, and Run then passes both to its plan.
         return Duration(v, "--for", inv.forMs, e);
     }},
    {"--stop-on-failure", nullptr, nullptr, kRun, 0,
     "run: end the run at the first failed expectation",
     [](const std::string &, Invocation &inv, std::string &) { return inv.stopOnFailure = true; }},
    {"--record", nullptr, "FILE", kRun, 0,
     "run: write every byte sent, frame received, step and result to FILE as\n"
     "JSON Lines while the run goes (trevalo-remote report reads it)",
     [](const std::string &v, Invocation &inv, std::string &e) {
         inv.recordPath = v;
         return NonEmpty(v, "--record needs a file name", e);
     }},
    {"--reconnect", nullptr, "DURATION", kRun | kWatch, 0,
     "run, watch: when the port is lost, wait up to DURATION (30s, 2m) for it to\n"
     "come back under its name and go on (run: with a new pass); past it, or\n"
     "without this option, a loss ends the command",
     [](const std::string &v, Invocation &inv, std::string &e) {
         return Duration(v, "--reconnect", inv.reconnectMs, e);
     }},
    {"--wait-port", nullptr, "DURATION", kOnPort, 0,
     "wait up to DURATION (30s, 2m) for a port that is not there yet or is busy,\n"
     "instead of giving up at once",
     [](const std::string &v, Invocation &inv, std::string &e) {
         // OpenSession chooses by this value: 0 tries the port once, anything above it waits up to
         // that long.
         return Duration(v, "--wait-port", inv.waitPortMs, e);
     }},
    {"--html", nullptr, "FILE", kReport, kReport,
     "report: the page to write, one self-contained file",
     [](const std::string &v, Invocation &inv, std::string &e) {
         inv.htmlPath = v;
         return NonEmpty(v, "--html needs a file name", e);
     }},
    {"--silence", nullptr, "T", kReport, 0,
     "report: list the times without a frame of at least T (5 s by default;\n"
     "written like 5 s, 2.5 s, 800 ms)",
     [](const std::string &v, Invocation &inv, std::string &e) {
         std::string reason;
         // Read by ParseDuration and not by ParseRunLength, so the spelling is that of times in
         // scripts, with fractions and a blank allowed: "2.5 s", not "1h30m".
         const auto ms = ParseDuration(v, reason);
         // A time that parses but is not above 0 has no reason from the parser, so it gets its own
         // text. Without this check every gap between frames would count as a silence.
         if (!ms || *ms <= 0)
             e = "--silence: " + (ms ? std::string("the time must be longer than 0") : reason);
         inv.silenceMs = ms.value_or(0);
         return ms.has_value() && *ms > 0;
     }},
    {"--help", "-h", nullptr, 0, 0, "this text",
     [](const std::string &, Invocation &inv, std::string &) {
         inv.command = Command::Help;
         return true;
     }},
    {"--version", nullptr, nullptr, 0, 0, "the version",
     [](const std::string &, Invocation &inv, std::string &) {
         inv.command = Command::Version;
         return true;
     }},
};

// Whole names only, in exact case: "--pau" finds nothing. The pointer returned is into kOptions,
// so equal options have equal addresses; the checks for repeats and for required options rest on
// that.
const OptionRow *FindOption(const std::string &name)
{
    for (const OptionRow &option : kOptions) {
        if (name == option.name || (option.alias != nullptr && name == option.alias))
            return &option;
    }
    return nullptr;
}

// "keys, press, keypad, watch, run or report", from the table.
std::string CommandList(const char *lastJoin)
{
    std::string list;
    const std::size_t count = std::size(kCommands);
    for (std::size_t i = 0; i < count; ++i) {
        // The last name is joined by `lastJoin`, the ones between by a comma: with " or " the list
        // ends in "run, report or ports".
        if (i > 0)
            list += i + 1 == count ? lastJoin : ", ";
        list += kCommands[i].name;
    }
    return list;
}

// Lines of a table's description, the first after `head` padded to `column`, the rest indented.
std::string Described(const std::string &head, const char *help, std::size_t column)
{
    std::string out = head;
    // At least two blanks part the head from its text. With column 20, "  press KEY..." (14
    // characters) is padded by 6; "  report RECORDING..." (21) is too long, so its text starts
    // after two blanks, past the column.
    out += out.size() + 2 <= column ? std::string(column - out.size(), ' ') : "  ";
    for (const char *c = help; *c != '\0'; ++c) {
        out += *c;
        // Indents by the column itself and not by the head's length, so continuation lines align
        // even below a head that was too long.
        if (*c == '\n')
            out += std::string(column, ' ');
    }
    return out + "\n";
}

} // namespace

// Reads one number and unit per turn and adds them up: "1h30m" gives 3600000, then 1800000 more,
// 5400000 in all. Any refusal returns nullopt with the whole text quoted in `error`.
std::optional<std::int64_t> ParseRunLength(std::string_view text, std::string &error)
{
    const std::string original(text);
    const std::string hint = "write it like 8h, 90m, 1h30m or 45s";
    std::int64_t ms = 0;
    int lastUnit = 4; // h, m, s must come largest first, each once
    std::size_t i = 0;
    if (text.empty()) {
        error = "no duration given: " + hint;
        return std::nullopt;
    }
    while (i < text.size()) {
        std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        const std::size_t digits = i - start;
        // Text that ends right after the digits gives '\0', which has no rank, so a bare "90" is
        // refused rather than taken in some assumed unit.
        const char unit = i < text.size() ? text[i] : '\0';
        const int rank = unit == 'h' ? 3 : unit == 'm' ? 2 : unit == 's' ? 1 : 0;
        // Starting from 4, each rank must be lower than the one before. "1h30m" goes 3, 2 and
        // passes; "30m1h" goes 2, 3 and "1h2h" goes 3, 3, so both are refused.
        if (digits == 0 || digits > 9 || rank == 0 || rank >= lastUnit) {
            error = "bad duration \"" + original + "\": " + hint;
            return std::nullopt;
        }
        // Nine digits at most, so std::stoll can't throw, and even 999999999 hours, about 3.6e15
        // ms, fits in 64 bits.
        const std::int64_t number = std::stoll(std::string(text.substr(start, digits)));
        ms += number * (rank == 3 ? 3600000 : rank == 2 ? 60000 : 1000);
        lastUnit = rank;
        ++i;
        // Checked after every part and not only at the end, so the sum stays small however the
        // text goes on.
        if (ms > kMaxRunMs) {
            error = "duration \"" + original + "\" is longer than 31 days";
            return std::nullopt;
        }
    }
    // Zero parts are allowed as long as the total reaches a second: "0h45s" is 45000 ms, while
    // "0s" parses and is refused here.
    if (ms < 1000) {
        error = "duration \"" + original + "\" is shorter than a second";
        return std::nullopt;
    }
    return ms;
}

namespace
{

using GivenOptions = std::vector<std::pair<const OptionRow *, std::string>>;

// One argument that is an option (and its value, from "=" or the next argument) into `options`;
// `i` moves past what it took.
bool TakeOption(const std::vector<std::string> &args, std::size_t &i, GivenOptions &options,
                std::string &error)
{
    const std::string &arg = args[i];
    // Only the first "=" splits the argument, so "--log=a=b" names the file "a=b". Without one,
    // the substr below takes the whole argument as the name.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionRow *row = FindOption(name);
    if (row == nullptr) {
        error = "unknown option " + name + " (trevalo-remote --help lists them)";
        return false;
    }
    std::string value;
    if (row->argument != nullptr) {
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is the value whatever it looks like: "--log --json" logs to a file
            // named "--json". Advancing `i` keeps SplitArguments from reading it again as an
            // option or word.
            value = args[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
    } else if (equals != std::string::npos) {
        error = name + " takes no value";
        return false;
    }
    // Compared by row and not by spelling, so "-h --help" also counts as given twice.
    for (const auto &seen : options) {
        if (seen.first == row) {
            error = std::string(row->name) + " is given twice";
            return false;
        }
    }
    // Only collected here. The setters run later, because the command that decides whether an
    // option fits may stand after it on the line.
    options.emplace_back(row, value);
    return true;
}

// The arguments as options and words (the command and its arguments); "--" ends the options.
bool SplitArguments(const std::vector<std::string> &args, GivenOptions &options, Words &words,
                    std::string &error)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Only "-h" and arguments starting with "--" are options. A single "-" and things like
        // "-5" are words, so "keypad -5" hands "-5" to ParseKeypad instead of failing as an
        // unknown option.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || (arg[1] != '-' && arg != "-h")) {
            words.push_back(arg);
        } else if (arg == "--") {
            // The marker itself is dropped, and from here even "--json" is a plain word. This lets
            // a script whose name starts with "--" be given to run.
            optionsEnded = true;
        } else if (!TakeOption(args, i, options, error)) {
            return false;
        }
    }
    return true;
}

// The first word is the command, wherever the options stand: "--json watch" and "watch --json" are
// the same. Null comes with `error` filled.
const CommandRow *FindCommand(const Words &words, std::string &error)
{
    if (words.empty()) {
        error = "no command given: " + CommandList(" or ") + " (trevalo-remote --help)";
        return nullptr;
    }
    for (const CommandRow &row : kCommands) {
        if (words.front() == row.name)
            return &row;
    }
    error = "unknown command \"" + words.front() + "\": the commands are " + CommandList(" and ");
    return nullptr;
}

// Every option the command can't go without was given.
bool RequiredGiven(const CommandRow &command, const GivenOptions &options, std::string &error)
{
    // Looks for the row among the options given, not at the field it sets; an empty value has
    // already been refused by the setter.
    for (const OptionRow &row : kOptions) {
        if ((row.requiredFor & command.bit) == 0)
            continue;
        const bool given = std::any_of(options.begin(), options.end(),
                                       [&](const auto &option) { return option.first == &row; });
        if (!given) {
            // Other rows get a message built from the table, as in "report needs --html FILE". A
            // required option must therefore have an `argument`; nullptr can't be appended to the
            // string.
            error =
                std::string(command.name) +
                (&row == &kOptions[0] ? " needs the port: --port DEV (like /dev/ttyUSB0 or Com1)"
                                      : std::string(" needs ") + row.name + " " + row.argument);
            return false;
        }
    }
    return true;
}

} // namespace

bool ParseCommandLine(const std::vector<std::string> &args, Invocation &invocation,
                      std::string &error)
{
    // Starts from the defaults, so nothing is left over from an earlier use; the keys are appended
    // and would otherwise add up. After a false return the invocation may be partly filled and is
    // not to be used.
    invocation = Invocation();
    GivenOptions options;
    Words words;
    if (!SplitArguments(args, options, words, error))
        return false;
    // --help before --version before anything else, whatever else the line holds.
    for (const char *alone : {"--help", "--version"}) {
        // The outer loop sets the rank, so "--version --help" shows the help. This comes before
        // the command is looked up, so "nonsense --help" works too, but an unknown or repeated
        // option has already failed in SplitArguments.
        for (const auto &[row, value] : options) {
            if (row->commands == 0 && std::string(row->name) == alone)
                return row->set(value, invocation, error);
        }
    }
    const CommandRow *command = FindCommand(words, error);
    if (command == nullptr)
        return false;
    invocation.command = command->command;
    for (const auto &[row, value] : options) {
        // For example --pause has the bits of press and run, so with watch the "&" gives 0 and the
        // line is refused before the value is looked at.
        if ((row->commands & command->bit) == 0) {
            error = std::string(row->name) + " does not go with " + command->name;
            return false;
        }
        if (!row->set(value, invocation, error))
            return false;
    }
    // FindCommand refused an empty list, so there is a first word to step over. The arguments are
    // checked before the required options: "press" alone complains about the missing key, not
    // about the port.
    return command->take(Words(words.begin() + 1, words.end()), invocation, error) &&
           RequiredGiven(*command, options, error);
}

// Usage, commands and options are written from the two tables, so a new row shows up here by
// itself, under the same bits the parser checks.
std::string HelpText()
{
    std::string usage = "Usage:\n";
    for (const CommandRow &command : kCommands) {
        std::string line = std::string("  trevalo-remote ") + command.name;
        if (*command.arguments != '\0')
            line += std::string(" ") + command.arguments;
        for (const OptionRow &option : kOptions) {
            if ((option.commands & command.bit) == 0)
                continue;
            std::string spelled = option.name;
            if (option.argument != nullptr)
                spelled += std::string(" ") + option.argument;
            // Required options stand bare and the others in brackets, as in "report RECORDING...
            // --html FILE [--silence T]".
            line += (option.requiredFor & command.bit) ? " " + spelled : " [" + spelled + "]";
        }
        // Long lines go on in a continuation line rather than past the terminal's edge.
        const std::size_t cut = line.size() > 96 ? line.rfind(" [", 96) : std::string::npos;
        // Cut before a bracket, so no option is split from its argument. The usage of run, the
        // longest, breaks at position 95, just before "[--for DURATION]"; the blank kept from the
        // cut makes the indent six.
        if (cut != std::string::npos)
            line = line.substr(0, cut) + "\n     " + line.substr(cut);
        usage += line + "\n";
    }
    // Written by hand because these two options have no command bits and so turn up in none of the
    // lines above.
    usage += "  trevalo-remote --help | --version\n";

    std::string commands = "Commands:\n";
    for (const CommandRow &command : kCommands) {
        std::string head = std::string("  ") + command.name;
        if (*command.arguments != '\0')
            head += std::string(" ") + command.arguments;
        // The width must match the room the help texts were broken for: 20 here, 22 for the
        // options below, whose heads are longer.
        commands += Described(head, command.help, 20);
    }

    std::string options = "Options (anywhere on the line):\n";
    for (const OptionRow &option : kOptions) {
        std::string head = "  ";
        if (option.alias != nullptr)
            head += std::string(option.alias) + ", ";
        head += option.name;
        if (option.argument != nullptr)
            head += std::string(" ") + option.argument;
        options += Described(head, option.help, 22);
    }

    // From here on the text is fixed and not drawn from the tables, so a change to the key
    // spelling, the script steps, the time format or the exit statuses has to be carried over by
    // hand.
    return usage + R"(
Drives a Trevalo DVD player over its serial line and checks what it reports, without a window:
the console's key bytes, keypad codes and status decoding from a command line or a script.
The line is opened as the console opens it: 4800 baud, 8 data bits, space parity, 1 stop bit,
the port's handshake as the system has it.

)" + commands +
           "\n" + options + R"(
Keys: by name as the key table spells it, in any letter case ("Play", "open/close",
"Up Arror" in quotes); the digit keys are named 0 to 9, so "1" is the digit key 1 (key 6).
By number with the prefix key: ("key:47"). A bare number is always a name, never a key number.
Names shared by several keys (NC, nc) need the number.

Script steps, one a line; '#' starts a comment:
  press KEY...                       send keys (names with blanks in double quotes)
  keypad N                           send a keypad code, 1 to 200
  wait T                             let T pass; frames are still taken in
  expect FIELD is "TEXT" within T    FIELD reads TEXT now or does within T
  expect FIELD becomes "TEXT" within T  a frame after the step begins sets FIELD to TEXT
  expect FIELD changes within T      a frame sets FIELD to another text within T
  expect frame within T              a frame arrives within T
  expect frame FIELD within T        a frame that sets FIELD arrives within T
  expect frame "HEX" within T        a frame listed as HEX ("30 33 20 30 39 FF") arrives
  FIELD is a status field: Tray_Status, Disc_Type, Play_Mode, PCB_Status, Power_Status,
  Repeat_Status, Title_Number, Chapter_Number, Hours_Number, Minutes_Number, Seconds_Number.
  T is a time: 3 s, 1.5 s, 500 ms. Scripts are checked whole before anything is sent.

Exit status:
  0  done; for run, every expectation held in every pass
  1  an expectation failed, a byte was not taken by the port, the port was lost, or the
     command was cut short (interrupted at once, its output closed); a repeated run ends
     after its pass at the first Ctrl+C (0 if everything held) and at once at the second
  2  bad input: a bad command line, key, number, duration or script, a port that is missing,
     busy or not a serial line, a server that can't be reached or won't set the line,
     a file that can't be read or written, a recording report
     can't read; nothing was sent
)";
}

} // namespace remote
