// The reader: a flat-JSON line parser, a fast path for frames, one function per line kind.
#include "recording_reader.h"

#include "form_state.h"
#include "hex.h"
#include "receiver.h"
#include "recording_format.h"
#include "string_source.h"

#include <algorithm>
#include <utility>

namespace remote
{

namespace
{

// One value of a recording's line: a string, a whole number, or a list of strings.
struct Value {
    // Says which of the three members below holds the value; the other two keep their defaults.
    enum class Kind { String, Number, List } kind = Kind::String;
    std::string text;
    long long number = 0;
    std::vector<std::string> list;
};
using Object = std::vector<std::pair<std::string, Value>>;

// Walks one line from left to right with pos_ as its only state. Take moves on only when it finds
// its character, and the other helpers leave pos_ after what they have read; nothing ever steps
// back, so the first mismatch ends the parse with false. The object may then hold the fields read
// before it.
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
            // After a comma the loop wants another key, so a comma right before the closing brace
            // is refused by String.
            if (!Take(','))
                return false;
        }
    }

private:
    // The first character decides the kind: a quote, a bracket, or else a number. Objects inside
    // objects, true, false and null have no branch of their own and fail as numbers without
    // digits.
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
            // Eighteen digits at most, leading zeros included: 999,999,999,999,999,999 still fits
            // a long long, so the sum below can't overflow.
            if (++digits > 18)
                return false;
            value.number = value.number * 10 + (text_[pos_++] - '0');
        }
        if (negative)
            value.number = -value.number;
        // Refuses a lone minus sign. A fraction is not read here: of 1.5 the 1 is taken, and the
        // caller then fails on the dot, where it wants a comma or a brace.
        return digits > 0;
    }

    // Appends to `out` up to the closing quote and steps over it. False when the line ends first,
    // or on a raw control character, which JSON allows only as an escape.
    bool String(std::string &out)
    {
        if (!Take('"'))
            return false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"')
                return true;
            // Compared unsigned, since a plain char may be signed and the bytes of a UTF-8
            // character would then count as less than 0x20.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\')
                out += c;
            else if (!Escape(out))
                return false;
        }
        return false;
    }

    // The character after a backslash, and what it stands for.
    bool Escape(std::string &out)
    {
        if (pos_ >= text_.size())
            return false;
        const char e = text_[pos_++];
        // Two tables read in step: the character found at k in `from` stands for the one at k in
        // `to`, so n, at 3, gives the newline at 3. An entry added to one needs its partner at the
        // same place in the other.
        constexpr std::string_view from = "\"\\/ntrbf", to = "\"\\/\n\t\r\b\f";
        if (const std::size_t k = from.find(e); k != std::string_view::npos) {
            out += to[k];
            return true;
        }
        return e == 'u' && Unicode(out);
    }

    // \uXXXX. The recorder escapes control characters and stray bytes only; anything else it
    // keeps as UTF-8, and so does this.
    bool Unicode(std::string &out)
    {
        // Checked once for all four digits, so that the loop can index without looking at the end
        // again.
        if (pos_ + 4 > text_.size())
            return false;
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const int v = trevalo::HexDigitValueAnyCase(text_[pos_++]);
            if (v < 0)
                return false;
            code = code * 16 + unsigned(v);
        }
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
        return true;
    }

    void Blanks()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
    }
    bool AtEnd()
    {
        Blanks();
        // One carriage return may stand last, so that a recording whose line ends became CR LF can
        // still be read.
        return pos_ == text_.size() || (pos_ + 1 == text_.size() && text_[pos_] == '\r');
    }
    // The zero character at the end of the line matches nothing the parser asks for, so Take needs
    // no bounds check of its own.
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool Take(char c)
    {
        if (Peek() != c)
            return false;
        ++pos_;
        return true;
    }

    // A view, not a copy: the line's text has to outlive the parser.
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The first field of that name wins if a line gives it twice. The pointer goes into `object` and
// holds only until the object is next changed.
const Value *Find(const Object &object, std::string_view key)
{
    for (const auto &[name, value] : object) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

// Empty for a field that is absent as well as for one that is no string; a caller that must tell
// these apart uses Find.
std::string TextOf(const Object &object, std::string_view key)
{
    const Value *value = Find(object, key);
    return value && value->kind == Value::Kind::String ? value->text : std::string();
}

// On false `number` keeps what the caller put there, which is how Header, Result and End get their
// defaults of 0, 0 and -1.
bool NumberOf(const Object &object, std::string_view key, long long &number)
{
    const Value *value = Find(object, key);
    if (!value || value->kind != Value::Kind::Number)
        return false;
    number = value->number;
    return true;
}

// Collects what the console's receiver reports for one recorded frame. The three vectors run in
// parallel, one entry per line inserted: its length, the status field read from it (null when
// there was none) and that field's text. Frame clears them before each use and walks them by index
// afterwards, so each method has to keep them equally long.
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
        // A status belongs to the line inserted last. With no line yet there is nothing to hang it
        // on, and back() on an empty vector would be undefined.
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

// Two digits make a byte: "3033" gives 0x30 and 0x33. Empty text and an odd number of digits are
// refused before `bytes` is touched; a bad digit further on leaves the bytes before it in place,
// so the result counts only on true.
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
    constexpr std::string_view head = rec::kFrameLineHead;
    constexpr std::string_view middle = rec::kFrameLineMiddle;
    constexpr std::string_view tail = rec::kFrameLineTail;
    // The shortest line that can match has 5 + 6 + 2 characters of fixed text and one digit, 14 in
    // all. A line that ends in a carriage return fails on the tail and goes to the general parser.
    if (line.substr(0, head.size()) != head ||
        line.size() < head.size() + middle.size() + tail.size() + 1 ||
        line.substr(line.size() - tail.size()) != tail)
        return false;
    std::size_t pos = head.size();
    long long t = 0;
    std::size_t digits = 0;
    // Stops after 18 digits, the general parser's limit. A nineteenth then stands where the middle
    // part should begin, and the line is turned down here.
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && digits < 18) {
        t = t * 10 + (line[pos++] - '0');
        ++digits;
    }
    if (digits == 0 || line.substr(pos, middle.size()) != middle)
        return false;
    pos += middle.size();
    const std::string_view hex = line.substr(pos, line.size() - tail.size() - pos);
    // A quote or a backslash in here means an escape or a further field, as in
    // {"t":1,"f":"30","x":"y"}, which only the general parser can take apart.
    for (const char c : hex) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    // After another frame the object already has this shape, and just the number and the text are
    // replaced, the string keeping its memory. The kinds need no reset: reading stops at a line
    // whose "t" is no number or whose "f" is no string, so an object left over with these two
    // names has the right ones.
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

// Reads one recording, a line at a time, into its record: one function per kind of line.
class Reader
{
public:
    Reader(std::int64_t silenceMs, RunRecord &record, RecordingTraffic *traffic)
        : silenceMs_(silenceMs), record_(record), traffic_(traffic)
    {
        // Every lane starts with the unknown text at time 0, so that Frame can compare with
        // lane.back() without asking whether the lane is empty.
        for (int i = 0; i < trevalo::kStatusItemCount; ++i)
            record_.lanes[i].push_back({0, trevalo::kStatusUnknownText});
    }

    // The first line: what made the file, and which format it is in.
    bool Header(const Object &object, RecordingError &error)
    {
        long long format = 0;
        if (TextOf(object, rec::kRecording) != rec::kProgram) {
            error.reason = "not a trevalo-remote recording (its first line names no recording)";
            return false;
        }
        // A missing format is reported as "unknown"; one that is there but is no whole number
        // shows as 0, the value `format` started with.
        if (!NumberOf(object, rec::kFormat, format) || format != kRecordingFormat) {
            error.reason =
                "a recording of format " +
                (Find(object, rec::kFormat) ? std::to_string(format) : std::string("unknown")) +
                "; this version reads format " + std::to_string(kRecordingFormat);
            return false;
        }
        record_.version = TextOf(object, rec::kVersion);
        record_.port = TextOf(object, rec::kPort);
        record_.started = TextOf(object, rec::kWall);
        if (const Value *scripts = Find(object, rec::kScripts))
            record_.scripts = scripts->list;
        return true;
    }

    // Every later line: its time, then what the line is.
    bool Line(const Object &object, int lineNumber, RecordingError &error)
    {
        long long t = 0;
        // Equal times are fine, as several lines often share a millisecond; only a step back is
        // refused. Differences between times further down therefore don't go negative.
        if (!NumberOf(object, rec::kTime, t) || t < record_.end) {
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
        record_.end = t;
        // Frames and sent bytes return at once with their own verdict, as their hex can be bad.
        // The kinds after them can't fail.
        if (const Value *frame = Find(object, rec::kFrame))
            return Frame(*frame, t, lineNumber, error);
        if (Find(object, rec::kSent))
            return Sent(object, t, lineNumber, error);
        // A result names its line and pass too: it goes first.
        if (Find(object, rec::kResult))
            Result(object, t);
        else if (Find(object, rec::kLine))
            record_.lines.push_back({TextOf(object, rec::kLine), TextOf(object, rec::kText), 0, 0});
        else if (long long pass = 0; NumberOf(object, rec::kPass, pass))
            record_.passes = std::max(record_.passes, pass);
        else if (Find(object, rec::kLost))
            record_.outages.push_back({t, -1, TextOf(object, rec::kLost)});
        else if (long long away = 0; NumberOf(object, rec::kBack, away))
            Back(t, away);
        else if (Find(object, rec::kNote))
            record_.notes.push_back(TextOf(object, rec::kNote));
        else if (Find(object, rec::kEnd))
            End(object);
        // Steps and the clocks' ties: their times are already taken.
        return true;
    }

    // After the last whole line: the silence up to it, and whether the run's end was recorded.
    void Finish()
    {
        // Counted from the last frame, or from the start if none came, so that a player that fell
        // silent for good still shows.
        Silence(lastFrame_, record_.end);
        // Only an end line fills endHow, so an empty one means that the recording stops without
        // it.
        record_.endedEarly = record_.endHow.empty();
    }

private:
    // The key is recorded in any case. Its byte is decoded and checked only when someone listens
    // to the traffic, since the record keeps just what the byte was.
    bool Sent(const Object &object, std::int64_t t, int lineNumber, RecordingError &error)
    {
        record_.keys.push_back({t, TextOf(object, rec::kWhat)});
        if (!traffic_)
            return true;
        // Exactly one byte: "F7" passes, "F7F7" and an empty text don't.
        if (!HexBytes(TextOf(object, rec::kSent), bytes_) || bytes_.size() != 1) {
            error = {lineNumber, "this line of the recording holds a byte sent that is no byte"};
            return false;
        }
        traffic_->Sent(t, std::uint8_t(bytes_[0]), record_.keys.back().what, lineNumber);
        return true;
    }

    bool Frame(const Value &frame, std::int64_t t, int lineNumber, RecordingError &error)
    {
        if (frame.kind != Value::Kind::String || !HexBytes(frame.text, bytes_)) {
            error = {lineNumber, "this line of the recording holds a frame that is no hex"};
            return false;
        }
        if (traffic_)
            traffic_->Received(t, bytes_, lineNumber);
        // Measured before lastFrame_ moves on to this frame, otherwise the gap would always be 0.
        Silence(lastFrame_, t);
        lastFrame_ = t;
        // The sink is emptied for each frame, while state_ lives as long as the reader, so the
        // receiver finds it as the frame before left it.
        fields_.Clear();
        trevalo::StringSource source(bytes_); // the frame's bytes, in the receiver's hands
        // Lines the receiver had inserted before it threw stay in fields_ and are counted below
        // like the others.
        try {
            trevalo::Comm1RxChar(state_, source, fields_);
        } catch (const std::exception &) {
            // The console's receiver gives up on this line; so does the page.
        }
        // Whole minutes since the start: 125,000 ms falls in minute 2.
        const std::int64_t minute = t / 60000;
        auto &perMinute = record_.framesPerMinute;
        // An entry is made when the first line of a minute arrives, so minutes without frames are
        // missing from the list. It also makes sure that perMinute.back() in the loop exists.
        if (!fields_.lineLengths.empty() &&
            (perMinute.empty() || perMinute.back().minute != minute))
            perMinute.push_back({minute, 0});
        for (std::size_t i = 0; i < fields_.lineLengths.size(); ++i) {
            ++record_.frames;
            ++perMinute.back().frames;
            // A line longer than the console's frame capacity carries bytes that belong to no
            // frame: all of it when no status was read from it, all but the status frame's six
            // otherwise. A line within the capacity but without a status counts as an unknown
            // frame instead.
            const std::size_t length = fields_.lineLengths[i];
            const trevalo::StatusItemRow *field = fields_.fieldOf[i];
            if (length > std::size_t(trevalo::kFrameCapacity))
                record_.bytesOutside +=
                    static_cast<long long>(field ? length - kStatusFrameLength : length);
            else if (!field)
                ++record_.unknownFrames;
            if (field) {
                auto &lane = record_.lanes[trevalo::StatusIndex(*field)];
                // A lane holds changes only: a field reported as "Play" at 95 and again at 1095
                // has one entry, at 95.
                if (lane.back().text != fields_.texts[i])
                    lane.push_back({t, fields_.texts[i]});
            }
        }
        return true;
    }

    void Result(const Object &object, std::int64_t t)
    {
        const std::string at = TextOf(object, rec::kLine);
        auto it = std::find_if(record_.lines.begin(), record_.lines.end(),
                               [&](const RunRecord::Line &l) { return l.where == at; });
        // A result whose expectation line was not recorded gets an entry with no text. The
        // iterator is taken anew, because push_back may have moved the vector.
        if (it == record_.lines.end()) {
            record_.lines.push_back({at, {}, 0, 0});
            it = record_.lines.end() - 1;
        }
        // Whatever is not the word for passed counts as failed, a missing or misspelled result
        // included.
        if (TextOf(object, rec::kResult) == rec::kPassed) {
            ++it->held;
            return;
        }
        ++it->failed;
        long long pass = 0;
        NumberOf(object, rec::kPass, pass);
        record_.failures.push_back(
            {t, TextOf(object, rec::kWall), pass, at, it->text, TextOf(object, rec::kDetail)});
    }

    // The outage it ends; one without its "lost" line (a file cut at the front) is taken as
    // having begun `away` ms before.
    void Back(std::int64_t t, long long away)
    {
        // A length of -1 marks an outage still open, so a last one with 0 or more is over and
        // can't be the one that ends here. The clamp keeps the start from falling before the
        // recording's own.
        if (record_.outages.empty() || record_.outages.back().length >= 0)
            record_.outages.push_back({std::max<std::int64_t>(0, t - away), -1, {}});
        RunRecord::Outage &outage = record_.outages.back();
        // Taken from the two lines' times, not from `away`: lost at 1500 and back at 2730 makes
        // 1230 ms.
        outage.length = std::max<std::int64_t>(0, t - outage.from);
        // Frames the port never carried are no silence of the player's.
        lastFrame_ = std::max(lastFrame_, t);
    }

    void End(const Object &object)
    {
        record_.endHow = TextOf(object, rec::kEnd);
        // Stays -1 when the end line has no status, which tells it from a run that ended with 0.
        long long status = -1;
        NumberOf(object, rec::kStatus, status);
        record_.status = int(status);
    }

    // The longest gap is kept whatever the threshold; the list takes those that reach it, so with
    // 5000 a gap of exactly 5000 ms is in. A threshold of 0 or less turns the list off.
    void Silence(std::int64_t from, std::int64_t to)
    {
        const std::int64_t length = to - from;
        record_.longestSilence = std::max(record_.longestSilence, length);
        if (length >= silenceMs_ && silenceMs_ > 0)
            record_.silences.push_back({from, length});
    }

    std::int64_t silenceMs_;
    RunRecord &record_;
    RecordingTraffic *traffic_;
    trevalo::FormState state_;
    Fields fields_;
    // One buffer for the decoded bytes of Sent and Frame, reused from line to line; its content is
    // good only within the call that filled it.
    std::string bytes_;
    std::int64_t lastFrame_ = 0;
};

bool Read(std::string_view text, std::int64_t silenceMs, RunRecord &record, RecordingError &error,
          RecordingTraffic *traffic)
{
    // Reset before the reader is built, since its constructor already puts the lanes' first
    // entries into the record.
    record = RunRecord();
    error = RecordingError();
    if (text.empty()) {
        error.reason = "the file is empty";
        return false;
    }
    Reader reader(silenceMs, record, traffic);
    Object object;
    std::size_t pos = 0;
    for (int lineNumber = 1; pos < text.size(); ++lineNumber) {
        const std::size_t newline = text.find('\n', pos);
        // Text after the last newline is not parsed. This is no error as long as a whole line came
        // before it; the record is marked and finished with what was read.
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
        // The first line has to be the header and no later one is taken for it. On false the
        // record keeps what the lines before had put in.
        if (lineNumber == 1 ? !reader.Header(object, error)
                            : !reader.Line(object, lineNumber, error))
            return false;
    }
    // Nothing was consumed, so the text has no newline at all and not even a header could be read.
    if (pos == 0) {
        error.reason = "not a trevalo-remote recording (no whole line)";
        return false;
    }
    reader.Finish();
    return true;
}

} // namespace

bool ReadRecording(std::string_view text, std::int64_t silenceMs, RunRecord &record,
                   RecordingError &error)
{
    // No listener: the bytes of "tx" lines are then neither decoded nor checked.
    return Read(text, silenceMs, record, error, nullptr);
}

bool ReadRecording(std::string_view text, std::int64_t silenceMs, RunRecord &record,
                   RecordingError &error, RecordingTraffic &traffic)
{
    // The listener is called while the lines are read, so it may have had part of the traffic by
    // the time a later line makes this return false.
    return Read(text, silenceMs, record, error, &traffic);
}

} // namespace remote
