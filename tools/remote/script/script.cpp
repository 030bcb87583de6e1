// The script language read a line at a time, each step by its first word.
#include "script.h"

#include "spelling.h"

namespace remote
{

namespace
{

// Turns script text into Step records. ParseScript cuts the text at newlines and hands each piece
// to ParseStep, which splits it into tokens, finds the first token in kStepVerbs and lets the
// reader of that row fill a Step. The readers leave keys, fields, texts and times to the parsers
// of spelling.h. A failure travels up as false with a sentence in `reason`; ParseScript adds the
// line number and stops at the first one. Tokens remember whether they stood in quotes, so that
// the expect reader can tell text from keywords.
struct Token {
    std::string text;
    // True even for "", whose text is empty; an unquoted token has at least one character.
    bool quoted = false;
};

constexpr std::size_t kMaxLineLength = 4096;

// Splits a line at blanks; "..." is one token (no escapes: no status text holds a quote); '#'
// outside quotes ends the line.
bool Tokenize(std::string_view line, std::vector<Token> &tokens, std::string &reason)
{
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        if (c == '#')
            break;
        Token token;
        if (c == '"') {
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) {
                reason = "a double quote is not closed";
                return false;
            }
            token.text = std::string(line.substr(i + 1, close - i - 1));
            token.quoted = true;
            i = close + 1;
            // A comment may touch the closing quote: "Play"#note gives the token Play and ends the
            // line. "Play"within is refused instead of being split into two tokens.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#') {
                reason = "a blank must follow the closing double quote";
                return false;
            }
        } else {
            const std::size_t start = i;
            // '#' ends a word even without a blank before it, so press 1#2 reads only the key 1.
            // Stopping at a quote lets the check below refuse it.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#' &&
                   line[i] != '"')
                ++i;
            if (i < line.size() && line[i] == '"') {
                reason = "a double quote in the middle of a word";
                return false;
            }
            token.text = std::string(line.substr(start, i - start));
        }
        tokens.push_back(std::move(token));
    }
    return true;
}

// The step as written: the line without its comment and outer blanks.
std::string StepText(std::string_view line)
{
    // Runs on lines that Tokenize has accepted, so the quotes before a comment pair up, and
    // flipping a flag at each one finds the same '#' that ended the tokens.
    bool quoted = false;
    std::size_t end = line.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == '#' && !quoted) {
            end = i;
            break;
        }
    }
    std::string_view text = line.substr(0, end);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return std::string(text);
}

// "within T" at tokens[at..]: T is one token ("3s") or two ("3" "s"), and nothing may follow.
bool ParseWithin(const std::vector<Token> &tokens, std::size_t at, std::int64_t &ms,
                 std::string &reason)
{
    if (at >= tokens.size() || tokens[at].quoted || tokens[at].text != "within") {
        reason = "an expectation ends with \"within\" and a time, like: within 3 s";
        return false;
    }
    // For expect Play_Mode changes within 3 s there are six tokens and `at` is 3, so two are left
    // for the time; written 3s, one is left.
    const std::size_t left = tokens.size() - at - 1;
    if (left == 0 || left > 2) {
        reason = left == 0 ? "\"within\" needs a time, like: within 3 s"
                           : "unexpected words after the time";
        return false;
    }
    std::string text = tokens[at + 1].text;
    // The two halves are joined by a blank, which ParseDuration skips, so both spellings give the
    // same time.
    if (left == 2)
        text += " " + tokens[at + 2].text;
    const auto parsed = ParseDuration(text, reason);
    if (!parsed)
        return false;
    ms = *parsed;
    return true;
}

// The second and third tokens select the form. Each form then passes ParseWithin the index where
// "within" must stand, and as ParseWithin allows nothing after the time, stray words are refused
// in all of them.
bool ParseExpect(const std::vector<Token> &tokens, Step &step, std::string &reason)
{
    if (tokens.size() < 2) {
        reason = "expect what? expect FIELD is \"TEXT\" within T, expect FIELD becomes \"TEXT\" "
                 "within T, expect FIELD changes within T or expect frame ... within T";
        return false;
    }
    const Token &subject = tokens[1];
    if (!subject.quoted && subject.text == "frame") {
        step.kind = Step::Kind::ExpectFrame;
        // Moves past the optional hex line or field. For expect frame within 3 s it stays at 2,
        // `field` stays null and `expected` empty, which stands for any frame.
        std::size_t at = 2;
        if (at < tokens.size() && tokens[at].quoted) {
            const auto hex = ParseExpectedFrameLine(tokens[at].text, reason);
            if (!hex)
                return false;
            // Holds the line as ParseExpectedFrameLine spells it again, not as typed, so extra
            // blanks and the case of hex digits in the script make no difference.
            step.expected = *hex;
            ++at;
        } else if (at < tokens.size() && tokens[at].text != "within") {
            step.field = ParseField(tokens[at].text, reason);
            if (!step.field)
                return false;
            ++at;
        }
        return ParseWithin(tokens, at, step.ms, reason);
    }
    step.field = ParseField(subject.text, reason);
    if (!step.field)
        return false;
    // No text follows this verb, so the time starts at index 3, one earlier than for is and
    // becomes.
    if (tokens.size() >= 3 && !tokens[2].quoted && tokens[2].text == "changes") {
        step.kind = Step::Kind::ExpectChanges;
        return ParseWithin(tokens, 3, step.ms, reason);
    }
    const bool becomes = tokens.size() >= 3 && !tokens[2].quoted && tokens[2].text == "becomes";
    if (!becomes && (tokens.size() < 3 || tokens[2].quoted || tokens[2].text != "is")) {
        reason = "after the field comes is \"TEXT\", becomes \"TEXT\" or changes";
        return false;
    }
    const std::string verb = becomes ? "becomes" : "is";
    // The message shows the line put right, with the field's own label: for expect play_mode is
    // Play it proposes expect Play_Mode is "Play" within T.
    if (tokens.size() < 4 || !tokens[3].quoted) {
        reason = "the text goes in double quotes: expect " + std::string(step.field->label) + " " +
                 verb + " \"" + (tokens.size() >= 4 ? tokens[3].text : std::string("TEXT")) +
                 "\" within T";
        return false;
    }
    // Catches a text the field cannot show while the script is being read; otherwise the step
    // could only run into its time limit.
    if (!FieldCanRead(*step.field, tokens[3].text, reason))
        return false;
    step.kind = becomes ? Step::Kind::ExpectBecomes : Step::Kind::ExpectIs;
    step.expected = tokens[3].text;
    return ParseWithin(tokens, 4, step.ms, reason);
}

} // namespace

namespace
{

using Tokens = std::vector<Token>;

// Keeps the keys in the order written, duplicates included. The quoted flag is not looked at, so a
// key name may also stand in quotes. On an unknown key the step is left half filled, which does no
// harm because ParseStep drops it.
bool ReadPress(const Tokens &tokens, Step &step, std::string &reason)
{
    step.kind = Step::Kind::Press;
    if (tokens.size() < 2) {
        reason = "press needs at least one key";
        return false;
    }
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const auto key = ParseKey(tokens[i].text, reason);
        if (!key)
            return false;
        step.keys.push_back(*key);
    }
    return true;
}

bool ReadKeypad(const Tokens &tokens, Step &step, std::string &reason)
{
    step.kind = Step::Kind::Keypad;
    if (tokens.size() != 2) {
        reason = "keypad takes one number, 1 to 200";
        return false;
    }
    // ParseKeypad still returns a value for a number out of range and reports that only here, so a
    // result alone does not mean the number was acceptable.
    bool clamped = false;
    const auto value = ParseKeypad(tokens[1].text, clamped, reason);
    if (!value)
        return false;
    if (clamped) {
        // The console would bring it into range; in a script it is surely a mistake.
        reason = "keypad number " + tokens[1].text + " is outside 1 to 200";
        return false;
    }
    step.keypad = *value;
    return true;
}

bool ReadWait(const Tokens &tokens, Step &step, std::string &reason)
{
    step.kind = Step::Kind::Wait;
    // wait 2s makes two tokens and wait 2 s makes three.
    if (tokens.size() < 2 || tokens.size() > 3) {
        reason = "wait takes a time, like: wait 2 s";
        return false;
    }
    std::string text = tokens[1].text;
    if (tokens.size() == 3)
        text += " " + tokens[2].text;
    const auto ms = ParseDuration(text, reason);
    if (!ms)
        return false;
    step.ms = *ms;
    return true;
}

// The steps of the language by their first word, and how the rest of the line is read.
struct StepVerb {
    std::string_view name;
    // tokens[0] is the verb itself, so a reader starts at index 1 and checks the token count
    // before going further.
    bool (*read)(const Tokens &tokens, Step &step, std::string &reason);
};
// A new verb needs a row here, and the messages in ParseStep that list the verbs have to be
// extended by hand.
constexpr StepVerb kStepVerbs[] = {
    {"press", ReadPress},
    {"keypad", ReadKeypad},
    {"wait", ReadWait},
    {"expect", ParseExpect},
};

} // namespace

// There are three outcomes: true with `step` set, true with `step` empty for a line without
// tokens, and false with `reason` set.
bool ParseStep(std::string_view line, int lineNumber, std::optional<Step> &step,
               std::string &reason)
{
    step.reset();
    // Has to happen before tokenizing: '\r' is no blank to Tokenize and would stick to the last
    // word, turning the unit s into an unknown one.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1); // a script saved with Windows line ends
    if (line.size() > kMaxLineLength) {
        reason = "line longer than " + std::to_string(kMaxLineLength) + " characters";
        return false;
    }
    if (line.find('\0') != std::string_view::npos) {
        reason = "a NUL character (is this a text file?)";
        return false;
    }
    Tokens tokens;
    if (!Tokenize(line, tokens, reason))
        return false;
    if (tokens.empty())
        return true;
    if (tokens[0].quoted) {
        reason = "a step starts with press, keypad, wait or expect";
        return false;
    }
    // Verbs are compared exactly, so Press is an unknown step, while key and field names ignore
    // case.
    for (const StepVerb &verb : kStepVerbs) {
        if (verb.name != tokens[0].text)
            continue;
        // Filled apart from the caller's `step`, which is assigned only after the reader succeeds,
        // so a failure leaves it empty.
        Step parsed;
        parsed.line = lineNumber;
        parsed.text = StepText(line);
        if (!verb.read(tokens, parsed, reason))
            return false;
        step = std::move(parsed);
        return true;
    }
    reason = "unknown step \"" + tokens[0].text + "\": a step is press, keypad, wait or expect";
    return false;
}

bool ParseScript(std::string_view text, std::vector<Step> &steps, ScriptError &error)
{
    steps.clear();
    int number = 0;
    std::size_t start = 0;
    // Notepad and other Windows editors may start a UTF-8 file with a byte-order mark.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // On a text shorter than the mark, substr returns what there is and the comparison simply
    // fails.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        start = kByteOrderMark.size();
    while (start < text.size()) {
        // Counts blank and comment lines too, so that the number matches what an editor shows.
        ++number;
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::optional<Step> step;
        std::string reason;
        if (!ParseStep(text.substr(start, end - start), number, step, reason)) {
            error = {number, reason};
            return false;
        }
        if (step)
            steps.push_back(std::move(*step));
        // After a last line without a newline this is one past the text's size, which also ends
        // the loop. A final newline makes it equal to the size, so no empty extra line is read.
        start = end + 1;
    }
    return true;
}

} // namespace remote
