#include "recording_reader.h"

#include "form_state.h"
#include "hex.h"
#include "receiver.h"
#include "recording_format.h"

#include <algorithm>
#include <utility>

namespace remote
{

namespace
{

// One value of a recording's line: a string, a whole number, or a list of strings.
struct Value {
    enum class Kind { String, Number, List } kind = Kind::String;
    std::string text;
    long long number = 0;
    std::vector<std::string> list;
};
using Object = std::vector<std::pair<std::string, Value>>;

class LineParser
{
public:
    explicit LineParser(std::string_view text) : text_(text) {}

    // A flat JSON object of strings, whole numbers and lists of strings: all a recording holds.
    bool Parse(Object &object)
    {
        object.clear();
        Blanks();
        if (!Take('{'))
            return false;
        Blanks();
        if (Take('}'))
            return AtEnd();
        for (;;) {
            std::string key;
            Blanks();
            if (!String(key))
                return false;
            Blanks();
            if (!Take(':'))
                return false;
            Blanks();
            Value value;
            if (!ParseValue(value))
                return false;
            object.emplace_back(std::move(key), std::move(value));
            Blanks();
            if (Take('}'))
                return AtEnd();
            if (!Take(','))
                return false;
        }
    }

private:
    bool ParseValue(Value &value)
    {
        if (Peek() == '"') {
            value.kind = Value::Kind::String;
            return String(value.text);
        }
        if (Take('[')) {
            value.kind = Value::Kind::List;
            Blanks();
            if (Take(']'))
                return true;
            for (;;) {
                std::string item;
                Blanks();
                if (!String(item))
                    return false;
                value.list.push_back(std::move(item));
                Blanks();
                if (Take(']'))
                    return true;
                if (!Take(','))
                    return false;
            }
        }
        value.kind = Value::Kind::Number;
        const bool negative = Take('-');
        std::size_t digits = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            if (++digits > 18)
                return false;
            value.number = value.number * 10 + (text_[pos_++] - '0');
        }
        if (negative)
            value.number = -value.number;
        return digits > 0;
    }

    bool String(std::string &out)
    {
        if (!Take('"'))
            return false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size())
                return false;
            const char e = text_[pos_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                if (pos_ + 4 > text_.size())
                    return false;
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = text_[pos_++];
                    const int v = (h >= '0' && h <= '9')   ? h - '0'
                                  : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                                  : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                           : -1;
                    if (v < 0)
                        return false;
                    code = code * 16 + unsigned(v);
                }
                // The recorder escapes control characters only; anything else is kept as UTF-8.
                if (code < 0x80) {
                    out += char(code);
                } else if (code < 0x800) {
                    out += char(0xC0 | (code >> 6));
                    out += char(0x80 | (code & 0x3F));
                } else {
                    out += char(0xE0 | (code >> 12));
                    out += char(0x80 | ((code >> 6) & 0x3F));
                    out += char(0x80 | (code & 0x3F));
                }
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    void Blanks()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
    }
    bool AtEnd()
    {
        Blanks();
        return pos_ == text_.size() || (pos_ + 1 == text_.size() && text_[pos_] == '\r');
    }
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool Take(char c)
    {
        if (Peek() != c)
            return false;
        ++pos_;
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

const Value *Find(const Object &object, std::string_view key)
{
    for (const auto &[name, value] : object) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

std::string TextOf(const Object &object, std::string_view key)
{
    const Value *value = Find(object, key);
    return value && value->kind == Value::Kind::String ? value->text : std::string();
}

bool NumberOf(const Object &object, std::string_view key, long long &number)
{
    const Value *value = Find(object, key);
    if (!value || value->kind != Value::Kind::Number)
        return false;
    number = value->number;
    return true;
}

// The frame's bytes, in the receiver's hands.
class Bytes : public trevalo::ByteSource
{
public:
    explicit Bytes(const std::string &bytes) : bytes_(bytes) {}
    int InQueCount() override { return int(bytes_.size() - pos_); }
    int Read(void *buffer, int count) override
    {
        const int n = std::min(count, InQueCount());
        std::copy_n(bytes_.data() + pos_, n, static_cast<char *>(buffer));
        pos_ += std::size_t(n);
        return n;
    }

private:
    const std::string &bytes_;
    std::size_t pos_ = 0;
};

class Fields : public trevalo::RxSink
{
public:
    void InsertLine(const std::uint8_t *, std::size_t count) override
    {
        lineLengths.push_back(count);
        fieldOf.push_back(nullptr);
        texts.emplace_back();
    }
    void SetStatusText(const trevalo::StatusItemRow &item, std::string_view text) override
    {
        if (fieldOf.empty())
            return;
        fieldOf.back() = &item;
        texts.back().assign(text.data(), text.size());
    }
    void Clear()
    {
        lineLengths.clear();
        fieldOf.clear();
        texts.clear();
    }
    std::vector<std::size_t> lineLengths;
    std::vector<const trevalo::StatusItemRow *> fieldOf;
    std::vector<std::string> texts;
};

bool HexBytes(const std::string &hex, std::string &bytes)
{
    if (hex.empty() || hex.size() % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = trevalo::HexDigitValue(hex[i]);
        const int low = trevalo::HexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += char(high * 16 + low);
    }
    return true;
}

// {"t":123,"f":"3031203030FF"} into `object`, reusing its strings; false for any other line.
bool FastFrame(std::string_view line, Object &object)
{
    constexpr std::string_view head = "{\"t\":";
    constexpr std::string_view middle = ",\"f\":\"";
    constexpr std::string_view tail = "\"}";
    if (line.substr(0, head.size()) != head ||
        line.size() < head.size() + middle.size() + tail.size() + 1 ||
        line.substr(line.size() - tail.size()) != tail)
        return false;
    std::size_t pos = head.size();
    long long t = 0;
    std::size_t digits = 0;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && digits < 18) {
        t = t * 10 + (line[pos++] - '0');
        ++digits;
    }
    if (digits == 0 || line.substr(pos, middle.size()) != middle)
        return false;
    pos += middle.size();
    const std::string_view hex = line.substr(pos, line.size() - tail.size() - pos);
    for (const char c : hex) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    if (object.size() != 2 || object[0].first != "t" || object[1].first != "f") {
        object.clear();
        object.emplace_back("t", Value{Value::Kind::Number, {}, 0, {}});
        object.emplace_back("f", Value{});
    }
    object[0].second.number = t;
    object[1].second.text.assign(hex.data(), hex.size());
    return true;
}

// A well-formed status frame: two item characters, a blank, two value characters, the end.
constexpr std::size_t kStatusFrameLength = 6;

} // namespace

bool ReadRecording(std::string_view text, std::int64_t silenceMs, RunRecord &record,
                   RecordingError &error)
{
    record = RunRecord();
    error = RecordingError();
    if (text.empty()) {
        error.reason = "the file is empty";
        return false;
    }
    trevalo::FormState state;
    Fields fields;
    Object object;
    std::string bytes;
    std::int64_t lastFrame = 0;
    std::int64_t lastT = 0;
    auto silence = [&](std::int64_t from, std::int64_t to) {
        const std::int64_t length = to - from;
        record.longestSilence = std::max(record.longestSilence, length);
        if (length >= silenceMs && silenceMs > 0)
            record.silences.push_back({from, length});
    };
    for (int i = 0; i < trevalo::kStatusItemCount; ++i)
        record.lanes[i].push_back({0, "Unknown"});

    std::size_t pos = 0;
    long long number = 0;
    for (int lineNumber = 1; pos < text.size(); ++lineNumber) {
        const std::size_t newline = text.find('\n', pos);
        if (newline == std::string_view::npos) {
            // A run still going, or one that died in the middle of a write.
            record.cutMidLine = true;
            break;
        }
        const std::string_view line = text.substr(pos, newline - pos);
        pos = newline + 1;
        // A frame's line, nine in ten of a night's, the way the recorder writes it: read without
        // the general parser. Anything else, a frame line spelled otherwise included, goes there.
        if (lineNumber > 1 && FastFrame(line, object)) {
        } else if (!LineParser(line).Parse(object)) {
            error = lineNumber == 1
                        ? RecordingError{0, "not a trevalo-remote recording (its first line is no "
                                            "JSON object)"}
                        : RecordingError{lineNumber, "this line of the recording is broken"};
            return false;
        }
        if (lineNumber == 1) {
            if (TextOf(object, "recording") != "trevalo-remote") {
                error.reason = "not a trevalo-remote recording (its first line names no recording)";
                return false;
            }
            if (!NumberOf(object, "format", number) || number != kRecordingFormat) {
                error.reason =
                    "a recording of format " +
                    (Find(object, "format") ? std::to_string(number) : std::string("unknown")) +
                    "; this version reads format " + std::to_string(kRecordingFormat);
                return false;
            }
            record.version = TextOf(object, "version");
            record.port = TextOf(object, "port");
            record.started = TextOf(object, "w");
            if (const Value *scripts = Find(object, "scripts"))
                record.scripts = scripts->list;
            continue;
        }
        long long t = 0;
        if (!NumberOf(object, "t", t) || t < lastT) {
            error = {lineNumber, "this line of the recording has no time, or one before the line "
                                 "above"};
            return false;
        }
        // A time the reader can't place: the per-minute counts and the page would otherwise be
        // drawn out to it.
        if (t > kLatestRecordedMs) {
            error = {lineNumber, "the time " + std::to_string(t) +
                                     " ms is more than a year after the start, longer than any "
                                     "run: the recording is broken"};
            return false;
        }
        lastT = t;
        record.end = t;
        if (const Value *frame = Find(object, "f")) {
            if (frame->kind != Value::Kind::String || !HexBytes(frame->text, bytes)) {
                error = {lineNumber, "this line of the recording holds a frame that is no hex"};
                return false;
            }
            silence(lastFrame, t);
            lastFrame = t;
            fields.Clear();
            Bytes source(bytes);
            try {
                trevalo::Comm1RxChar(state, source, fields);
            } catch (const std::exception &) {
                // The console's receiver gives up on this line; so does the page.
            }
            const std::int64_t minute = t / 60000;
            if (!fields.lineLengths.empty() &&
                (record.framesPerMinute.empty() || record.framesPerMinute.back().minute != minute))
                record.framesPerMinute.push_back({minute, 0});
            for (std::size_t i = 0; i < fields.lineLengths.size(); ++i) {
                ++record.frames;
                ++record.framesPerMinute.back().frames;
                const std::size_t length = fields.lineLengths[i];
                const trevalo::StatusItemRow *field = fields.fieldOf[i];
                if (length > std::size_t(trevalo::kFrameCapacity))
                    record.bytesOutside +=
                        static_cast<long long>(field ? length - kStatusFrameLength : length);
                else if (!field)
                    ++record.unknownFrames;
                if (field) {
                    auto &lane = record.lanes[trevalo::StatusIndex(*field)];
                    if (lane.back().text != fields.texts[i])
                        lane.push_back({t, fields.texts[i]});
                }
            }
            continue;
        }
        if (const Value *tx = Find(object, "tx")) {
            record.keys.push_back({t, TextOf(object, "what")});
            (void)tx;
            continue;
        }
        if (Find(object, "result")) {
            const std::string at = TextOf(object, "line");
            auto it = std::find_if(record.lines.begin(), record.lines.end(),
                                   [&](const RunRecord::Line &l) { return l.where == at; });
            if (it == record.lines.end()) {
                record.lines.push_back({at, {}, 0, 0});
                it = record.lines.end() - 1;
            }
            if (TextOf(object, "result") == "PASS") {
                ++it->held;
            } else {
                ++it->failed;
                long long pass = 0;
                NumberOf(object, "pass", pass);
                record.failures.push_back(
                    {t, TextOf(object, "w"), pass, at, it->text, TextOf(object, "detail")});
            }
            continue;
        }
        if (Find(object, "line")) {
            record.lines.push_back({TextOf(object, "line"), TextOf(object, "text"), 0, 0});
            continue;
        }
        if (NumberOf(object, "pass", number)) {
            record.passes = std::max(record.passes, number);
            continue;
        }
        if (Find(object, "note")) {
            record.notes.push_back(TextOf(object, "note"));
            continue;
        }
        if (Find(object, "end")) {
            record.endHow = TextOf(object, "end");
            long long status = -1;
            NumberOf(object, "status", status);
            record.status = int(status);
            continue;
        }
        // Steps and the clocks' ties: their times are already taken.
    }
    if (pos == 0) {
        error.reason = "not a trevalo-remote recording (no whole line)";
        return false;
    }
    silence(lastFrame, record.end);
    record.endedEarly = record.endHow.empty();
    return true;
}

} // namespace remote
