// The wall-clock time as the tools print it, and the frames of one delivery.
#include "line.h"

#include "hex.h"

#include <cstdio>
#include <ctime>

namespace remote
{

std::string FormatTime(WallClock::time_point time, int decimals)
{
    const auto since = time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // The part of the second left over, 0 to 999999 for times since 1970.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(since - seconds).count();
    const std::time_t t = std::time_t(seconds.count());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
    // _mkgmtime may rewrite the struct it is given, so it gets a copy; `local` is still printed
    // below.
    std::tm asUtc = local;
    // The local time read as if it were UTC, less the time itself: the offset, DST included.
    const long offset = long(_mkgmtime(&asUtc) - t);
#else
    localtime_r(&t, &local);
    const long offset = local.tm_gmtoff;
#endif
    char text[64];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // Anything but 6 gives three digits, cut and not rounded: 124999 microseconds print as ".124".
    if (decimals == 6)
        n += std::size_t(std::snprintf(text + n, sizeof text - n, ".%06ld", long(micros)));
    else
        n += std::size_t(std::snprintf(text + n, sizeof text - n, ".%03ld", long(micros / 1000)));
    // The sign is printed apart, so hours and minutes are divided from a positive number: -12600
    // gives 3 and 1800 / 60, "-03:30".
    const long magnitude = offset < 0 ? -offset : offset;
    std::snprintf(text + n, sizeof text - n, "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                  magnitude / 3600, magnitude % 3600 / 60);
    return text;
}

void FrameSink::InsertLine(const std::uint8_t *bytes, std::size_t count)
{
    // Every frame of the sink carries the delivery's one time; the label stays null unless
    // SetStatusText follows.
    frames.push_back(
        {time_,
         trevalo::HexLine(std::string_view(reinterpret_cast<const char *>(bytes), count)),
         nullptr,
         {}});
}

void FrameSink::SetStatusText(const trevalo::StatusItemRow &item, std::string_view text)
{
    // A text that comes before any frame has nothing to belong to and is dropped.
    if (frames.empty())
        return;
    // Only the row's address is kept, so the row must outlive the frame; the text is copied.
    frames.back().label = &item;
    frames.back().text.assign(text.data(), text.size());
}

} // namespace remote
