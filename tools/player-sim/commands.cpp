#include "commands.h"

#include "hex.h"
#include "keys.h"
#include "status_frame.h"

#include <cstdint>
#include <vector>

namespace playersim
{

// The ranges in this text are typed by hand, while the parser checks against kMaxGarbage,
// kMaxBurst, kMaxOverlong, kMaxDelayMs and trevalo::kKeyCount; change both together. HelpText in
// options.cpp also puts it into the output of --help.
const char *const kCommandHelp =
    R"(Commands (stdin and --script files; one per line, '#' starts a comment):
  key N              act on key N (1-51) as if its byte had come in
  status             report every status, as the Display key does
  frame II VV        send one frame: the two item characters, a blank, the two value
                     characters and FF, exactly as typed (frame 03 09, frame 0a 2c)
  raw HH [HH ...]    send these bytes (hex), nothing added (raw 30 33 FF)
  unknown            send frames the console can't show: item 0C value 00, Play Mode
                     value 19, Disc Type value 08
  overlong [N]       send a frame of N bytes before FF (10-100000, default 14): "03 0C"
                     (Step) followed by '-' bytes
  split [MS [II VV]] send one frame (default 03 13, Slow Forward) one byte per write,
                     MS ms apart (1-3600000, default 20)
  garbage N          send N pseudo-random bytes (1-1000000), never FF
  burst N [II VV]    send N frames (1-100000) in one write, as fast as the line takes
                     them; by default Seconds 00, 01, ... 59, 00, ...
  splitmode MS       from now on send every frame one byte per write, MS ms apart;
                     splitmode 0 goes back to whole frames
  sleep MS           let the next command wait MS ms (0-3600000)
  quit               send what is queued, wait until the console has read it (at
                     most 5 s), then exit
  help               list these commands in the log
)";

namespace
{

std::vector<std::string_view> SplitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Leaves out alone when it fails, so a default that the caller put there beforehand stays.
bool Number(std::string_view word, int min, int max, int &out, std::string &error)
{
    std::int32_t value = 0;
    // The range is looked at only after the conversion has succeeded, so a word that isn't a
    // number can't pass as the initial 0.
    if (!trevalo::TryStrToInt(word, &value) || value < min || value > max) {
        error = "'" + std::string(word) + "' is not a number from " + std::to_string(min) + " to " +
                std::to_string(max);
        return false;
    }
    out = value;
    return true;
}

// Takes one or two digits in either case: "A" gives 10, "fF" gives 15 * 16 + 15 = 255. A prefix
// such as 0x is refused, as it makes the word too long or holds a character that is no digit.
bool HexByte(std::string_view word, char &out, std::string &error)
{
    int value = 0;
    bool ok = !word.empty() && word.size() <= 2;
    for (char c : word) {
        const int digit = trevalo::HexDigitValueAnyCase(c);
        ok = ok && digit >= 0;
        value = value * 16 + (digit < 0 ? 0 : digit);
    }
    if (!ok) {
        error = "'" + std::string(word) + "' is not a byte in hex (00 to FF)";
        return false;
    }
    out = static_cast<char>(value);
    return true;
}

// The item and value characters go out exactly as typed, so that lower-case and non-digit
// characters can be tried on the console.
bool LiteralFrame(std::string_view itemChars, std::string_view valueChars, std::string &out,
                  std::string &error)
{
    if (itemChars.size() != 2 || valueChars.size() != 2) {
        error = "a frame needs two item characters and two value characters, like 03 09";
        return false;
    }
    // Six bytes in the order they go out: "03" and "09" become 30 33 20 30 39 FF.
    out = std::string(itemChars) + trevalo::kStatusFiller + std::string(valueChars) +
          trevalo::kStatusTerminator;
    return true;
}

// The limits count the arguments without the verb. words must hold at least the verb, or size() -
// 1 would wrap round; ParseCommand has returned by then for an empty line.
bool Arity(const std::vector<std::string_view> &words, std::size_t min, std::size_t max,
           std::string &error)
{
    const std::size_t given = words.size() - 1;
    if (given >= min && given <= max)
        return true;
    error = "wrong number of arguments for '" + std::string(words[0]) + "'; try help";
    return false;
}

} // namespace

namespace
{

using Words = std::vector<std::string_view>;
// Reads the words after the verb into `c` (its kind set); false with `error` set.
using Reader = bool (*)(const Words &words, Command &c, std::string &error);

bool ReadKey(const Words &words, Command &c, std::string &error)
{
    return Arity(words, 1, 1, error) && Number(words[1], 1, trevalo::kKeyCount, c.count, error);
}

bool ReadNothing(const Words &words, Command &, std::string &error)
{
    return Arity(words, 0, 0, error);
}

bool ReadFrame(const Words &words, Command &c, std::string &error)
{
    if (!Arity(words, 2, 2, error) || !LiteralFrame(words[1], words[2], c.bytes, error))
        return false;
    c.note = "frame " + std::string(words[1]) + " " + std::string(words[2]);
    return true;
}

bool ReadRaw(const Words &words, Command &c, std::string &error)
{
    if (words.size() < 2) {
        error = "raw needs at least one byte";
        return false;
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        char byte = 0;
        if (!HexByte(words[i], byte, error))
            return false;
        c.bytes += byte;
    }
    c.note = "raw bytes";
    return true;
}

bool ReadUnknown(const Words &words, Command &c, std::string &error)
{
    if (!Arity(words, 0, 0, error))
        return false;
    namespace item = trevalo::status_item;
    c.bytes = trevalo::EncodeStatusFrame(12, 0) +
              trevalo::EncodeStatusFrame(item::kPlayMode, 0x19) +
              trevalo::EncodeStatusFrame(item::kDiscType, 0x08);
    c.note = "unknown item and values";
    return true;
}

bool ReadOverlong(const Words &words, Command &c, std::string &error)
{
    int length = 14;
    if (!Arity(words, 0, 1, error) ||
        (words.size() == 2 && !Number(words[1], 10, kMaxOverlong, length, error)))
        return false;
    c.bytes =
        trevalo::EncodeStatusFrame(trevalo::status_item::kPlayMode, trevalo::status_value::kStep);
    c.bytes.pop_back();
    c.bytes.append(static_cast<std::size_t>(length) - c.bytes.size(), '-');
    c.bytes += trevalo::kStatusTerminator;
    c.note = "overlong frame, " + std::to_string(length) + " bytes before FF";
    return true;
}

bool ReadSplit(const Words &words, Command &c, std::string &error)
{
    if (words.size() == 3 || words.size() > 4) {
        error = "split takes nothing, MS, or MS II VV";
        return false;
    }
    c.delayMs = 20;
    if (words.size() >= 2 && !Number(words[1], 1, kMaxDelayMs, c.delayMs, error))
        return false;
    if (words.size() == 4) {
        if (!LiteralFrame(words[2], words[3], c.bytes, error))
            return false;
    } else {
        c.bytes = trevalo::EncodeStatusFrame(trevalo::status_item::kPlayMode,
                                             trevalo::status_value::kSlowForward);
    }
    c.note = "split " + std::to_string(c.delayMs) + " ms apart";
    return true;
}

bool ReadGarbage(const Words &words, Command &c, std::string &error)
{
    return Arity(words, 1, 1, error) && Number(words[1], 1, kMaxGarbage, c.count, error);
}

bool ReadBurst(const Words &words, Command &c, std::string &error)
{
    int frames = 0;
    if (words.size() != 2 && words.size() != 4) {
        error = "burst takes N, or N II VV";
        return false;
    }
    if (!Number(words[1], 1, kMaxBurst, frames, error))
        return false;
    std::string given;
    if (words.size() == 4 && !LiteralFrame(words[2], words[3], given, error))
        return false;
    c.bytes.reserve(static_cast<std::size_t>(frames) * trevalo::kStatusFrameSize);
    for (int i = 0; i < frames; ++i) {
        c.bytes += given.empty()
                       ? trevalo::EncodeStatusFrame(trevalo::status_item::kSeconds, i % 60)
                       : given;
    }
    c.note = "burst of " + std::to_string(frames) + " frames";
    return true;
}

bool ReadDelay(const Words &words, Command &c, std::string &error)
{
    return Arity(words, 1, 1, error) && Number(words[1], 0, kMaxDelayMs, c.delayMs, error);
}

bool ReadAnything(const Words &, Command &, std::string &)
{
    return true;
}

// Every verb of the language, the kind of command it makes and how its words are read.
struct Verb {
    std::string_view name;
    Command::Kind kind;
    Reader read;
};
constexpr Verb kVerbs[] = {
    {"key", Command::Kind::Key, ReadKey},
    {"status", Command::Kind::Status, ReadNothing},
    {"frame", Command::Kind::Send, ReadFrame},
    {"raw", Command::Kind::Send, ReadRaw},
    {"unknown", Command::Kind::Send, ReadUnknown},
    {"overlong", Command::Kind::Send, ReadOverlong},
    {"split", Command::Kind::Split, ReadSplit},
    {"garbage", Command::Kind::Garbage, ReadGarbage},
    {"burst", Command::Kind::Send, ReadBurst},
    {"splitmode", Command::Kind::SplitMode, ReadDelay},
    {"sleep", Command::Kind::Sleep, ReadDelay},
    {"quit", Command::Kind::Quit, ReadNothing},
    {"exit", Command::Kind::Quit, ReadNothing},
    {"help", Command::Kind::Help, ReadAnything},
};

} // namespace

bool ParseCommand(std::string_view line, std::optional<Command> &command, std::string &error)
{
    command.reset();
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos)
        line = line.substr(0, hash);
    const Words words = SplitWords(line);
    if (words.empty())
        return true;
    for (const Verb &verb : kVerbs) {
        if (verb.name != words[0])
            continue;
        Command c;
        c.kind = verb.kind;
        if (!verb.read(words, c, error))
            return false;
        command = std::move(c);
        return true;
    }
    error = "unknown command '" + std::string(words[0]) + "'; try help";
    return false;
}

} // namespace playersim
