// Keys, keypad codes, fields, times and frames as the command line and scripts spell them.
#include "spelling.h"

#include "form_state.h"
#include "hex.h"
#include "keys.h"
#include "status_frame.h"

#include <algorithm>
#include <vector>

namespace remote
{

namespace
{

// Turns words typed by a user into keys, numbers, fields, times and frame lines, and spells keys
// and times back. A parser that refuses its input returns an empty optional, null or false and
// puts a sentence quoting that input in `error`. Key and field names are looked up in the trevalo
// tables without regard to ASCII case. The texts a word field can show are not listed here:
// WordTexts gets them from the decoder itself, so FieldCanRead follows whatever the decoder does.
constexpr std::string_view kKeyPrefix = "key:";
// 86,400,000 ms. ParseDuration still accepts exactly this much, so 86400 s is the longest time in
// seconds.
constexpr std::int64_t kMaxDurationMs = 24LL * 3600 * 1000;

// Folds ASCII letters only and does not depend on the locale; other bytes pass unchanged.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

bool AllDigits(std::string_view text)
{
    // The check for empty text is needed because all_of is true for an empty range, and std::stoi
    // and std::stoll throw on an empty string. Signs and blanks are refused as well, so callers
    // need only limit the length before converting.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// Every key whose name matches, in key order.
std::vector<int> KeysNamed(std::string_view name)
{
    std::vector<int> keys;
    for (const trevalo::KeyRow &row : trevalo::KeyTable) {
        if (EqualsIgnoringCase(name, row.name))
            keys.push_back(row.number);
    }
    return keys;
}

// The texts a word field shows, found by running the console's decoder on every value code.
std::vector<std::string> WordTexts(int item)
{
    struct Collect : trevalo::RxSink {
        void InsertLine(const std::uint8_t *, std::size_t) override {}
        // Remembers the text the decoder set; it stays empty when a frame sets none, and that
        // value code is then skipped.
        void SetStatusText(const trevalo::StatusItemRow &, std::string_view text) override
        {
            last.assign(text.data(), text.size());
        }
        std::string last;
    };
    std::vector<std::string> texts;
    for (int value = 0; value <= 0xFF; ++value) {
        // A fresh state for each value keeps one frame's bytes from reaching the next decode.
        trevalo::FormState state;
        const std::string frame = trevalo::EncodeStatusFrame(item, value);
        for (std::size_t i = 0; i < frame.size(); ++i)
            state.RxFrame[i] = static_cast<unsigned char>(frame[i]);
        Collect sink;
        trevalo::DecodeStatusFrame(state, sink);
        // Several codes may show the same text. Each text is kept once, at its first code, and
        // FieldCanRead lists them in that order.
        if (!sink.last.empty() && std::find(texts.begin(), texts.end(), sink.last) == texts.end())
            texts.push_back(sink.last);
    }
    return texts;
}

// Accepts an optional minus and up to ten digits without a leading zero: 0, 7 and -12 pass, while
// 007, +7 and a lone minus do not.
bool IsDecimalInteger(std::string_view text)
{
    if (!text.empty() && text[0] == '-')
        text.remove_prefix(1);
    return AllDigits(text) && (text.size() == 1 || text[0] != '0') && text.size() <= 10;
}

} // namespace

std::optional<int> ParseKey(std::string_view spelling, std::string &error)
{
    // The spelling must be longer than the prefix, so a bare key: is looked up as a name. Anything
    // longer is settled in this branch and never tried as a name.
    if (spelling.size() > kKeyPrefix.size() &&
        EqualsIgnoringCase(spelling.substr(0, kKeyPrefix.size()), kKeyPrefix)) {
        const std::string_view digits = spelling.substr(kKeyPrefix.size());
        // Three digits at most keep std::stoi from overflowing. Leading zeros are allowed, so
        // key:007 is key 7.
        if (AllDigits(digits) && digits.size() <= 3) {
            const int number = std::stoi(std::string(digits));
            if (number >= 1 && number <= trevalo::kKeyCount)
                return number;
        }
        error = "no key " + Quoted(spelling) +
                ": key numbers run from key:1 to key:" + std::to_string(trevalo::kKeyCount);
        return std::nullopt;
    }
    const std::vector<int> keys = KeysNamed(spelling);
    if (keys.size() == 1)
        return keys.front();
    // A shared name is refused instead of picking one of its keys. The separators make key:3 and
    // key:9 of two keys, and key:3, key:9 and key:12 of three.
    if (keys.size() > 1) {
        std::string list;
        for (std::size_t i = 0; i < keys.size(); ++i)
            list += (i == 0                 ? ""
                     : i + 1 == keys.size() ? " and "
                                            : ", ") +
                    ("key:" + std::to_string(keys[i]));
        error = "the name " + Quoted(spelling) + " belongs to several keys: write " + list;
        return std::nullopt;
    }
    error = "unknown key " + Quoted(spelling);
    // Someone who writes 12 probably means a key number, so the message gives the spelling key:12.
    if (AllDigits(spelling))
        error += ": a key number is written key:" + std::string(spelling) +
                 "; the digit keys are named 0 to 9";
    else
        error += " (trevalo-remote keys lists the names)";
    return std::nullopt;
}

std::string KeySpelling(int key)
{
    // Relies on key n standing at index n - 1 of the table; `key` must be a valid key number,
    // starting at 1.
    const trevalo::KeyRow &row = trevalo::KeyTable.at(std::size_t(key - 1));
    // A name shared by several keys would be refused by ParseKey, so such a key is spelled by its
    // number.
    if (KeysNamed(row.name).size() == 1)
        return row.name;
    return "key:" + std::to_string(key);
}

std::optional<std::int32_t> ParseKeypad(std::string_view text, bool &clamped, std::string &error)
{
    std::int32_t value = 0;
    if (!trevalo::TryStrToInt(text, &value)) {
        error = "bad keypad number " + Quoted(text) +
                ": give 1 to 200 (decimal, or hexadecimal "
                "after $ or 0x)";
        return std::nullopt;
    }
    // A number out of range is no error here: the adjusted value is returned and `clamped` set,
    // and the caller decides whether to accept it. When the text is no number, `clamped` is left
    // untouched.
    const std::int32_t inRange = trevalo::ClampKeypadValue(value);
    clamped = inRange != value;
    return inRange;
}

const trevalo::StatusItemRow *ParseField(std::string_view name, std::string &error)
{
    // Must iterate by reference, because the address returned is that of the table's own row,
    // which the caller does not own.
    for (const trevalo::StatusItemRow &item : trevalo::kStatusItems) {
        if (EqualsIgnoringCase(name, item.label))
            return &item;
    }
    error = "unknown status field " + Quoted(name) + ": the fields are";
    for (const trevalo::StatusItemRow &item : trevalo::kStatusItems)
        error += std::string(item.code == 1 ? " " : ", ") + item.label;
    return nullptr;
}

bool FieldCanRead(const trevalo::StatusItemRow &field, std::string_view text, std::string &error)
{
    // Comes before the split into number and word fields, since any field can read this text
    // before a frame has set it.
    if (text == trevalo::kStatusUnknownText)
        return true;
    const int item = field.code;
    const std::string name = field.label;
    if (trevalo::IsNumberItem(item)) {
        if (IsDecimalInteger(text))
            return true;
        error = name + " shows a number, never " + Quoted(text);
        return false;
    }
    // Compared exactly, unlike the field's name: a text in the wrong case is refused, and the
    // message lists the right spellings.
    const std::vector<std::string> texts = WordTexts(item);
    if (std::find(texts.begin(), texts.end(), text) != texts.end())
        return true;
    error = name + " never reads " + Quoted(text) + "; it reads";
    for (std::size_t i = 0; i < texts.size(); ++i)
        error += (i == 0 ? " " : ", ") + Quoted(texts[i]);
    return false;
}

std::optional<std::int64_t> ParseDuration(std::string_view text, std::string &error)
{
    const std::string original(text);
    std::size_t split = 0;
    // Splits "1.5 s" into 1.5 and s. Dots are all let through here; a second one, as in 1.2.3,
    // fails later because the fraction must be digits only.
    while (split < text.size() &&
           ((text[split] >= '0' && text[split] <= '9') || text[split] == '.'))
        ++split;
    std::string_view number = text.substr(0, split);
    std::string_view unit = text.substr(split);
    while (!unit.empty() && (unit.front() == ' ' || unit.front() == '\t'))
        unit.remove_prefix(1);
    const bool seconds = unit == "s";
    if (number.empty() || (!seconds && unit != "ms")) {
        error = "bad time " + Quoted(original) + ": write it like 3 s, 1.5 s or 500 ms";
        return std::nullopt;
    }
    const std::size_t dot = number.find('.');
    const std::string_view whole = number.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
    // Nine digits keep the multiplication by 1000 far inside 64 bits, and three decimals are as
    // fine as a millisecond. Both sides of a dot need digits, so .5 s and 1. s are refused.
    const bool wellFormed =
        AllDigits(whole) && whole.size() <= 9 &&
        (dot == std::string_view::npos || (seconds && AllDigits(fraction) && fraction.size() <= 3));
    if (!wellFormed) {
        error = "bad time " + Quoted(original) + ": write it like 3 s, 1.5 s or 500 ms" +
                (!seconds && dot != std::string_view::npos ? " (milliseconds are whole)" : "");
        return std::nullopt;
    }
    std::int64_t ms = std::stoll(std::string(whole));
    if (seconds) {
        std::string digits(fraction);
        // Padding on the right makes the fraction a count of milliseconds: 1.5 s gives "500" and
        // 1500 ms, 1.05 s gives "050" and 1050 ms. Without a fraction it is "000" and adds
        // nothing.
        digits.resize(3, '0');
        ms = ms * 1000 + std::stoll(digits);
    }
    if (ms > kMaxDurationMs) {
        error = "time " + Quoted(original) + " is longer than a day";
        return std::nullopt;
    }
    return ms;
}

std::string FormatDuration(std::int64_t ms)
{
    if (ms < 1000)
        return std::to_string(ms) + " ms";
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps the leading zeros: for 1050 ms the rest is 50, the sum 1050 and the
        // fraction "050", trimmed to give 1.05 s. The rest is not zero, so the trimming loop
        // always meets a digit to stop at.
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1); // three digits
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

std::optional<int> ParseMilliseconds(std::string_view text, int max, std::string &error)
{
    // The order matters: the value is converted only once it is known to be one to nine digits,
    // which std::stoll can take. That length also fits the int returned below.
    if (!AllDigits(text) || text.size() > 9 || std::stoll(std::string(text)) > max) {
        error = "bad number of milliseconds " + Quoted(text) + ": give 0 to " + std::to_string(max);
        return std::nullopt;
    }
    return std::stoi(std::string(text));
}

std::optional<std::string> ParseExpectedFrameLine(std::string_view text, std::string &error)
{
    std::string bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // The last byte has no blank after it; find then returns npos, and the minimum turns that
        // into the end of the text.
        const std::size_t end = std::min(text.find(' ', i), text.size());
        const int high = trevalo::HexDigitValueAnyCase(text[i]);
        // A byte is exactly two digits. The length is tested before the second digit is read, so a
        // lone 3 at the end never reads past the text, and 303 is refused too.
        const int low = end == i + 2 ? trevalo::HexDigitValueAnyCase(text[i + 1]) : -1;
        if (high < 0 || low < 0) {
            error = "bad hex line " + Quoted(text) +
                    ": write the bytes as the console lists them, like \"30 33 20 30 39 FF\"";
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
        i = end;
    }
    // The first FF must also be the last byte. Empty or blank text yields no bytes, and so is
    // refused for lacking one.
    const std::size_t terminator = bytes.find('\xFF');
    if (terminator != std::string::npos && terminator + 1 != bytes.size()) {
        error = "hex line " + Quoted(text) + " has FF before its end: FF ends every frame";
        return std::nullopt;
    }
    if (terminator == std::string::npos) {
        error = "hex line " + Quoted(text) + " does not end in FF: no frame could match it";
        return std::nullopt;
    }
    // Spelled afresh from the bytes, so "30  ff" and "30 FF" give the same line.
    return trevalo::HexLine(bytes);
}

} // namespace remote
