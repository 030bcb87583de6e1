#include "sim_log.h"

#include "form_state.h"
#include "hex.h"
#include "keys.h"
#include "receiver.h"
#include "status_frame.h"
#include "visible_text.h"

#include <chrono>
#include <ctime>

namespace playersim
{

Millis SinceStart()
{
    using Clock = std::chrono::steady_clock;
    // Set once, by the first call, which therefore returns about 0; a change of the wall clock
    // does not affect the result.
    static const Clock::time_point start = Clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string DescribeByte(std::uint8_t byte)
{
    std::string text = trevalo::ByteName(byte);
    // Key numbers start at 1 and 0 means no key, hence the table index one lower: key 4 is entry
    // 3.
    if (const int key = trevalo::KeyOfByte(byte)) {
        text += " key " + std::to_string(key) + " ";
        text += trevalo::KeyTable[static_cast<std::size_t>(key - 1)].name;
    } else if (trevalo::IsKeypadByte(byte)) {
        text += " keypad " + std::to_string(byte);
    } else {
        text += " not a key or keypad code";
    }
    return text;
}

namespace
{

class CapturingSink : public trevalo::RxSink
{
public:
    void InsertLine(const std::uint8_t *, std::size_t) override {}
    void SetStatusText(const trevalo::StatusItemRow &item, std::string_view text) override
    {
        // Replaces the earlier text, so if a frame sets several fields the last one is shown.
        shown = std::string(item.name) + ": " + std::string(text);
    }
    std::string shown;
};

} // namespace

std::string DescribeFrame(std::string_view frame)
{
    // Keeps the copy below within RxFrame.
    if (frame.size() > static_cast<std::size_t>(trevalo::kFrameCapacity))
        return "longer than a frame";
    trevalo::FormState state;
    for (std::size_t i = 0; i < frame.size(); ++i)
        state.RxFrame[i] = static_cast<unsigned char>(frame[i]);
    CapturingSink sink;
    trevalo::DecodeStatusFrame(state, sink);
    return sink.shown.empty() ? "console shows nothing" : sink.shown;
}

void Log::Line(Millis now, std::string_view text)
{
    using namespace std::chrono;
    const auto wall = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(wall);
    const long long ms = duration_cast<milliseconds>(wall.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    char head[96];
    std::snprintf(head, sizeof head, "+%lld.%03llds %s.%03lld ", static_cast<long long>(now / 1000),
                  static_cast<long long>(now % 1000), when, ms);
    // Flushed at once: whoever watches the log (an operator, a test) wants each line as it
    // happens. Commands, script lines and names are the user's text: shown, never obeyed.
    tooltext::PrintLine(file_, head + std::string(text));
}

void Log::Received(Millis now, std::uint8_t byte)
{
    std::string text = "rx " + DescribeByte(byte);
    // Bytes handed over with the same now show a gap of 0 ms.
    if (lastReceived_)
        text += "  gap " + std::to_string(now - *lastReceived_) + " ms";
    else
        text += "  first byte";
    lastReceived_ = now;
    Line(now, text);
}

void Log::Sent(Millis now, std::string_view bytes, std::string_view note)
{
    if (!showSent_)
        return;
    std::string text = "tx";
    // Long writes (bursts, garbage) show their start and their size, not a screenful of hex.
    constexpr std::size_t kShown = 24;
    text += trevalo::HexLine(bytes.substr(0, kShown));
    // A write of 30 bytes shows 24 and then its size; one of exactly 24 shows no size.
    if (bytes.size() > kShown)
        text += " ... " + std::to_string(bytes.size()) + " bytes";
    if (!note.empty()) {
        text += "  (";
        text += note;
        text += ')';
    }
    Line(now, text);
}

void Log::Note(Millis now, std::string_view text)
{
    Line(now, "-- " + std::string(text));
}

} // namespace playersim
